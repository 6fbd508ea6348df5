// fetchd: one user's daemon. Start-up (detach, instance lock, pid file, lists, load), the
// command loop on the socket (command_loop.h, waking every second), and the ordered shutdown
// on SIGINT/SIGTERM; started with VD_EXTRACTOR_UPDATE_ARG instead, the extractor's detached
// updater (one update, then exit). The main thread owns start-up, the command loop and
// shutdown; shutdown releases the lists only when no other thread can still use them.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "daemon/command_loop.h"
#include "daemon/daemon_state.h"
#include "daemon/scheduler.h"
#include "daemon/subscription_updater.h"
#include "daemon/task_file.h"
#include "platform/debug_log.h"
#include "lib/extractor.h"
#include "lib/subscriptions.h"
#include "lib/temp_files.h"
#include "platform/file_lock.h"
#include "platform/paths.h"

// How long shutdown waits for a subscription pass that is still listing.
static const int kUpdaterJoinSeconds = 5;

static void Safe_Exit_Signal_Handler(int)
{
    g_iKeepGoing = 0;
}

static void Dummy_Signal_Handler(int) {}

static void print_usage()
{
    printf("Usage:\n");
    printf("\tfetchd iid=5124664B01B061A1\n");
}

static void install_signal_handlers()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = Dummy_Signal_Handler;
    for (int sig : {SIGHUP, SIGUSR1, SIGUSR2})
        sigaction(sig, &sa, nullptr);
    sa.sa_handler = Safe_Exit_Signal_Handler;
    for (int sig : {SIGINT, SIGTERM})
        sigaction(sig, &sa, nullptr);
    // A client that hangs up before its reply only fails that write.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &sa, nullptr);
}

