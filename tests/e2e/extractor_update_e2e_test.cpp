// The self-update of today's extractor (the zip application staged as util/youtube-dl), with
// no internet: a configuration file beside it (util/yt-dlp.conf, which the extractor reads by
// itself) sends its requests to a proxy on 127.0.0.1 that refuses them or never answers.
// Either way the attempt ends (a silent one at the time limit), nothing but 127.0.0.1 is
// contacted, and the installed extractor is left byte for byte as it was and still runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/extractor.h"
#include "lib/extractor_update.h"
#include "platform/guards.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/process_pipe.h"
#include "tests/support/eventually.h"
#include "tests/support/loopback.h"
#include "tests/support/processes.h"
#include "tests/support/real_tools.h"
#include "tests/support/sandbox.h"

namespace {

const char kInstalled[] = "/usr/local/AppYard/morvane/util/youtube-dl";

class ExtractorUpdate : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        if (Real_Tools_Extractor() == "/usr/bin/yt-dlp")
            GTEST_SKIP() << "the update is tried on the zip application only: Debian's package asks the "
                            "extractor project's servers before it refuses, and reads no configuration in util/";
        if (!Real_Tools_Install(root_))
            return;
        before_ = ReadFile(kInstalled);
        version_ = Version();
        ASSERT_FALSE(version_.empty());
    }
    // The extractor's own configuration beside it: its proxy, and optionally its socket
    // time-out (its default is 20 s).
    void Proxy(int port, int socket_timeout = 0)
    {
        WriteFile("/usr/local/AppYard/morvane/util/yt-dlp.conf",
                  "--proxy http://127.0.0.1:" + std::to_string(port) + "/\n" +
                      (socket_timeout > 0 ? "--socket-timeout " + std::to_string(socket_timeout) + "\n" : ""));
    }
    // What the installed extractor answers to "--version", run as the system runs it.
    std::string Version()
    {
        std::string python = VD_Path_Python(), script = VD_Path_Youtube_DL();
        char *argv[] = {(char *)"python", &script[0], (char *)"--version", nullptr};
        int fd = -1;
        int32_t pid = 0;
        if (VD_Popen(python.c_str(), argv, &fd, &pid) != 0)
            return "";
        Fd_Guard out(fd);
        std::string text = Sandbox_Read_Fd(out.get());
        int status = 0;
        Process_Wait(pid, &status);
        return Process_Exit_Code(status) == 0 ? text : "";
    }
    // The update's private copies left in util/, and the processes still running from the root.
    std::vector<std::string> Leftovers() const
    {
        std::vector<std::string> left;
        glob_t g;
        if (glob(At("/usr/local/AppYard/morvane/util/.youtube-dl.update.*").c_str(), 0, nullptr, &g) == 0)
            left.assign(g.gl_pathv, g.gl_pathv + g.gl_pathc);
        globfree(&g);
        for (const Proc_Entry &p : Proc_Scan())
            if (p.cmd.find(At("/usr/local/AppYard/morvane/util")) != std::string::npos)
                left.push_back("process " + std::to_string(p.pid));
        return left;
    }
    // Polls until nothing is left or the time runs out; what is left.
    std::vector<std::string> LeftoversAfterAWhile() const
    {
        std::vector<std::string> left;
        Eventually([&] {
            left = Leftovers();
            return left.empty();
        }, 60000, 100);
        return left;
    }
    std::string before_, version_;
};

TEST_F(ExtractorUpdate, WithoutInternetTheExtractorStaysAsItWasAndRuns)
{
    Loopback_Closed_Port refusing;
    Loopback_Silent_Port silent_a, silent_b;
    ASSERT_GT(silent_a.port(), 0);
    ASSERT_GT(silent_b.port(), 0);
    const struct Case {
        const char *name;
        int port;
        int socket_timeout;   // the extractor's own; 0: its default
        int limit_ms;
        int rc;               // 0: the run ended by itself; -110: stopped at the limit
    } cases[] = {
        {"proxy refuses", refusing.port(), 0, 120000, 0},
        // The extractor gives up on its own after a second of silence.
        {"proxy never answers, the extractor's time-out", silent_a.port(), 1, 120000, 0},
        // Its own 20 s are longer than the limit: the limit ends it (before or after it
        // connected, as the machine's load has it).
        {"proxy never answers, the limit", silent_b.port(), 0, 3000, -110},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Proxy(c.port, c.socket_timeout);
        bool replaced = true;
        EXPECT_EQ(VD_Extractor_Update(c.limit_ms, &replaced), c.rc);
        EXPECT_FALSE(replaced);
        EXPECT_TRUE(ReadFile(kInstalled) == before_) << "the installed extractor changed";
        EXPECT_EQ(Version(), version_);
        EXPECT_EQ(Leftovers(), std::vector<std::string>{});
    }
    // The silent proxy was asked for the extractor project's release information: the attempt
    // got as far as the network, and went nowhere else.
    EXPECT_NE(silent_a.Received().find("CONNECT api.github.com:443"), std::string::npos);
}

// The daily check itself: a detached update that cannot reach the internet ends, writes the
// stamp, and leaves the extractor as it was.
TEST_F(ExtractorUpdate, DailyCheckWithoutInternetEndsWithTheStamp)
{
    Loopback_Closed_Port refusing;
    Proxy(refusing.port());
    ASSERT_FALSE(Exists("/var/run/yt_check_date"));
    Sandbox_Install_Daemon(root_);
    // In a child, whose per-process clock has not looked yet.
    fflush(stdout);
    pid_t child = fork();
    if (child == 0)
        _exit(Try_Update_Youtube() == 1 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(Process_Exit_Code(status), 0) << "no update was started";
    EXPECT_TRUE(Eventually([&] { return Exists("/var/run/yt_check_date"); }, 120000, 100));
    EXPECT_EQ(LeftoversAfterAWhile(), std::vector<std::string>{});
    EXPECT_TRUE(ReadFile(kInstalled) == before_) << "the installed extractor changed";
    EXPECT_EQ(Version(), version_);
}

}  // namespace
