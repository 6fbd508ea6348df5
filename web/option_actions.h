// Options and subscription actions of the web API: set_general_option through the options
// store; the subscription actions, which change the user's subscriptions through the
// subscription store and the waiting account or channel through the pending subscription file,
// under their file locks (subscription file first, then the pending file; an account linked
// again while subscribed gives its subscription the new grant); list_video_by_subscription
// forwarded to fetchd. Each prints its reply; a change that cannot be saved gets the 5401
// "Save Fail" reply.
#pragma once

#include <cstdint>

int Video_Downloader_Set_General_Option(int32_t iid);
int Video_Downloader_Check_New_Subscription(int32_t iid);
int Add_Youtube_Channel(int32_t iid);
int Video_Downloader_Add_Subscription(int32_t iid);
int Video_Downloader_Set_Subscription(int32_t iid);
int Video_Downloader_Remove_Subscription(int32_t iid);
int Video_Downloader_List_Subscription(int32_t iid);
int Video_Downloader_List_Video_By_Subscription(int32_t iid);
