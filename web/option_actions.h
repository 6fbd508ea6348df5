// Options and subscription actions of the web API: set_general_option through the options
// store; the subscription actions that read and edit the user's subscription file and the
// pending subscription file under their file locks (subscription file first, then the
// pending file; an account linked again while subscribed gives its subscription the new
// grant); list_video_by_subscription forwarded to fetchd. Each prints its reply.
#pragma once

#include <cstdint>
#include <json-c/json.h>

// The pending subscription object (one account or channel waiting for the user's
// confirmation) in the member order of the pending file; account_type indexes
// aOauthTypeName. Caller puts it.
json_object *Web_Pending_Subscription(const char *account, int account_type, const char *account_id,
                                      const char *refresh_token, const char *access_token,
                                      int64_t token_expired_time);

int Video_Downloader_Set_General_Option(int32_t iid);
int Video_Downloader_Check_New_Subscription(int32_t iid);
int Add_Youtube_Channel(int32_t iid);
int Video_Downloader_Add_Subscription(int32_t iid);
int Video_Downloader_Set_Subscription(int32_t iid);
int Video_Downloader_Remove_Subscription(int32_t iid);
int Video_Downloader_List_Subscription(int32_t iid);
int Video_Downloader_List_Video_By_Subscription(int32_t iid);
