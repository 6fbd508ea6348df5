// Adding downloads: the one add path and the two add commands. Each command is one change of
// the list, saved once before its reply; a failed save undoes it. The tasks are made (the
// lookup included) before the change, which holds the list only to place them and save. The
// oldest finished task gives its place only to a task that is placed; a failed add releases
// its task. An add_download that finds a slot free and nobody queued looks its address up in
// the run that downloads it (one extractor for both): the task's worker starts at once, hands
// the add the document and waits; the add fills the task from it, checks and places it, then
// lets the run go on, or ends the run (which takes its run folder with it) when it refuses.
// Add threads; each add waits only for its own run, bounded by the lookup's 60 s and shutdown.
#include "daemon/add_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

#include "daemon/command_reply.h"
#include "daemon/daemon_state.h"
#include "daemon/destination.h"
#include "daemon/scheduler.h"
#include "daemon/space_check.h"
#include "daemon/task_commands.h"
#include "daemon/video_info.h"
#include "lib/extractor.h"
#include "lib/options.h"
#include "lib/share_path.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "platform/process.h"
#include "platform/wakeup.h"

// Bytes of an add's failure message, its terminator included.
static const int kMessageCapacity = 1024;
// How long an add waits for the run it has ended before leaving the task to the removed list.
static const int64_t kEndRunMs = 5000;

static int fail(int rc, int32_t *code, int32_t value, char *message, const char *text)
{
    *code = value;
    VD_Copy_Text(message, kMessageCapacity, text);
    return rc;
}

// The message of a lookup its bounds ended ("" for any other failure).
static const char *lookup_ended_text(int rc)
{
    return rc == -ETIMEDOUT   ? VD_LOOKUP_TIMED_OUT
           : rc == -ECANCELED ? "The lookup of the address was ended: the download service is stopping"
                              : "";
}

// Ends the task's own run, when it has one, and waits for it: true once no worker is left.
// The worker kills its extractor and removes its run folder itself.
static bool end_own_run(_T_DOWNLOAD_CMD_ *task)
{
    if (Download_Cmd_Worker_Gone(task, 0))
        return true;
    Download_Cmd_Request_Stop(task, VD_STOP_KILL);
    return Download_Cmd_Worker_Gone(task, Process_Monotonic_Ms() + kEndRunMs);
}

// Releases a task the add does not place, its own run ended first. A run that outlives the wait
// takes the task to the removed list, which releases both once the run has ended.
static void release_task(_T_DOWNLOAD_CMD_ *task)
{
    int32_t deciding = VD_ADD_DECIDING;
    task->add_stage.compare_exchange_strong(deciding, VD_ADD_REFUSED);
    end_own_run(task);
    if (!Download_Cmd_Try_Free(task))
        VD_Cmdlist_Add_Removed(g_ptDelCmdlist, {task});
}

// True when the add may look its address up in the run that downloads it (the info cache
// holds no answer for it: the caller has looked): a slot is free and no task waits for one (the
// new task overtakes nobody), and the address is not one whose lookup may need the verification
// proxy. The slot itself is taken as the run starts.
static bool own_run_fits(const _T_VD_GENERAL_OPTION_ *options, const _T_DOWNLOAD_CMD_ *task)
{
    int32_t queued = 0;
    return g_iWorkers.load() < options->max_download_count && !VD_Extractor_Proxy_Host(task->url) &&
           VD_Cmdlist_Get_Count_By_State(g_ptCmdlist, CMD_STATE_QUEUED, &queued) == 0 && queued == 0;
}

// True when the run's document is of one video that the run can go on with: no playlist's
// entry (nor a part of a multi-part video) and no live stream. Anything else goes today's way.
static bool one_plain_video(json_object *doc)
{
    const char *text = nullptr;
    bool live = false;
    json_object *member = nullptr;
    return (Jdict_Get_Str(doc, "_type", &text) != 0 || strcmp(text, "video") == 0) &&
           !(json_object_object_get_ex(doc, "playlist", &member) && member) &&
           !(json_object_object_get_ex(doc, "playlist_index", &member) && member) &&
           !json_object_object_get_ex(doc, "entries", nullptr) &&
           (Jdict_Get_Bool(doc, "is_live", &live) != 0 || !live) &&
           (Jdict_Get_Str(doc, "live_status", &text) != 0 || strcmp(text, "is_live") != 0);
}

