// fetchweb: the CGI program, one request per process. Checks the web session, finds the
// user's iid, starts the user's fetchd when it does not run, and runs the action named by
// "act": in process, or forwarded to the daemon. Every reply is printed here or by its
// action; the exit status (0 after a successful action) is not used by the web server.
#include <cstdio>
#include <cstring>

#include "lib/extractor.h"
#include "platform/cgi.h"
#include "web/daemon_client.h"
#include "web/file_actions.h"
#include "web/login_actions.h"
#include "web/option_actions.h"
#include "web/replies.h"
#include "web/task_actions.h"
#include "web/url_actions.h"
#include "web/web_util.h"

namespace {

struct Action {
    const char *act;
    bool read_only_check;   // refused while a volume is read-only
    int (*run)(int32_t iid, const char *act);
};

int check_url(int32_t, const char *) { return Video_Downloader_Check_Url(); }
int get_format(int32_t, const char *) { return Video_Downloader_Get_Format(); }
int get_prefer_format(int32_t, const char *) { return Video_Downloader_Get_Prefer_Format(); }
int list_playlist(int32_t, const char *) { return Video_Downloader_List_Playlist(); }
int add_download(int32_t iid, const char *) { return Video_Downloader_Add_Download(iid); }
int add_playlist(int32_t iid, const char *) { return Video_Downloader_Add_Playlist(iid); }
int start_stop(int32_t iid, const char *act) { return Video_Downloader_Start_Stop(iid, act); }
int remove_download(int32_t iid, const char *) { return Video_Downloader_Remove(iid); }
int list_download(int32_t iid, const char *) { return Video_Downloader_List(iid); }
int get_general_option(int32_t iid, const char *) { return Video_Downloader_Get_General_Option(iid); }
int set_general_option(int32_t iid, const char *) { return Video_Downloader_Set_General_Option(iid); }
int add_subscription(int32_t iid, const char *) { return Video_Downloader_Add_Subscription(iid); }
int set_subscription(int32_t iid, const char *) { return Video_Downloader_Set_Subscription(iid); }
int remove_subscription(int32_t iid, const char *) { return Video_Downloader_Remove_Subscription(iid); }
int list_subscription(int32_t iid, const char *) { return Video_Downloader_List_Subscription(iid); }
int list_video_by_subscription(int32_t iid, const char *) { return Video_Downloader_List_Video_By_Subscription(iid); }
int check_new_subscription(int32_t iid, const char *) { return Video_Downloader_Check_New_Subscription(iid); }
int add_youtube_channel(int32_t iid, const char *) { return Add_Youtube_Channel(iid); }

// The actions this program serves, compared in this order; any other "act" is unknown.
const Action kActions[] = {
    {"check_url", true, check_url},
    {"get_format", true, get_format},
    {"get_prefer_format", true, get_prefer_format},
    {"list_playlist", false, list_playlist},
    {"add_download", true, add_download},
    {"add_playlist", true, add_playlist},
    {"start_download", true, start_stop},
    {"stop_download", false, start_stop},
    {"remove_download", true, remove_download},
    {"list_download", false, list_download},
    {"get_general_option", false, get_general_option},
    {"set_general_option", true, set_general_option},
    {"add_subscription", true, add_subscription},
    {"set_subscription", true, set_subscription},
    {"remove_subscription", true, remove_subscription},
    {"list_subscription", false, list_subscription},
    {"list_video_by_subscription", true, list_video_by_subscription},
    {"check_new_subscription", true, check_new_subscription},
    {"add_youtube_channel", true, add_youtube_channel},
};

// The JSON path after the session check: user, daemon, action.
int serve_json(void)
{
    int32_t iid = 0;
    if (Web_Session_Iid(&iid) != 0) {
        Web_Reply_Message(WEB_ERR_FAILED, "Failed to Get_IID_By_CGI()!");
        return 1;
    }
    Web_Ensure_Fetchd(iid);
    const char *act = Cgi_Param_Str("act");
    if (!act) {
        Web_Reply_Code(WEB_ERR_NO_ACT);
        return 1;
    }
    for (const Action &action : kActions) {
        if (strcmp(act, action.act) != 0)
            continue;
        // Texts that are not UTF-8 would reach the daemon (which drops such a request
        // unanswered), the state files or a reply, and a NUL would cut a value short: refused
        // here, naming the parameter.
        if (const char *garbled = Cgi_Param_Malformed()) {
            Web_Reply_Message(WEB_ERR_PARAM, garbled);
            return 1;
        }
        if (action.read_only_check && Is_FileSystems_ReadOnly())
            return 1;
        return action.run(iid, act) == 0 ? 0 : 1;
    }
    Web_Reply_Code(WEB_ERR_UNKNOWN_ACT);
    return 1;
}

}  // namespace

int main()
{
    // Lookups that this request gives up on, or outlives, take their extractor with them.
    VD_Extractor_Bound_Runs();
    // The OAuth callback comes back through the relay page without a web session.
    const char *act = Cgi_Param_Str("act");
    if (!Cgi_Param_Str("sid") && act && strcmp(act, "login") == 0) {
        Web_Login_Callback();
        fflush(stdout);
        return 0;
    }
    // A file goes out with headers of its own (the file's, or a refusal's HTTP status).
    if (act && strcmp(act, "get_file") == 0)
        return Video_Downloader_Get_File() == 0 ? 0 : 1;
    Cgi_Print_Content_Type(0);
    if (Cgi_Session_Revive(0) != 0) {
        Web_Reply_Code(WEB_ERR_SESSION);
        return 1;
    }
    // libcurl is loaded and initialised by the HTTP client on the first request, if any.
    int status = serve_json();
    fflush(stdout);
    return status;
}
