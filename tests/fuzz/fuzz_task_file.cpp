// Fuzz target: the task list file loader on a file holding the input, then a save and a second load that must agree.
// Single-threaded; files in the temporary root, whose share volume1/Download lets stored folders resolve; a broken property aborts.
#include <cstring>
#include <string>
#include <vector>

#include "daemon/daemon_state.h"
#include "daemon/task_file.h"
#include "daemon/task_list.h"
#include "lib/share_path.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/support/task_lists.h"

// Both files lie in the etc folder Fuzz_Root makes, so writes there do not fail; each input
// overwrites them.
static std::string g_input;    // the file under test
static std::string g_resaved;  // its tasks saved again

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const std::string &root = Fuzz_Root("task-file");
    g_iIID = Fuzz_Iid();
    g_input = root + "/usr/local/AppYard/morvane/etc/vd_list_input.json";
    g_resaved = root + "/usr/local/AppYard/morvane/etc/vd_list_resaved.json";
    return 0;
}

// Within its capacity less one, and whole to a reader of the C string.
#define TEXT_OK(t, field) ((t)->field.size() < (size_t)(t)->field.kCapacity && strlen((t)->field) == (t)->field.size())

// A loaded task must fit every text in its capacity, be in a resting state, have nothing recorded
// as running, and keep each path pair consistent.
static void check_task(const _T_DOWNLOAD_CMD_ *t)
{
    FUZZ_CHECK(TEXT_OK(t, url) && TEXT_OK(t, title) && TEXT_OK(t, format_id) && TEXT_OK(t, format) &&
                   TEXT_OK(t, ext) && TEXT_OK(t, provider) && TEXT_OK(t, thumbnail) && TEXT_OK(t, location) &&
                   TEXT_OK(t, virtual_location) && TEXT_OK(t, path) && TEXT_OK(t, virtual_path),
               "every text fits its capacity less one");
    // Inclusive range from QUEUED to FAILED, with DOWNLOADING excluded inside it.
    FUZZ_CHECK(t->state >= CMD_STATE_QUEUED && t->state <= CMD_STATE_FAILED && t->state != CMD_STATE_DOWNLOADING,
               "a loaded task is not downloading");
    FUZZ_CHECK(!t->thread_started && t->ydl_pid == 0 && t->tool_pid == 0, "nothing runs for a loaded task");
    // A folder or file the loader keeps is a share-relative path and the physical path it
    // resolves to, or neither.
    const char *pairs[2][2] = {{t->virtual_location, t->location}, {t->virtual_path, t->path}};
    // For each pair, an empty share-relative path requires an empty physical one; otherwise the
    // share path must resolve, and its resolution must equal the stored physical path.
    for (auto &pair : pairs) {
        if (pair[0][0] == '\0') {
            FUZZ_CHECK(pair[1][0] == '\0', "no physical path without its share-relative one");
            continue;
        }
        char resolved[VD_PATH_CAPACITY];
        FUZZ_CHECK(VirPath_to_PhyPath(pair[0], resolved, sizeof resolved) == 0, "a kept share path resolves");
        FUZZ_CHECK(strcmp(resolved, pair[1]) == 0, "the physical path is the one the share path resolves to");
    }
}

// The checks below match this vector position by position, against the expected ids and against
// the reloaded list, so both lists must come out in the same order.
static std::vector<_T_DOWNLOAD_CMD_ *> tasks_of(_T_VD_CMDLIST_ *list)
{
    return List_Tasks(list);
}

// cid is compared too, so the second load must hand out the same ids as the first.
static void check_same(const _T_DOWNLOAD_CMD_ *a, const _T_DOWNLOAD_CMD_ *b)
{
    FUZZ_CHECK(a->cid == b->cid && a->state == b->state && a->duration == b->duration && a->size == b->size &&
                   a->hls == b->hls && a->saved_time == b->saved_time && a->is_merge == b->is_merge &&
                   a->video_count == b->video_count,
               "numbers survive a save and load");
    FUZZ_CHECK(!strcmp(a->url, b->url) && !strcmp(a->title, b->title) && !strcmp(a->format_id, b->format_id) &&
                   !strcmp(a->format, b->format) && !strcmp(a->ext, b->ext) && !strcmp(a->provider, b->provider) &&
                   !strcmp(a->thumbnail, b->thumbnail),
               "texts survive a save and load");
    FUZZ_CHECK(!strcmp(a->location, b->location) && !strcmp(a->virtual_location, b->virtual_location) &&
                   !strcmp(a->path, b->path) && !strcmp(a->virtual_path, b->virtual_path),
               "folders and paths survive a save and load");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // "@ROOT@" is replaced so stored physical paths in seeds fall inside the temporary root, where
    // share paths can resolve to them.
    Fuzz_Write_File(g_input, Fuzz_With_Root(data, size));
    _T_VD_CMDLIST_ *first = VD_Cmdlist_New(g_iIID);
    _T_VD_CMDLIST_ *second = VD_Cmdlist_New(g_iIID);
    FUZZ_CHECK(first && second, "two lists");
    int loaded_rc = VD_Cmdlist_Load(g_input.c_str(), first);
    // -74 is the only failure accepted, and after it the list must hold no task.
    FUZZ_CHECK(loaded_rc == 0 || loaded_rc == -74, "an existing file loads or is told to be no task list");
    FUZZ_CHECK(loaded_rc == 0 || first->task_count == 0, "nothing loads from a file that is no task list");

    std::vector<_T_DOWNLOAD_CMD_ *> loaded = tasks_of(first);
    FUZZ_CHECK((int)loaded.size() == first->task_count, "the count matches the chain");
    for (size_t i = 0; i < loaded.size(); i++) {
        // Ids are handed out fresh from 0 in file order: the third task loaded has cid 2.
        FUZZ_CHECK(loaded[i]->cid == (int32_t)i, "fresh ids in file order");
        check_task(loaded[i]);
    }

    // The save must succeed for whatever loaded, including an empty list.
    FUZZ_CHECK(VD_Cmdlist_Save(g_resaved.c_str(), first, true) == 0, "the list saves");
    // The reload must succeed outright, with no -74 allowance.
    FUZZ_CHECK(VD_Cmdlist_Load(g_resaved.c_str(), second) == 0, "the saved list loads");
    std::vector<_T_DOWNLOAD_CMD_ *> reloaded = tasks_of(second);
    FUZZ_CHECK(reloaded.size() == loaded.size(), "every task survives a save and load");
    for (size_t i = 0; i < loaded.size(); i++)
        check_same(loaded[i], reloaded[i]);

    // Both lists are freed on every input, so no task carries over to the next run.
    VD_Cmdlist_Free(first);
    VD_Cmdlist_Free(second);
    return 0;
}