// Keeps the run's document in the info cache as a lookup's answer, so that a later start of
// the task (a stop, a restart) or an add of the address again begins from it while it is fresh:
// the tables the extractor adds for printing left out, marked as looked up without the
// verification proxy, and as taken before the extractor chose a format (a format list, which
// begins with that choice, looks the address up afresh).
static void cache_document(const char *url, json_object *doc)
{
    for (const char *table : {"formats_table", "thumbnails_table", "subtitles_table", "automatic_captions_table"})
        json_object_object_del(doc, table);
    json_object_object_add(doc, "cn-verification-proxy", json_object_new_boolean(false));
    json_object_object_add(doc, VD_DOC_BEFORE_CHOICE, json_object_new_boolean(true));
    (void)Set_JsonInfo_To_Cache(url, true, doc);   // not cached: a later start looks up again
}

// Waits for the add's own run to tell how its lookup went: VD_ADD_DOCUMENT or
// VD_ADD_NO_DOCUMENT, or -ETIMEDOUT at the deadline, -ECANCELED once the daemon stops.
static int await_document(_T_DOWNLOAD_CMD_ *task, int64_t deadline_ms)
{
    struct pollfd fds[2] = {{task->add_fd, POLLIN, 0}, {g_iShutdownFd, POLLIN, 0}};
    for (;;) {
        int32_t stage = task->add_stage;
        if (stage == VD_ADD_DOCUMENT || stage == VD_ADD_NO_DOCUMENT)
            return stage;
        int64_t left = deadline_ms - Process_Monotonic_Ms();
        if (left <= 0)
            return -ETIMEDOUT;
        int ready = poll(fds, 2, (int)std::min<int64_t>(left, 1000));
        if (ready > 0 && (fds[1].revents & POLLIN))
            return -ECANCELED;
        if (ready > 0 && (fds[0].revents & POLLIN))
            Wakeup_Drain(task->add_fd);
    }
}

// What an add's own run made of its lookup.
enum Own_Lookup {
    OWN_NOT_MADE,      // no run could start, or its document calls for the usual lookup (the run ended)
    OWN_DOCUMENT,      // the task holds what the document says; the run waits for the verdict
    OWN_NO_DOCUMENT,   // the extractor gave no document (the run ended): as a lookup without an answer
};

