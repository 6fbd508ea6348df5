// Lookups fetchweb gives up on: check_url, get_format and list_playlist at their 25 s limit end
// their extractor there and then, and a fetchweb ended or killed mid-lookup takes its
// extractor with it. Checked in the process table and the shared cache.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <thread>

#include "lib/extractor.h"
#include "platform/process.h"
#include "tests/integration/fault_fixture.h"
#include "tests/support/cgi_harness.h"

namespace {

using namespace fault;

const char kVideo[] = R"({"_type": "video", "id": "v", "title": "Late",
    "formats": [{"format_id": "18", "ext": "mp4", "width": 640, "height": 360}]})";

class AbandonedLookups : public FaultBase<CgiTest> {
protected:
    void SetUp() override
    {
        FaultBase<CgiTest>::SetUp();
        FakeDaemon("");   // nothing is forwarded: no real daemon needed
    }
    void Answer(const std::string &url, const std::string &document, double sleep_seconds)
    {
        Json_Guard doc(json_tokener_parse(document.c_str()));
        ASSERT_TRUE(doc.get()) << document;
        Fake_Extractor_Answer(root_, url, doc.get(), sleep_seconds);
    }
    // Live processes of this root whose command line holds `text` (a lookup's extractor names
    // the root's script and its address), one line each. An ended extractor that this test
    // process adopted as sub-reaper stays a zombie here and is not listed.
    std::string Running(const std::string &text = "")
    {
        std::string lines;
        for (const Proc_Entry &p : Proc_Scan())
            if (p.state != 'Z' && p.pid != getpid() && p.cmd.find(root_) != std::string::npos &&
                p.cmd.find(text) != std::string::npos)
                lines += std::to_string(p.pid) + " " + p.cmd.substr(0, 200) + "\n";
        return lines;
    }
};

// The extractor would answer after 40 s: at the 25 s limit each action replies as before, and
// its extractor is ended then, so none is left once fetchweb has exited and no late answer
// reaches the shared cache.
TEST_F(AbandonedLookups, TimedOutLookupsEndTheirExtractor)
{
    const double kLate = 40;
    const std::string checked = Url("check"), formats = Url("formats"), list = Url("list"), entry = Url("entry");
    Answer(checked, kVideo, kLate);
    Answer(formats, kVideo, kLate);
    Answer(list, R"({"_type": "playlist", "title": "L", "entries": [{"url": ")" + entry + R"("}]})", 0);
    Answer(entry, kVideo, kLate);

    struct Case {
        std::string query;
        std::string late;   // the address whose lookup is too slow
    } cases[] = {
        {"act=check_url&url=" + Cgi_Encode(checked), checked},
        {"act=get_format&url=" + Cgi_Encode(formats), formats},
        {"act=list_playlist&url=" + Cgi_Encode(list), entry},
    };
    // Side by side: one 25 s wait for all three.
    std::vector<Cgi_Result> results(3);
    std::vector<std::thread> runs;
    for (int i = 0; i < 3; i++)
        runs.emplace_back([this, &results, &cases, i] { results[i] = RunAs(cases[i].query); });
    for (std::thread &run : runs)
        run.join();

    Json_Guard timed_out(json_tokener_parse(results[0].body.c_str()));
    EXPECT_EQ(Json_Number(timed_out.get(), "error_code"), 5601) << results[0].body;
    EXPECT_EQ(Json_As_Str(timed_out.get(), "error_msg"), "Time Out!") << results[0].body;
    // get_format falls back to the one "Best" entry; list_playlist lists what it has: nothing.
    Json_Guard fallback(json_tokener_parse(results[1].body.c_str()));
    json_object *listed = nullptr;
    ASSERT_EQ(Jdict_Get_List(fallback.get(), "formats", &listed), 0) << results[1].body;
    ASSERT_EQ(Jlist_Length(listed), 1) << results[1].body;
    EXPECT_EQ(Json_As_Str(Jlist_At(listed, 0), "format"), "bestvideo+bestaudio") << results[1].body;
    Json_Guard playlist(json_tokener_parse(results[2].body.c_str()));
    EXPECT_EQ(Json_Number(playlist.get(), "total"), 0) << results[2].body;

    // Ended with SIGKILL as fetchweb gives up: gone (or a zombie) within moments, not waited for.
    EXPECT_TRUE(Eventually([&] { return Running().empty(); }, 5000)) << Running();
    for (const Case &c : cases) {
        Json_Guard cached(Get_JsonInfo_From_Cache(c.late.c_str(), true));
        EXPECT_EQ(cached.get(), nullptr) << c.query;
    }
}

// A fetchweb that the web server ends mid-lookup (SIGTERM, as lighttpd does when the browser
// goes away) or kills outright takes its extractor with it: the child's parent-death signal.
TEST_F(AbandonedLookups, EndedFetchwebTakesItsExtractorWithIt)
{
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(strsignal(sig));
        const std::string url = Url("hangs-" + std::to_string(sig));
        Answer(url, kVideo, 300);
        pid_t web = StartAs("act=check_url&url=" + Cgi_Encode(url));
        ASSERT_GT(web, 0);
        EXPECT_TRUE(Eventually([&] { return !Running(url).empty(); })) << "the lookup's extractor never ran";
        ASSERT_EQ(kill(web, sig), 0);
        int status = 0;
        ASSERT_EQ(Process_Wait(web, &status), 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(Eventually([&] { return Running().empty(); }, 10000)) << Running();
    }
}

}  // namespace
