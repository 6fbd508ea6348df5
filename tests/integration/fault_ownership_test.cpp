// One owner per task and a daemon that never freezes, against the fake extractor: a start at
// full slots and the watcher's restart after a stop whose extractor is slow to end leave one
// worker and one extractor per task, never more extractors than slots; a stop or a removal
// reaches the extractor's whole process group; a lookup that hangs, or a client that trickles
// its request, holds no other command, and the hung lookup ends the add with a clear error.
// The process table is read after each. Run under ThreadSanitizer in CI (label faults).
#include <gtest/gtest.h>

#include <atomic>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include "tests/integration/fault_fixture.h"

namespace {

using namespace fault;

const int kQueued = 0, kStopped = 2;
const char kTenPercent[] = "[download]  10.0% of    1.00MiB at    1.00MiB/s ETA 00:01";

// True while a process runs (a zombie has ended).
bool Running(pid_t pid)
{
    char state = Proc_State(pid);
    return state != 0 && state != 'Z';
}

class Ownership : public FaultTest {
protected:
    // Download runs of this root still running: all of them, or those of one name's address.
    std::vector<pid_t> Extractors(const std::string &name = "")
    {
        std::vector<pid_t> found;
        for (const Proc_Entry &p : Proc_Scan())
            if (p.state != 'Z' && p.cmd.find(this->root_) != std::string::npos &&
                p.cmd.find("--newline") != std::string::npos &&
                (name.empty() || p.cmd.find(Url(name) + " ") != std::string::npos))
                found.push_back(p.pid);
        return found;
    }
    // Polls until `holds`, sampling the extractors each time: the most seen running at once.
    bool Watching(const std::function<bool()> &holds, size_t *most, int deadline_ms = 20000)
    {
        return Eventually(
            [&] {
                *most = std::max(*most, Extractors().size());
                return holds();
            },
            deadline_ms);
    }
};

// One slot. "a" ends 6 s after its interrupt (longer than a stop waits for it), "b" waits.
TEST_F(Ownership, StartAtFullSlotsAndTheRestartAfterAStopKeepOneWorkerPerTask)
{
    Options(R"({"max_download_count": 1})");
    std::string run = std::string(R"({"lines": [")") + kTenPercent + R"("], "hang": true, "interrupt_delay": 6})";
    Script("a", Fake_Extractor_Video_Doc("Task a"), run, false);
    Script("b", Fake_Extractor_Video_Doc("Task b"), run);
    Start();
    Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","format":"18","url_list":[")" + Url("a") + R"(",")" + Url("b") +
                              "\"]}"));
    ASSERT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    size_t most = 0;
    ASSERT_TRUE(Watching([&] { return State("a") == kDownloading && Json_Number(Task("a"), "progress") == 10; }, &most));
    EXPECT_EQ(State("b"), kQueued);

    // Started again while it downloads at full slots: nothing changes, no second run.
    int64_t a = Json_Number(Task("a"), "cid");
    reply.reset(Command("start_download", a));
    EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    EXPECT_EQ(State("a"), kDownloading);
    EXPECT_EQ(Downloads("a"), 1u);

    // Stopped: stopped at once; its extractor still ends, holding the slot, so "b" waits.
    reply.reset(Command("stop_download", a));
    EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    EXPECT_EQ(State("a"), kStopped);
    EXPECT_EQ(Json_Number(Task("a"), "progress"), 10);
    std::vector<pid_t> ending = Extractors("a");
    EXPECT_EQ(ending.size(), 1u) << "the first run's extractor ends after the stop's reply";
    EXPECT_EQ(State("b"), kQueued);

    // Started again while its first worker ends: queued; the watcher restarts it (first in the
    // list) once that worker has gone, and never runs two extractors.
    reply.reset(Command("start_download", a));
    EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    EXPECT_EQ(State("a"), kQueued);
    ASSERT_TRUE(Watching([&] { return Downloads("a") == 2 && Json_Number(Task("a"), "progress") == 10; }, &most))
        << Json_Text(Items());
    for (pid_t old : ending)
        EXPECT_FALSE(Running(old));
    EXPECT_EQ(State("b"), kQueued);

    // Removed while it runs: its worker ends (the quick stop kills the slow extractor), only
    // then does its run folder go and "b" start.
    reply.reset(Command("remove_download", a, R"("remove_way":0,"remove_by_type":0)"));
    EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    EXPECT_EQ(Task("a"), nullptr);
    ASSERT_TRUE(Watching([&] { return State("b") == kDownloading && Extractors("a").empty(); }, &most));
    EXPECT_EQ(most, 1u) << "more extractors ran than there are slots";

    EXPECT_EQ(StopDaemon(pid_), 0);
    pid_ = 0;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// Adds and the watcher race for two slots: an add that finds one free (and nobody queued)
