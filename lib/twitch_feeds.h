// Twitch feeds: a channel's stored videos page by page (Helix videos, cursors kept as page
// tokens), its live streams and users, and the live videos of several channels. Requests
// carry the subscription's account headers. Any thread; items appended before a failure stay.
#pragma once

#include <cstdint>
#include <json-c/json.h>
#include <string>
#include <vector>

#include "lib/subscription_record.h"

// A Helix list reply's "pagination"."cursor" (where its next page starts), or "" on the last page.
std::string VD_Twitch_Reply_Cursor(json_object *reply);

// Appends the stored videos of one page (numbered from 0, `per_page` a page) of a user's
// list as video items {"title", "thumbnail" (at 120x70), "published", "videoId", "url"},
// stopping at the first video older than `since` (0: none). Each reply's cursor is stored
// as the page token of (user id, next page); a page without a stored token is reached by
// walking from page 0. Videos without a thumbnail or publication time are left out. 0 (also
// when the list ends before the page); -22 for a missing array, id, negative page or a reply
// without "data"; the request's code; -126 for 401; -74 for another status but 200 or a
// video without "title", "id" or "url".
int Get_Channel_Videos_Twitch(json_object *array, const char *user_id, int32_t since, int32_t page,
                              int32_t per_page, const _T_VD_SUBSCRIPTION_OPTION_ *subscription);
// Both ask one Helix list for all channels. `slots` is resized to one per channel (surplus
// slots put); the vector owns one reference per filled slot, which the caller puts. Live
// items {"is_live", "title", "thumbnail", "published", "user_id"} / user items {"login",
// "id"} fill every slot whose channel id matches (a slot already filled is put first). 0
// (also for no channels, slots untouched); the request's code; -126 for 401; -74 for another
// status or an element without a required member (slots filled before it stay); -22 for a
// reply without "data".
int Get_Channel_Streams_Twitch(std::vector<Channel> channels, std::vector<json_object *> &slots,
                              const _T_VD_SUBSCRIPTION_OPTION_ *subscription);
int Get_Channel_Users_Twitch(std::vector<Channel> channels, std::vector<json_object *> &slots,
                             const _T_VD_SUBSCRIPTION_OPTION_ *subscription);
// Appends each live channel's item, with "url" = <twitch web>/<login>, to its array (one
// array per channel, by index; the arrays take a reference, an item of a user id shared
// by two channels goes to both). Streams started before `since` (0: none) are skipped.
// 0, or the first failure of the two lists.
int Get_Live_Videos_Twitch(std::vector<Channel> channels, std::vector<json_object *> arrays,
                           const _T_VD_SUBSCRIPTION_OPTION_ *subscription, int64_t since);
