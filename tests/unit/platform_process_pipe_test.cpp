// Child pipes: the line reader, and both runner forms' wiring (input, merged or kept error
// stream), their one-variable environment and their refusals and start failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/guards.h"
#include "platform/process.h"
#include "platform/process_pipe.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/sandbox.h"

namespace {

// ---- ReadLine ---------------------------------------------------------------------------

struct Line_Case {
    const char *name;
    std::string input;
    int capacity;
    std::vector<std::pair<std::string, int>> lines;   // text and result, then EOF
};

TEST(ReadLine, SplitsAtEveryTerminatorAndCutsAtCapacity)
{
    const Line_Case cases[] = {
        {"carriage return and newline", "a\rb\n", 16, {{"a", 2}, {"b", 2}}},
        {"empty lines count one", "\n\r\n", 16, {{"", 1}, {"", 1}, {"", 1}}},
        {"empty stream", "", 16, {}},
        {"last line without terminator", "xy", 16, {{"xy", 3}}},
        {"NUL ends a line", std::string("a\0b\n", 4), 16, {{"a", 2}, {"b", 2}}},
        {"long line cut, rest next", "abcdefg\n", 4, {{"abc", 4}, {"def", 4}, {"g", 2}}},
        {"exact fit keeps its terminator", "abc\nd", 4, {{"abc", 4}, {"d", 2}}},
    };
    for (const Line_Case &c : cases) {
        SCOPED_TRACE(c.name);
        File_Guard f(tmpfile());
        ASSERT_NE(f.get(), nullptr);
        fwrite(c.input.data(), 1, c.input.size(), f.get());
        rewind(f.get());
        std::vector<char> buf((size_t)c.capacity + 1, '#');   // '#' past the capacity must stay
        for (const auto &line : c.lines) {
            EXPECT_EQ(ReadLine(buf.data(), c.capacity, f.get()), line.second);
            EXPECT_EQ(std::string(buf.data()), line.first);
        }
        EXPECT_EQ(ReadLine(buf.data(), c.capacity, f.get()), EOF);
        EXPECT_EQ(buf[(size_t)c.capacity], '#');
    }
}

// ---- VD_Popen ---------------------------------------------------------------------------

std::string ReadStream(FILE *f)
{
    std::string out;
    char line[256];
    int n;
    while ((n = ReadLine(line, sizeof line, f)) != EOF)
        out += std::string(line) + "|";
    return out;
}

int WaitExit(int32_t pid)
{
    int status = 0;
    return Process_Wait(pid, &status) == 0 ? Process_Exit_Code(status) : -1;
}

class PopenTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        Fake_Extractor_Install(root_);   // the interpreter link on the child PATH
    }
};

TEST_F(PopenTest, StreamFormFeedsStdinAndMergesStderrIntoOutput)
{
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)"read x; echo out:$x; echo err:$x >&2; exit 3", nullptr};
    FILE *to = nullptr, *from = nullptr;
    int32_t pid = -1;
    ASSERT_EQ(VD_Popen("/bin/sh", argv, &to, &from, &pid), 0);
    File_Guard to_guard(to), from_guard(from);
    ASSERT_NE(to, nullptr);
    ASSERT_NE(from, nullptr);
    fputs("hi\n", to);
    fclose(to_guard.release());
    EXPECT_EQ(ReadStream(from), "out:hi|err:hi|");
    EXPECT_EQ(WaitExit(pid), 3);
}

TEST_F(PopenTest, DescriptorFormLeavesStderrWithTheCaller)
{
    char *argv[] = {(char *)"sh", (char *)"-c", (char *)"echo out; echo err >&2", nullptr};
    std::string err_path = At("/stderr.txt");
    Fd_Guard saved(dup(2));
    Fd_Guard err_file(open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_GE(err_file.get(), 0);
    dup2(err_file.get(), 2);
    int fd = -1;
    int32_t pid = -1;
    int rc = VD_Popen("/bin/sh", argv, &fd, &pid);
    std::string out = rc == 0 ? Sandbox_Read_Fd(fd) : "";
    int code = rc == 0 ? WaitExit(pid) : -1;
    dup2(saved.get(), 2);
    ASSERT_EQ(rc, 0);
    close(fd);
    EXPECT_EQ(out, "out\n");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(ReadFile("/stderr.txt"), "err\n");
}

TEST_F(PopenTest, ChildEnvironmentIsOnlyThePathOfBothForms)
{
    char *argv[] = {(char *)"env", nullptr};
    std::string expected = "PATH=" + root_ + "/usr/local/bin/";

    FILE *from = nullptr;
    int32_t pid = -1;
    ASSERT_EQ(VD_Popen("/usr/bin/env", argv, nullptr, &from, &pid), 0);
    File_Guard from_guard(from);
    EXPECT_EQ(ReadStream(from), expected + "|");
    EXPECT_EQ(WaitExit(pid), 0);

    int fd = -1;
    ASSERT_EQ(VD_Popen("/usr/bin/env", argv, &fd, &pid), 0);
    Fd_Guard fd_guard(fd);
    EXPECT_EQ(Sandbox_Read_Fd(fd), expected + "\n");
    EXPECT_EQ(WaitExit(pid), 0);
}

TEST_F(PopenTest, RefusesMissingArgumentsAndReportsStartFailures)
{
    char *argv[] = {(char *)"env", nullptr};
    FILE *from = nullptr;
    int fd = -1;
    int32_t pid = -1;
    EXPECT_EQ(VD_Popen("/usr/bin/env", nullptr, nullptr, &from, &pid), -1);
    EXPECT_EQ(VD_Popen("/usr/bin/env", argv, nullptr, &from, nullptr), -1);
    EXPECT_EQ(VD_Popen("/usr/bin/env", argv, nullptr, &pid), -1);
    EXPECT_EQ(VD_Popen("/usr/bin/env", nullptr, &fd, &pid), -1);
    // "env" lives in /usr/bin, which is not on the child's PATH: the search must fail.
    EXPECT_LT(VD_Popen("env", argv, nullptr, &from, &pid), 0);
    EXPECT_EQ(from, nullptr);
    EXPECT_LT(VD_Popen("env", argv, &fd, &pid), 0);
    // The interpreter link is on that PATH and is found by name.
    char *py[] = {(char *)"python", (char *)"-c", (char *)"print('found')", nullptr};
    ASSERT_EQ(VD_Popen("python", py, &fd, &pid), 0);
    Fd_Guard fd_guard(fd);
    EXPECT_EQ(Sandbox_Read_Fd(fd), "found\n");
    EXPECT_EQ(WaitExit(pid), 0);
}

}  // namespace