// looks up and downloads in its own run, the others queue; the watcher starts queued tasks as
// removals free slots. The slot is taken with the count of workers in one step, so the
// extractors running never outnumber the slots, while they race and afterwards.
TEST_F(Ownership, AddsAndTheWatcherRacingForSlotsNeverRunMoreExtractorsThanSlots)
{
    Options(R"({"max_download_count": 2})");
    std::string run = std::string(R"({"lines": [")") + kTenPercent + R"("], "hang": true})";
    const std::vector<std::string> adds = {"a1", "a2", "a3", "a4", "a5", "a6"};
    const std::vector<std::string> every = {"p1", "p2", "a1", "a2", "a3", "a4", "a5", "a6"};
    for (const std::string &name : every)
        Script(name, Fake_Extractor_Video_Doc("Task " + name), run, false);
    Write_Scenario();
    Start();
    std::atomic<int> replied{0};
    std::vector<std::thread> senders;
    senders.emplace_back([&] {
        Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","format":"18","url_list":[")" + Url("p1") + R"(",")" +
                                     Url("p2") + "\"]}"));
        replied += Succeeded(reply.get());
    });
    for (const std::string &name : adds)
        senders.emplace_back([&, name] {
            Json_Guard reply(RequestJson(R"({"cmd":"add_download","format":"18","url":")" + Url(name) + "\"}"));
            replied += Succeeded(reply.get());
        });
    size_t most = 0;
    auto downloading = [&] {   // from one listing: every task listed is one of `every`
        json_object *items = Items();
        int count = 0;
        for (int i = 0; i < Jlist_Length(items); i++)
            count += Json_Number(Jlist_At(items, i), "state") == kDownloading &&
                     Json_Number(Jlist_At(items, i), "progress") == 10;
        return count;
    };
    EXPECT_TRUE(Watching([&] { return replied == 7 && downloading() == 2; }, &most)) << Json_Text(Items());
    for (std::thread &t : senders)
        t.join();
    EXPECT_EQ(replied, 7);

    // Each removal of a running task frees its slot for a queued one, one after the other.
    for (int round = 0; round < 3; round++) {
        for (const std::string &name : every) {
            if (State(name) != kDownloading)
                continue;
            Json_Guard reply(Command("remove_download", Json_Number(Task(name), "cid"),
                                     R"("remove_way":0,"remove_by_type":0)"));
            EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
            break;
        }
        EXPECT_TRUE(Watching([&] { return downloading() == 2; }, &most)) << Json_Text(Items());
    }
    EXPECT_EQ(most, 2u) << "more extractors ran than there are slots";
    EXPECT_EQ(StopDaemon(pid_), 0);
    pid_ = 0;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// The extractor's own child, which ignores interrupts and holds the output: a removal (and a
// user's stop, after its longer grace) kills the whole group, so nothing of the run is left.
TEST_F(Ownership, AStopReachesTheExtractorsWholeGroup)
{
    std::string held = At("/grandchild.pid");
    WriteFile("/grandchild.pid", "");
    chmod(held.c_str(), 0666);   // the fake runs as the user
    Script("deaf", Fake_Extractor_Video_Doc("Deaf"),
           std::string(R"({"lines": [")") + kTenPercent + R"("], "hang": true, "ignore_interrupt": true, "grandchild": ")" +
               held + "\"}");
    Start();
    Json_Guard reply(RequestJson(R"({"cmd":"add_download","url":")" + Url("deaf") + R"(","format":"18"})"));
    ASSERT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    ASSERT_TRUE(Eventually([&] { return Json_Number(Task("deaf"), "progress") == 10; }));
    pid_t grandchild = (pid_t)atoi(ReadFile("/grandchild.pid").c_str());
    ASSERT_GT(grandchild, 0);
    ASSERT_TRUE(Running(grandchild));

    reply.reset(Command("remove_download", Json_Number(Task("deaf"), "cid"), R"("remove_way":0,"remove_by_type":0)"));
    EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
    // Orphaned when the extractor died, the extractor's child is this test's to reap (the
    // harness makes the test a subreaper).
    EXPECT_TRUE(Eventually(
        [&] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return Leftovers().empty() && !Running(grandchild);
        },
        10000))
        << ::testing::PrintToString(Leftovers());
}

