// Hostile extractors: one that hangs without output, one that prints megabytes of garbage and
// invalid UTF-8, one that dies mid-download. The daemon answers throughout and leaves no child.
#include <gtest/gtest.h>

#include "tests/integration/fault_fixture.h"

namespace {

using namespace fault;

const char kTenPercent[] = "[download]  10.0% of    1.00MiB at    1.00MiB/s ETA 00:01";

class HostileExtractor : public FaultTest {};

TEST_F(HostileExtractor, DaemonAnswersStopWorksAndNoChildIsLeft)
{
    struct Case {
        const char *name;
        std::string entry;   // the fake's entry for the address: its lookup and download run
        bool ends_alone;     // the run ends by itself, failed (else it is stopped)
        int progress;        // listed once the run has said it
    } cases[] = {
        {"silent", R"({"download": {"hang": true}})", false, 0},
        // Ignores the interrupt: removed, whose quick stop has it killed after two seconds (a
        // user's stop gives it ten, and answers after two).
        {"deaf", R"({"download": {"hang": true, "ignore_interrupt": true}})", false, 0},
        // 8 MiB of random bytes, then a progress line the daemon must still read.
        {"garbage", std::string(R"({"download": {"garbage": 8388608, "lines": [")") + kTenPercent + R"("], "hang": true}})",
         false, 10},
        {"dies",
         std::string(R"({"download": {"outputs": [{"ext": "mp4.part", "content": "half"}], "lines": [")") + kTenPercent +
             R"("], "die": 9}})",
         true, 0},
        // A lookup that prints garbage instead of a document: no title, the task fails.
        {"garbage-lookup", R"({"garbage": 4194304})", true, 0},
    };
    Options(R"({"max_download_count": 10})");
    json_object *urls = nullptr;
    Jdict_Get_Dict(scenario_.get(), "urls", &urls);
    for (const Case &c : cases) {
        json_object *entry = json_tokener_parse(c.entry.c_str());
        ASSERT_NE(entry, nullptr) << c.entry;
        if (!json_object_object_get_ex(entry, "garbage", nullptr))
            json_object_object_add(entry, "json",
                                   json_tokener_parse(Fake_Extractor_Video_Doc(std::string("Hostile ") + c.name).c_str()));
        json_object_object_add(urls, Url(c.name).c_str(), entry);
    }
    Write_Scenario();
    Start();
    for (const Case &c : cases) {
        Json_Guard reply(RequestJson(R"({"cmd":"add_download","url":")" + Url(c.name) + R"(","format":"18"})"));
        ASSERT_TRUE(Succeeded(reply.get())) << c.name << ": " << Json_Text(reply.get());
    }

    // Every extractor is running (or has died), the garbage read through; the daemon lists
    // all the while.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Eventually([&] {
            json_object *t = Task(c.name);
            return c.ends_alone ? Json_Number(t, "state") == kFailed
                                : Json_Number(t, "state") == kDownloading && Json_Number(t, "progress") == c.progress &&
                                      Downloads(c.name) == 1;
        })) << Json_Text(Items());
    }

    for (const Case &c : cases) {
        if (c.ends_alone)
            continue;
        SCOPED_TRACE(c.name);
        bool deaf = std::string(c.name) == "deaf";
        int64_t cid = Json_Number(Task(c.name), "cid");
        Json_Guard reply(deaf ? Command("remove_download", cid, R"("remove_way":0,"remove_by_type":0)")
                              : Command("stop_download", cid));
        EXPECT_TRUE(Succeeded(reply.get())) << Json_Text(reply.get());
        if (!deaf) {
            EXPECT_NE(State(c.name), kDownloading);
        }
    }
    EXPECT_TRUE(Eventually([&] { return Leftovers().empty(); }, 5000)) << ::testing::PrintToString(Leftovers());

    // The daemon goes on: a listing, and a clean stop.
    EXPECT_NE(Items(), nullptr);
    EXPECT_EQ(StopDaemon(pid_), 0);
    pid_ = 0;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

}  // namespace
