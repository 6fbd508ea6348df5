// Subscription record: one subscription of a user (a linked YouTube or Twitch account, or a
// public YouTube channel) as the library passes it around, with the kinds and their names.
// Plain data; the subscription store reads and writes the per-user file.
#pragma once

#include <cstdint>
#include <string>

typedef enum OauthType {
    OAUTH_TYPE_YOUTUBE = 0,          // a YouTube account linked through OAuth 2.0
    OAUTH_TYPE_TWITCH = 1,           // a Twitch account linked through OAuth 2.0
    OAUTH_TYPE_YOUTUBE_CHANNEL = 2,  // a public YouTube channel, no account
} OauthType;

// Names of the kinds, in the order of OauthType: "youtube", "twitch", "youtube-channel".
extern const char *const aOauthTypeName[3];

typedef struct _T_VD_SUBSCRIPTION_OPTION_ {
    int32_t id;                    // number in the file; negative is invalid
    char account[1024];            // e-mail (YouTube), login (Twitch), channel name (channel)
    char refresh_token[1024];      // OAuth refresh token; a channel's uploads playlist id
    char access_token[1024];       // OAuth access token; a channel's newest queued video id
    int64_t token_expired_time;    // epoch seconds after which the access token is renewed
    int32_t enable_auto_download;
    char format[1024];
    char virtual_location[4096];
    OauthType account_type;
    char account_id[1024];
    uint8_t location_by_channel;
    int64_t latest_published;
} _T_VD_SUBSCRIPTION_OPTION_;

// One channel of a subscription: display name, channel or user id, and the uploads playlist
// of a public channel (empty for channels listed from an account). Copied member by member.
class Channel {
public:
    std::string name;
    std::string id;
    std::string playlist_id;
};