// The lookup made by the run that then downloads the video: 0 with *made saying how it went.
// With OWN_DOCUMENT the document is in the info cache and the run waits in VD_ADD_DECIDING: the
// add must let it go on or release the task. Otherwise the task is as it was and its run has
// ended or is ending (an ordinary task again). A negative result: the bounds ended the lookup,
// *code and message are set, and the caller releases the task.
static int look_up_in_own_run(const _T_VD_GENERAL_OPTION_ *options, _T_DOWNLOAD_CMD_ *task, int64_t deadline_ms,
                              Own_Lookup *made, int32_t *code, char *message)
{
    *made = OWN_NOT_MADE;
    if (task->url[0] == '-' || !own_run_fits(options, task) ||
        (task->add_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0)
        return 0;
    task->add_stage = VD_ADD_LOOKING;
    if (VD_Scheduler_Start_Add_Run(task, options->max_download_count) != 0) {
        task->add_stage = VD_ADD_NONE;   // the last slot went meanwhile
        return 0;
    }
    int outcome = await_document(task, deadline_ms);
    int32_t handed = VD_ADD_DOCUMENT;
    if (outcome == VD_ADD_DOCUMENT && !task->add_stage.compare_exchange_strong(handed, VD_ADD_DECIDING))
        outcome = -ETIMEDOUT;   // the run stopped waiting for the add: as late as the bound
    if (outcome == VD_ADD_DOCUMENT) {
        Json_Guard doc(task->add_document);
        task->add_document = nullptr;
        if (one_plain_video(doc.get())) {
            VD_Video_Info_From_Document(task, doc.get());
            cache_document(task->url, doc.get());
            *made = OWN_DOCUMENT;
            return 0;
        }
        task->add_stage = VD_ADD_REFUSED;
        if (end_own_run(task)) {
            task->add_stage = VD_ADD_NONE;   // from now on an ordinary task
            return 0;
        }
        outcome = -ETIMEDOUT;
    }
    if (outcome == VD_ADD_NO_DOCUMENT) {
        // The run has told all it will (and removed its folder): the task goes on as one the
        // extractor could not describe, its run's reason left to the run that starts it.
        task->add_stage = VD_ADD_NONE;
        DOWNLOAD_CMD_UPDATE(task, error_msg, "");
        *made = OWN_NO_DOCUMENT;
        return 0;
    }
    return fail(outcome, code, VD_ERR_FAILED, message, lookup_ended_text(outcome));
}

// The lookup of an add_download: the info cache's answer when it holds one (the run then starts
// from that document), else in the run that downloads the video when one can start, else (or
// when its document calls for it) the extractor's own run as always. 0, or the failure with
// *code and message set; the caller releases the task.
static int look_up(const _T_VD_GENERAL_OPTION_ *options, _T_DOWNLOAD_CMD_ *task, int32_t *code, char *message)
{
    Json_Guard cached(Get_JsonInfo_From_Cache(task->url, true));
    if (cached.get()) {
        VD_Video_Info_From_Document(task, cached.get());
        return 0;
    }
    // The lookup is bounded: an extractor that hangs (or a server that never answers) is
    // ended after VD_LOOKUP_MS and the add fails; shutdown ends it at once.
    int64_t deadline_ms = Process_Monotonic_Ms() + VD_LOOKUP_MS;
    Own_Lookup made = OWN_NOT_MADE;
    int rc = look_up_in_own_run(options, task, deadline_ms, &made, code, message);
    if (rc != 0 || made != OWN_NOT_MADE)
        return rc;
    VD_Run_Bounds lookup;
    lookup.deadline_ms = deadline_ms;
    lookup.cancel_fd = g_iShutdownFd;
    rc = Get_Video_Info_By_Youtube_DL(task, &lookup);
    return rc == 0 ? 0 : fail(rc, code, VD_ERR_FAILED, message, lookup_ended_text(rc));
}

// Makes the task of one request (steps after the limit): its members, the folder resolved and
// checked, a duplicate refused, and unless skip, the video looked up and the space checked.
// 0 with *out (the caller's until placed; one with add_stage VD_ADD_DECIDING has its own run
// waiting); otherwise a negative result with *code and message (kMessageCapacity bytes) set and
// no task left. A missing, non-text or empty "location"
// means the options' folder.
static int prepare_task(const _T_VD_GENERAL_OPTION_ *options, json_object *request, bool skip,
                        _T_DOWNLOAD_CMD_ **out, int32_t *code, char *message)
{
    if (!request)
        return fail(-EINVAL, code, VD_ERR_PARAM, message, "Failed to JSON_NEW_OBJECT().");
    const char *url = nullptr;
    // An empty address names no video: a task without one could never run nor be told apart.
    if (Jdict_Get_Str(request, "url", &url) != 0 || url[0] == '\0')
        return fail(-EINVAL, code, VD_ERR_PARAM, message, "Miss parameter url");

    const char *thumbnail = nullptr, *title = nullptr, *format = nullptr, *location = nullptr;
    Jdict_Get_Str(request, "thumbnail", &thumbnail);
    Jdict_Get_Str(request, "title", &title);
    Jdict_Get_Str(request, "format", &format);
    char folder[VD_PATH_CAPACITY];
    if (Jdict_Get_Str(request, "location", &location) == 0 && *location)
        VD_Copy_Text(folder, sizeof folder, location);
    else
        VD_Copy_Text(folder, sizeof folder, options->virtual_location);

    _T_DOWNLOAD_CMD_ *task = Download_Cmd_New();
    if (!task)
        return fail(-ENOMEM, code, VD_ERR_NO_MEMORY, message, "failed to new task!");
    DOWNLOAD_CMD_SET(task->url, url);
    DOWNLOAD_CMD_SET(task->virtual_location, folder);
    if (thumbnail)
        DOWNLOAD_CMD_SET(task->thumbnail, thumbnail);
    if (title)
        DOWNLOAD_CMD_SET(task->title, title);
    else
        Update_Title_From_Cache(task);
    if (format)
        DOWNLOAD_CMD_SET(task->format_id, format);
    json_object *provider_value = nullptr;
    if (json_object_object_get_ex(request, "provider", &provider_value))
        DOWNLOAD_CMD_SET(task->provider, json_object_get_string(provider_value));

    // Resolved once for the checks of this add.
    VD_Destination destination;
    int rc = VD_Destination_Resolve(folder, &destination);
    if (rc == 0)
        DOWNLOAD_CMD_SET(task->location, destination.folder.c_str());
    // The folder comes from the request: the user must be able to write there, and it must
    // stay inside its share. Refused like a folder that does not resolve.
    if (rc == 0)
        rc = VD_Check_Destination(g_iIID, &destination);
    if (rc != 0) {
        // Formed whole; fail() cuts it to the message capacity.
        std::string text = std::string("failed to VirPath_to_PhyPath ") + folder + " iRet = " + std::to_string(rc);
        Download_Cmd_Free(task);
        return fail(rc, code, VD_ERR_FAILED, message, text.c_str());
    }
    bool held = false;
    if (VD_Cmdlist_Check(g_ptCmdlist, task->url, &held) != 0 || held) {
        Download_Cmd_Free(task);
        return fail(-EEXIST, code, VD_ERR_EXIST, message, "");
    }
    if (!skip) {
        rc = look_up(options, task, code, message);
        if (rc != 0) {
            release_task(task);
            return rc;
        }
        bool short_of_space = false;
        Check_Disk_Space_Quota(task, &short_of_space, &destination);
        if (short_of_space) {
            release_task(task);
            return fail(-ENOSPC, code, VD_ERR_NO_SPACE, message, "Disk free spaces are not enough");
        }
    }
    *out = task;
    return 0;
}

// Places a prepared task within the command's change: room under the task limit (the oldest
// finished task taken out when the options allow it, and only for a task that is then
// placed), then appended unless its address came in meanwhile. 0: the task is the list's;
// otherwise it is released and *code and message are set.
static int place_task(VD_Cmdlist_Change &change, const _T_VD_GENERAL_OPTION_ *options, _T_DOWNLOAD_CMD_ *task,
                      int32_t *cid, int32_t *code, char *message)
{
    if (change.Make_Room(options->max_task_count, options->clear_finished_task != 0) != 0) {
        release_task(task);
        return fail(-E2BIG, code, VD_ERR_TASK_LIMIT, message, "exceed limit of overall task!");
    }
    int rc = VD_Cmdlist_Try_Add(g_ptCmdlist, task, cid);
    if (rc == 0)
        return 0;
    release_task(task);
    if (rc == -EEXIST)
        return fail(rc, code, VD_ERR_EXIST, message, "Video exist!");
    VD_Copy_Text(message, kMessageCapacity, "failed to add task!");
    return rc;
}

// Saves the change that placed the tasks: 0, or the failed save's result with the change
// undone and *code and message set.
static int save_or_fail(VD_Cmdlist_Change &change, int32_t *code, char *message)
{
    int saved = Save_Command_Change(change);
    if (saved != 0)
        fail(saved, code, VD_ERR_FAILED, message, Save_Failure_Message(saved).c_str());
    return saved;
}

// True when the list is full and no finished task may give its place: add_download's first
// check, before the lookup. The add itself checks again as it places the task.
static bool list_full(const _T_VD_GENERAL_OPTION_ *options)
{
    int32_t count = VD_Cmdlist_Count(g_ptCmdlist), finished = 0;
    if (count < options->max_task_count)
        return false;
    return !options->clear_finished_task || count - 1 >= options->max_task_count ||
           VD_Cmdlist_Get_Count_By_State(g_ptCmdlist, CMD_STATE_FINISHED, &finished) != 0 || finished == 0;
}

int Exec_Add_Download(json_object *request, int sock)
{
    int32_t code = VD_ERR_FAILED;
    char message[kMessageCapacity] = "";
    Json_Guard reply(json_object_new_object());
    _T_VD_GENERAL_OPTION_ options;
    VD_Get_General_Option(g_iIID, &options);   // unreadable options read as zero: limit 0
    int32_t cid = -1;
    _T_DOWNLOAD_CMD_ *task = nullptr;
    int rc = list_full(&options) ? fail(-E2BIG, &code, VD_ERR_TASK_LIMIT, message, "exceed limit of overall task!")
                                 : prepare_task(&options, request, sock < 0, &task, &code, message);
    std::vector<_T_DOWNLOAD_CMD_ *> dropped;
    bool unsaved = false;   // placed, then undone by a failed save
    bool own_run = rc == 0 && task->add_stage == VD_ADD_DECIDING;
    if (rc == 0) {
        VD_Cmdlist_Change change(g_ptCmdlist);
        rc = place_task(change, &options, task, &cid, &code, message);
        if (rc == 0) {
            rc = save_or_fail(change, &code, message);
            unsaved = rc != 0;
        }
        if (rc == 0 && task->add_stage == VD_ADD_DECIDING) {
            // Placed and saved: the run goes on, shown downloading before the list is let go.
            Set_Commad_State(task, CMD_STATE_DOWNLOADING);
            task->add_stage = VD_ADD_GO;
            Download_Cmd_Wake(task);
        }
        dropped = change.Keep();
    }
    // The undo released a task without a run of its own; one with its run is still the add's.
    if (unsaved && own_run)
        release_task(task);
    VD_Cmdlist_Add_Removed(g_ptDelCmdlist, dropped);
    if (rc != 0) {
        Jdict_Set_Bool(reply.get(), "success", false);
        Jdict_Set_Int(reply.get(), "error_code", code);
        Jdict_Set_Str(reply.get(), "error_msg", message);
    } else {
        Jdict_Set_Bool(reply.get(), "success", true);
        Jdict_Set_Int(reply.get(), "cid", cid);
        VD_Scheduler_Wake();   // a free slot takes it at once
    }
    if (sock < 0)
        return rc;
    return Send_Command_Reply(sock, reply.get());
}

// add_playlist's optional "titles": one text per address of "url_list", in its order. True with
// *out the array (borrowed) or nullptr when there is none; false when it is there but not an
// array of exactly that many texts.
static bool address_titles(json_object *request, int addresses, json_object **out)
{
    *out = nullptr;
    json_object *titles = nullptr;
    if (!json_object_object_get_ex(request, "titles", &titles))
        return true;
    if (!json_object_is_type(titles, json_type_array) || Jlist_Length(titles) != addresses)
        return false;
    for (int i = 0; i < addresses; i++)
        if (!json_object_is_type(Jlist_At(titles, i), json_type_string))
            return false;
    *out = titles;
    return true;
}

// Puts the title of one address into the request the add reads: its own when not empty, else
// the "title" the request came with (applying to every address), else none.
static void set_address_title(json_object *request, json_object *own, json_object *common)
{
    json_object *title = own && json_object_get_string_len(own) > 0 ? own : common;
    if (title)
        json_object_object_add(request, "title", json_object_get(title));
    else
        json_object_object_del(request, "title");
}

int Exec_Add_Playlist(json_object *request, int sock)
{
    int32_t code = VD_ERR_FAILED;
    char message[kMessageCapacity] = "";
    _T_VD_GENERAL_OPTION_ options;
    VD_Get_General_Option(g_iIID, &options);
    Json_Guard reply(json_object_new_object());
    if (!reply.get())
        return -ENOMEM;

    json_object *urls = nullptr;
    int32_t finished = 0;
    int rc = 0;
    int32_t duplicates = 0;
    std::vector<_T_DOWNLOAD_CMD_ *> dropped;
    json_object *titles = nullptr;
    if (Jdict_Get_List(request, "url_list", &urls) != 0) {
        code = VD_ERR_PARAM;
        VD_Copy_Text(message, sizeof message, "URL list not found");
        rc = -EINVAL;
    } else if (!address_titles(request, Jlist_Length(urls), &titles)) {
        rc = fail(-EINVAL, &code, VD_ERR_PARAM, message, "Miss parameter titles");
    } else if (VD_Cmdlist_Get_Count_By_State(g_ptCmdlist, CMD_STATE_FINISHED, &finished) != 0) {
        rc = -1;
    } else if (VD_Cmdlist_Count(g_ptCmdlist) + Jlist_Length(urls) >= options.max_task_count && Jlist_Length(urls) > finished) {
        code = VD_ERR_TASK_LIMIT;
        VD_Copy_Text(message, sizeof message, "exceed limit of overall task!");
        rc = -E2BIG;
    } else {
        // The tasks are made first, in order, without the list's lock; the walk ends at the
        // first failure other than a duplicate. Then one change places them and is saved once:
        // every address is queued, or (after a failed save) none. A failure in the walk keeps
        // the addresses before it, unsaved.
        std::vector<_T_DOWNLOAD_CMD_ *> made;
        json_object *common = nullptr;   // the request's own "title", held while the walk replaces it
        json_object_object_get_ex(request, "title", &common);
        Json_Guard common_title(json_object_get(common));
        for (int i = 0; i < Jlist_Length(urls) && rc == 0; i++) {
            json_object *url = Jlist_At(urls, i);
            if (!url)
                continue;
            json_object_object_add(request, "url", json_object_get(url));
            set_address_title(request, Jlist_At(titles, i), common_title.get());
            _T_DOWNLOAD_CMD_ *task = nullptr;
            int added = prepare_task(&options, request, true, &task, &code, message);
            if (added == 0)
                made.push_back(task);
            else if (added == -EEXIST)
                duplicates++;
            else
                rc = added;
        }
        int32_t walk_code = code;
        std::string walk_message = message;
        VD_Cmdlist_Change change(g_ptCmdlist);
        int placed = 0;
        size_t next = 0;
        for (; next < made.size() && placed == 0; next++) {
            placed = place_task(change, &options, made[next], nullptr, &code, message);
            if (placed == -EEXIST) {
                duplicates++;   // an address given twice in the batch, or added meanwhile
                placed = 0;
            }
        }
        for (; next < made.size(); next++)
            Download_Cmd_Free(made[next]);   // after a failed placing: never listed
        if (placed != 0) {
            rc = placed;
        } else if (rc != 0) {
            code = walk_code;
            VD_Copy_Text(message, sizeof message, walk_message.c_str());
        } else {
            rc = save_or_fail(change, &code, message);
        }
        dropped = change.Keep();
    }
    VD_Cmdlist_Add_Removed(g_ptDelCmdlist, dropped);
    if (rc != 0) {
        Jdict_Set_Bool(reply.get(), "success", false);
        Jdict_Set_Int(reply.get(), "error_code", code);
        Jdict_Set_Str(reply.get(), "error_msg", message);
        Send_Command_Reply(sock, reply.get());
        return rc;
    }
    Jdict_Set_Bool(reply.get(), "success", true);
    Jdict_Set_Int(reply.get(), "duplicate", duplicates);
    VD_Scheduler_Wake();
    return Send_Command_Reply(sock, reply.get());
}
