// The fixture of the end-to-end download tests: the real extractor, ffmpeg and ffprobe under a
// sandbox root, the daemon started with given options, adds of loopback media, listings polled
// with deadlines, and a scan of the process table for what a root's downloads left running.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/guards.h"
#include "platform/json_value.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/json_peek.h"
#include "tests/support/media_env.h"
#include "tests/support/processes.h"
#include "tests/support/real_tools.h"

class DownloadEndToEnd : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        if (!Real_Tools_Install(root_))
            return;   // the current test is skipped (or failed) with the reason
    }
    int Add(const std::string &path, const std::string &more = "")
    {
        Json_Guard reply(RequestJson(R"({"cmd":"add_download","url":")" + g_media.Url(path) +
                                     R"(","format":"morvane__best")" + more + "}"));
        EXPECT_EQ(Json_Member(reply.get(), "success"), "true") << path;
        return (int)Json_Int(reply.get(), "cid");
    }
    // The listed task with this cid (a copy the caller puts), or nullptr.
    json_object *Task(int cid)
    {
        Json_Guard list(RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
        json_object *items = nullptr;
        Jdict_Get_List(list.get(), "items", &items);
        for (int i = 0; i < Jlist_Length(items); i++)
            if (Json_Int(Jlist_At(items, i), "cid") == cid)
                return json_object_get(Jlist_At(items, i));
        return nullptr;
    }
    // Polls until the task satisfies `done` or the time runs out; the last listing.
    template <typename Done> json_object *WaitFor(int cid, Done done, int seconds = 120)
    {
        json_object *task = nullptr;
        Eventually([&] {
            json_object_put(task);
            task = Task(cid);
            return task && done(task);
        }, seconds * 1000, 100);
        return task;
    }
    // The run has ended: failed, or finished (reported once the file is in place, with the
    // progress back at 0).
    json_object *WaitDone(int cid, int seconds = 120)
    {
        return WaitFor(cid, [](json_object *t) {
            int64_t state = Json_Int(t, "state");
            return state == 4 || (state == 3 && Json_Int(t, "progress") == 0);
        }, seconds);
    }
    // Processes (other than zombies already reaped) whose command line names this root.
    int ProcessesOfRoot()
    {
        int count = 0;
        for (const Proc_Entry &p : Proc_Scan())
            if (p.cmd.find(root_ + "/usr/local/AppYard/morvane/util") != std::string::npos ||
                p.cmd.find(root_ + "/volume1/.@tmp") != std::string::npos)
                count++;
        return count;
    }
};
