// Fuzz target: the options and subscription file readers on files holding the input, and options stored back and read again.
// Single-threaded; nothing reaches a provider (no revocation, no listing); a broken property aborts.
#include <cstring>
#include <string>
#include <vector>

#include "daemon/daemon_state.h"
#include "lib/options.h"
#include "lib/share_path.h"
#include "lib/subscriptions.h"
#include "platform/paths.h"
#include "tests/fuzz/fuzz_support.h"

// Set once in LLVMFuzzerInitialize and passed to every path lookup, read and write below, so each
// input works on the same options and subscription files, each time overwritten by that input.
static int32_t g_iid;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Must run before any path is asked for, since Fuzz_Root sets MORVANE_ROOT and makes the
    // appliance folders the files below are written into.
    Fuzz_Root("option-files");
    g_iid = Fuzz_Iid();
    return 0;
}

// True when the fixed char array holds a NUL within its size; strnlen is bounded by sizeof, so an
// unterminated array is never read past its end (char[8] holding "abc" gives 3 < 8; eight non-NUL
// bytes give 8, false).
#define TEXT_OK(r, field) (strnlen((r).field, sizeof (r).field) < sizeof (r).field)

// An empty share path must come with an empty physical folder; otherwise the share path must
// resolve, and its resolution must equal the stored folder byte for byte.
static void check_options(const _T_VD_GENERAL_OPTION_ &o)
{
    FUZZ_CHECK(TEXT_OK(o, location) && TEXT_OK(o, virtual_location), "folders are terminated");
    if (o.virtual_location[0] == '\0') {
        FUZZ_CHECK(o.location[0] == '\0', "no physical folder without its share path");
        return;
    }
    // Sized like the stored folder, so a share path resolving to something longer than location
    // could hold cannot pass the comparison.
    char resolved[sizeof o.location];
    FUZZ_CHECK(VirPath_to_PhyPath(o.virtual_location, resolved, sizeof resolved) == 0, "the folder resolves");
    FUZZ_CHECK(strcmp(resolved, o.location) == 0, "the physical folder is the one the share path resolves to");
}

// Only these six fields are compared, so a round trip that changes any other field still passes.
static bool same_options(const _T_VD_GENERAL_OPTION_ &a, const _T_VD_GENERAL_OPTION_ &b)
{
    return a.max_download_count == b.max_download_count && a.max_download_speed == b.max_download_speed &&
           a.max_task_count == b.max_task_count && a.clear_finished_task == b.clear_finished_task &&
           strcmp(a.virtual_location, b.virtual_location) == 0 && strcmp(a.location, b.location) == 0;
}

static void check_subscription(const _T_VD_SUBSCRIPTION_OPTION_ &s)
{
    FUZZ_CHECK(TEXT_OK(s, account) && TEXT_OK(s, refresh_token) && TEXT_OK(s, access_token) && TEXT_OK(s, format) &&
                   TEXT_OK(s, virtual_location) && TEXT_OK(s, account_id),
               "subscription texts are terminated");
    // The kind must lie in the inclusive enum range from OAUTH_TYPE_YOUTUBE to
    // OAUTH_TYPE_YOUTUBE_CHANNEL.
    FUZZ_CHECK(s.account_type >= OAUTH_TYPE_YOUTUBE && s.account_type <= OAUTH_TYPE_YOUTUBE_CHANNEL, "a known kind");
    FUZZ_CHECK(s.enable_auto_download == 0 || s.enable_auto_download == 1, "the flag is 0 or 1");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Options: read (with its repairs), then store the record and read it back unchanged.
    std::string text = Fuzz_With_Root(data, size);
    // The options file gets the whole input text, with "@ROOT@" replaced, overwriting the previous
    // input's file.
    Fuzz_Write_File(VD_Path_General_Option(g_iid), text);
    _T_VD_GENERAL_OPTION_ options;
    // Any file content, however malformed, must read with result 0.
    FUZZ_CHECK(VD_Get_General_Option(g_iid, &options) == 0, "the options read");
    check_options(options);
    // The round trip is checked only when the store succeeds; a refused store ends the options
    // part without a failure.
    if (VD_Set_General_Option(g_iid, &options) == 0) {
        _T_VD_GENERAL_OPTION_ again;
        FUZZ_CHECK(VD_Get_General_Option(g_iid, &again) == 0, "stored options read");
        FUZZ_CHECK(same_options(options, again), "stored options read back unchanged");
    }

    // Subscriptions: list without the lock, the object view, then the malformed-file sweep.
    std::string subscriptions = VD_Path_Subscription(g_iid);
    // The same text becomes the subscription file, so one input exercises both readers.
    Fuzz_Write_File(subscriptions, text);
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> listed;
    // The false argument is the lock-free listing; on -1 the entries gathered before the stop are
    // still checked.
    int rc = VD_Get_Active_Subscriptions(g_iid, listed, false);
    FUZZ_CHECK(rc == 0 || rc == -1, "listing succeeds or stops at a malformed entry");
    for (const _T_VD_SUBSCRIPTION_OPTION_ &s : listed)
        check_subscription(s);
    std::vector<Subscription> objects = Subscription::GetSubscriptions(g_iid);
    for (const Subscription &s : objects)
        FUZZ_CHECK(s.account_type >= OAUTH_TYPE_YOUTUBE && s.account_type <= OAUTH_TYPE_YOUTUBE_CHANNEL, "a known kind");
    // The sweep runs last, after both readers have seen the file, and must return 0 whatever the
    // content.
    FUZZ_CHECK(Remove_Invalid_Sub_Conf(g_iid) == 0, "the sweep takes its lock");
    return 0;
}
