// Subscription kinds: the name table, exported for the web front end and the store.
#include "lib/subscription_record.h"

const char *const aOauthTypeName[3] = {"youtube", "twitch", "youtube-channel"};