// While an add waits for a lookup that never answers, and while a client trickles its request
// a byte at a time, every other command is answered (before the lookup's extractor ends); the
// trickling client is cut off without a reply; the add fails after 60 s with a clear error,
// its extractor ended and nothing queued.
TEST_F(Ownership, AHungLookupOrATricklingClientHoldsNoOtherCommand)
{
    Options(R"({"max_download_count": 0})");
    Script("queued", Fake_Extractor_Video_Doc("Queued"), "{}", false);
    Json_Guard hang(json_tokener_parse(R"({"json": {"id": "never"}, "sleep": 600})"));
    json_object *urls = nullptr;
    Jdict_Get_Dict(scenario_.get(), "urls", &urls);
    json_object_object_add(urls, Url("hung").c_str(), json_object_get(hang.get()));
    Write_Scenario();
    Start();
    Json_Guard reply(RequestJson(R"({"cmd":"add_playlist","url_list":[")" + Url("queued") + "\"]}"));
    ASSERT_TRUE(Succeeded(reply.get()));

    std::string add_reply;
    std::thread add([&] { add_reply = Request(R"({"cmd":"add_download","url":")" + Url("hung") + R"(","format":"18"})", true, 120000); });
    // This sandbox's extractor only: other tests on the machine look the same address up.
    auto lookup_running = [&] {
        for (const Proc_Entry &p : Proc_Scan())
            if (p.state != 'Z' && p.cmd.find(At("/")) != std::string::npos &&
                p.cmd.find(" -J " + Url("hung")) != std::string::npos)
                return true;
        return false;
    };
    ASSERT_TRUE(Eventually(lookup_running));

    // A client sending a byte every 150 ms for 6 s.
    std::atomic<int> sent{0};
    std::atomic<bool> answered{false};
    std::thread trickle([&] {
        Fd_Guard fd(Connect());
        if (fd.get() >= 0) {
            std::string request = R"({"cmd":"list_download","list_type":0,"start":0,"limit":0})";
            for (size_t i = 0; i < 40 && send(fd.get(), &request[i % request.size()], 1, MSG_NOSIGNAL) == 1; i++) {
                sent++;
                usleep(150000);
            }
            char buf[16];
            answered = recv(fd.get(), buf, sizeof buf, 0) > 0;
        }
    });
    ASSERT_TRUE(Eventually([&] { return sent.load() >= 3; }));

    for (const char *request : {R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})",
                                R"({"cmd":"get_general_option"})"}) {
        Json_Guard r(RequestJson(request));
        EXPECT_TRUE(Succeeded(r.get())) << request;
    }
    Json_Guard stopped(Command("stop_download", Json_Number(Task("queued"), "cid")));
    EXPECT_TRUE(Succeeded(stopped.get()));
    EXPECT_EQ(State("queued"), kStopped);
    EXPECT_TRUE(lookup_running()) << "the answers came only after the lookup";

    trickle.join();
    EXPECT_LT(sent.load(), 40) << "the trickling client was never cut off";
    EXPECT_FALSE(answered.load());

    add.join();
    Json_Guard failed(json_tokener_parse(add_reply.c_str()));
    EXPECT_EQ(Json_Member(failed.get(), "success"), "false") << add_reply;
    EXPECT_EQ(Json_Member(failed.get(), "error_code"), "5401");
    EXPECT_EQ(Json_As_Str(failed.get(), "error_msg"), "The extractor gave no answer about the address within 60 seconds");
    EXPECT_EQ(Task("hung"), nullptr);
    EXPECT_FALSE(lookup_running());
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