static int open_command_socket()
{
    int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return -1;
    std::string path = VD_Path_Socket(g_iIID);
    unlink(path.c_str());
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (bind(sock, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(sock, 5) != 0) {
        close(sock);
        return -1;
    }
    return sock;
}

// A linked YouTube account yields no videos: its subscriptions are dropped at every start.
// Any failure (lock, unreadable file) skips this silently.
static void remove_youtube_account_subscriptions()
{
    std::string path = VD_Path_Subscription(g_iIID);
    int lock = -1;
    if (File_Lock_Acquire(path.c_str(), 15000, &lock) != 0)
        return;
    std::vector<_T_VD_SUBSCRIPTION_OPTION_> subscriptions;
    if (VD_Get_Active_Subscriptions(g_iIID, subscriptions, false) == 0)
        for (const _T_VD_SUBSCRIPTION_OPTION_ &s : subscriptions)
            if (s.account_type == OAUTH_TYPE_YOUTUBE)
                (void)Remove_Subscription(g_iIID, s.id, false);   // tried again at the next start
    File_Lock_Release(lock);
}

// Loads the task list; an unreadable one is put aside and the backup loaded, and the debug log
// says so (the only start-up event that is logged: a maintainer needs to know the list was
// not what was saved).
static void restore_task_list(const std::string &path)
{
    _T_VD_LIST_RESTORE_ report;
    VD_Cmdlist_Restore(path.c_str(), g_ptCmdlist, &report);
    if (report.kept_as[0] == '\0' && report.kept_rc == 0)
        return;
    std::string kept = report.kept_rc == 0 ? std::string("kept as ") + report.kept_as
                                           : "could not be kept aside (" + std::string(strerror(-report.kept_rc)) + ")";
    mylog(__FILE__, __LINE__, "fetchd iid=%d: task list %s is unreadable, %s; %s\n", (int)g_iIID, path.c_str(),
          kept.c_str(),
          report.from_backup ? ("loaded " + std::to_string(VD_Cmdlist_Count(g_ptCmdlist)) + " tasks from its backup").c_str()
                             : "no readable backup, the list starts empty");
}

// The subscription updater's thread body, announcing its end so that shutdown can wait for it
// on the monotonic clock.
static std::mutex g_tUpdaterLock;
static std::condition_variable g_tUpdaterEnded;
static bool g_bUpdaterEnded = false;

static void *run_updater(void *arg)
{
    Video_Download_Subscription_Updater(arg);
    {
        std::lock_guard<std::mutex> hold(g_tUpdaterLock);
        g_bUpdaterEnded = true;
    }
    g_tUpdaterEnded.notify_all();
    return nullptr;
}

// Joins the updater when it ends within the wait; false when it is still listing.
static bool join_updater(pthread_t updater, int seconds)
{
    std::unique_lock<std::mutex> hold(g_tUpdaterLock);
    if (!g_tUpdaterEnded.wait_for(hold, std::chrono::seconds(seconds), [] { return g_bUpdaterEnded; }))
        return false;
    hold.unlock();
    pthread_join(updater, nullptr);
    return true;
}

// Saves and releases the lists; a list that a live thread may still use is left to the
// process exit instead of being released (may_release false: a thread was not joined).
static void release_lists(bool may_release)
{
    if (g_ptCmdlist) {
        Save_Command_List(true);
        if (!may_release)
            return;
        _T_VD_CMDLIST_ *list = g_ptCmdlist;
        if (VD_Cmdlist_Free(list))
            g_ptCmdlist = nullptr;
    }
    if (g_ptDelCmdlist && may_release) {
        _T_VD_CMDLIST_ *list = g_ptDelCmdlist;
        if (VD_Cmdlist_Free(list))
            g_ptDelCmdlist = nullptr;
    }
}

int main(int argc, char **argv)
{
    // The extractor's daily update, started detached by the running daemon (Try_Update_Youtube).
    if (argc == 2 && strcmp(argv[1], VD_EXTRACTOR_UPDATE_ARG) == 0)
        return VD_Extractor_Update_Detached();
    if (argc != 2 || strncmp(argv[1], "iid=", 4) != 0 || argv[1][4] == '\0') {
        print_usage();
        return 0;
    }
    mkdir(VD_Path_Run_Dir().c_str(), 0770);
    g_iIID = (int32_t)strtol(argv[1] + 4, nullptr, 10);

    if (daemon(0, 0) != 0 || chdir(VD_Path_Var_Run().c_str()) != 0)
        return -1;

    std::string list_path = VD_Path_Task_List(g_iIID);
    int instance_lock = -1;
    int rc = File_Lock_Acquire(list_path.c_str(), 0, &instance_lock);
    if (rc != 0)
        return rc;   // another fetchd serves this user; its files stay untouched

    umask(0);
    int status = 0;
    int listener = -1;
    bool pid_written = false;
    pthread_t watcher, updater;
    bool watcher_started = false, updater_started = false;
    if (g_iIID > 0) {
        FILE *pid_file = fopen(VD_Path_Pid_File(g_iIID).c_str(), "we");
        if (pid_file) {
            fprintf(pid_file, "%d", (int)getpid());
            fclose(pid_file);
            pid_written = true;
        }
    }
    if (pid_written) {
        install_signal_handlers();
        g_ptCmdlist = VD_Cmdlist_New(g_iIID);
        g_ptDelCmdlist = g_ptCmdlist ? VD_Cmdlist_New_Removed(g_iIID) : nullptr;
        g_iShutdownFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!g_ptCmdlist || !g_ptDelCmdlist) {
            status = -ENOMEM;
        } else {
            restore_task_list(list_path);
            // The temporary folder is shared by every user like /tmp; what this user's tasks
            // left there and no task owns any longer (a crash, an earlier version) goes.
            VD_Prepare_Temp_Folder();
            std::vector<int64_t> keys;
            VD_Cmdlist_Temp_Keys(g_ptCmdlist, &keys);
            VD_Delete_Stale_Temp_Files(g_iIID, keys);
            remove_youtube_account_subscriptions();
            (void)Remove_Youtube_DL_Catch_Dir();   // a cache left behind only costs space
            int err = pthread_create(&watcher, nullptr, Video_Download_Watcher, nullptr);
            watcher_started = err == 0;
            if (err == 0) {
                err = pthread_create(&updater, nullptr, run_updater, nullptr);
                updater_started = err == 0;
            }
            if (err != 0) {
                status = -err;
            } else {
                listener = open_command_socket();
                if (listener >= 0) {
                    VD_LOG("fetchd for user %d started (pid %d)\n", (int)g_iIID, (int)getpid());
                    (void)Remove_Invalid_Sub_Conf(g_iIID);   // a busy file is looked at again at the next start
                    Try_Update_Youtube();
                    Command_Loop_Serve(listener);
                }
            }
        }
    }

    // Shutdown, in order; each step only for what exists. The watcher ends within a second of
    // the run flag dropping and the updater within a second too unless a listing is
    // under way; both are joined so that neither sees a released list. An updater still busy
    // after the wait keeps the lists: they are saved, not released, and go with the process.
    g_iKeepGoing = 0;
    VD_Scheduler_Wake();
    if (watcher_started)
        pthread_join(watcher, nullptr);
    bool threads_ended = !updater_started || join_updater(updater, kUpdaterJoinSeconds);
    if (status == -ENOMEM) {
        // A list could not be made: the file is not rewritten from a partial state.
        if (g_ptCmdlist && VD_Cmdlist_Free(g_ptCmdlist))
            g_ptCmdlist = nullptr;
    } else {
        release_lists(threads_ended);
    }
    if (listener >= 0)
        close(listener);
    if (g_iIID > 0)
        unlink(VD_Path_Pid_File(g_iIID).c_str());
    VD_Delete_All_Temp_File(g_iIID);
    if (listener >= 0)
        unlink(VD_Path_Socket(g_iIID).c_str());
    File_Lock_Release(instance_lock);
    VD_LOG("fetchd for user %d stopped (status %d)\n", (int)g_iIID, status);
    return status;
}
