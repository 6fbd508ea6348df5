// Token renewal: an account's access token renewed at its provider (OAuth) and stored with the
// refresh token in the subscription store, one renewal at a time in this process, so that a
// rotated refresh token is never used twice. Any thread; failures are results.
#pragma once

#include <cstdint>

#include "lib/subscription_record.h"

// Renews the record's tokens and stores both in the subscription file (under its lock), one
// renewal at a time in this process. When the file already holds tokens of a renewal made
// since the record was read, they are taken instead (a usable access token without asking
// the provider). The renewal's result (-EINVAL for a kind without OAuth); *saved (optional)
// the store's.
[[nodiscard]] int VD_Renew_Access_Token(int32_t iid, _T_VD_SUBSCRIPTION_OPTION_ *record, int *saved);
// VD_Renew_Access_Token: the renewal's failure, or the store's result.
[[nodiscard]] int Refresh_Access_Token(int32_t iid, _T_VD_SUBSCRIPTION_OPTION_ *record);
