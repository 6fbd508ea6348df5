// Token renewal: renew at the provider (oauth), store through the subscription store, one renewal
// at a time per process (a mutex held across both). Any thread; failures are results.
#include "lib/token_renewal.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "lib/oauth.h"
#include "lib/share_path.h"
#include "lib/subscriptions.h"

// Renewals of this process run one at a time: with rotating refresh tokens, a second thread
// renewing the same account with the refresh token it read earlier would be refused, and a
// refused refresh token ends the subscription.
static std::mutex g_renewal_lock;

// Takes the tokens stored for the record's id when another renewal has changed them since the
// record was read: the stored refresh token always, the stored access token when it is another
// one and not yet due. True when the record now holds a usable access token of that renewal.
static bool adopt_stored_tokens(int32_t iid, _T_VD_SUBSCRIPTION_OPTION_ *record)
{
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> stored;
    VD_Get_Active_Subscriptions(iid, stored, true);
    for (const _T_VD_SUBSCRIPTION_OPTION_ &s : stored) {
        if (s.id != record->id || s.account_type != record->account_type)
            continue;
        if (s.refresh_token[0] != '\0')
            VD_Copy_Text(record->refresh_token, sizeof record->refresh_token, s.refresh_token);
        if (VD_Token_Due(&s) || strcmp(s.access_token, record->access_token) == 0)
            return false;
        VD_Copy_Text(record->access_token, sizeof record->access_token, s.access_token);
        record->token_expired_time = s.token_expired_time;
        return true;
    }
    return false;
}

int VD_Renew_Access_Token(int32_t iid, _T_VD_SUBSCRIPTION_OPTION_ *record, int *saved)
{
    if (saved)
        *saved = 0;
    if (!record || (record->account_type != OAUTH_TYPE_YOUTUBE && record->account_type != OAUTH_TYPE_TWITCH))
        return -EINVAL;
    std::lock_guard<std::mutex> one_at_a_time(g_renewal_lock);
    if (adopt_stored_tokens(iid, record))
        return 0;
    int rc = Get_Access_Token(record);
    if (rc != 0)
        return rc;
    // Both tokens at once: a rotated refresh token that is not stored is lost with the old one.
    int written = Save_Subscription_Access_Token(iid, record, true);
    if (saved)
        *saved = written;
    return 0;
}

int Refresh_Access_Token(int32_t iid, _T_VD_SUBSCRIPTION_OPTION_ *record)
{
    int saved = 0;
    int rc = VD_Renew_Access_Token(iid, record, &saved);
    return rc != 0 ? rc : saved;
}
