// CGI requests: query and urlencoded POST parameters, strict integer and boolean values,
// and the web session looked up by "sid" in the login log.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/cgi.h"
#include "platform/login_log.h"
#include "tests/support/sandbox.h"

namespace {

const char *const kCgiVariables[] = {"QUERY_STRING", "REQUEST_METHOD", "CONTENT_TYPE", "CONTENT_LENGTH"};

class CgiTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        Clear();
    }
    void TearDown() override
    {
        Clear();
        SandboxTest::TearDown();
    }
    static void Clear()
    {
        for (const char *name : kCgiVariables)
            unsetenv(name);
        Cgi_Params_Reset();
    }
    static void Query(const std::string &query)
    {
        Clear();
        setenv("QUERY_STRING", query.c_str(), 1);
    }
    static std::string Param(const char *name)
    {
        const char *value = Cgi_Param_Str(name);
        return value ? value : "(absent)";
    }
};

// Puts a text on standard input for the life of the object.
class StdinFrom {
public:
    explicit StdinFrom(const std::string &text)
    {
        int fds[2];
        saved_ = dup(STDIN_FILENO);
        if (pipe(fds) != 0)
            return;
        if (write(fds[1], text.data(), text.size()) != (ssize_t)text.size())
            ADD_FAILURE() << "short write to the stdin pipe";
        close(fds[1]);
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
    }
    ~StdinFrom()
    {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }

private:
    int saved_ = -1;
};

TEST_F(CgiTest, QueryStringIsDecoded)
{
    Query("a=1&b=hello+world&c=%41%2fz&a=2&n%61me=x&flag&=empty&bad=%zz%4&pct=100%&sp=%20%2B");
    EXPECT_EQ(Param("a"), "1");
    EXPECT_EQ(Param("b"), "hello world");
    EXPECT_EQ(Param("c"), "A/z");
    EXPECT_EQ(Param("name"), "x");
    EXPECT_EQ(Param("n%61me"), "(absent)");
    EXPECT_EQ(Param("flag"), "");
    EXPECT_EQ(Param("bad"), "%zz%4");
    EXPECT_EQ(Param("pct"), "100%");
    EXPECT_EQ(Param("sp"), " +");
    EXPECT_EQ(Param("missing"), "(absent)");
}

TEST_F(CgiTest, ParsedOncePerProcessUntilReset)
{
    Query("a=1");
    EXPECT_EQ(Param("a"), "1");
    setenv("QUERY_STRING", "a=2", 1);
    EXPECT_EQ(Param("a"), "1");
    Cgi_Params_Reset();
    EXPECT_EQ(Param("a"), "2");
}

TEST_F(CgiTest, PostBodyIsReadAndQueryWins)
{
    std::string body = "a=body&x=y+z&list=%5B1%5D";
    StdinFrom in(body);
    Query("a=query");
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", "application/x-www-form-urlencoded; charset=UTF-8", 1);
    setenv("CONTENT_LENGTH", std::to_string(body.size()).c_str(), 1);
    EXPECT_EQ(Param("a"), "query");
    EXPECT_EQ(Param("x"), "y z");
    EXPECT_EQ(Param("list"), "[1]");
}

TEST_F(CgiTest, PostBodyStopsAtContentLength)
{
    StdinFrom in("x=12345&y=2");
    setenv("REQUEST_METHOD", "POST", 1);
    setenv("CONTENT_TYPE", "application/x-www-form-urlencoded", 1);
    setenv("CONTENT_LENGTH", "7", 1);
    EXPECT_EQ(Param("x"), "12345");
    EXPECT_EQ(Param("y"), "(absent)");
}

TEST_F(CgiTest, BodyIgnoredUnlessUrlencodedPost)
{
    struct Case {
        const char *method, *type;
    } cases[] = {
        {"GET", "application/x-www-form-urlencoded"},
        {"POST", "multipart/form-data; boundary=x"},
        {"POST", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + (c.type ? c.type : "(no type)"));
        StdinFrom in("x=1");
        Clear();
        setenv("REQUEST_METHOD", c.method, 1);
        if (c.type)
            setenv("CONTENT_TYPE", c.type, 1);
        setenv("CONTENT_LENGTH", "3", 1);
        EXPECT_EQ(Param("x"), "(absent)");
    }
}

TEST_F(CgiTest, IntegerParameters)
{
    struct Case {
        const char *encoded;   // as it appears in the query
        bool ok;
        int32_t value;
    } cases[] = {
        {"12", true, 12},
        {"-7", true, -7},
        {"%2B3", true, 3},
        {"0", true, 0},
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999999", false, 0},
        {"12a", false, 0},
        {"", false, 0},
        {"+1", false, 0},   // decodes to " 1"
        {"1%20", false, 0},
        {"1.0", false, 0},
        {"-", false, 0},
        {"0x10", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.encoded);
        Query(std::string("n=") + c.encoded);
        int32_t value = 0;
        int rc = Cgi_Param_Int("n", &value);
        if (c.ok) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_LT(rc, 0);
        }
    }
    Query("");
    int32_t value = 0;
    EXPECT_LT(Cgi_Param_Int("n", &value), 0);
}

TEST_F(CgiTest, BooleanParameters)
{
    struct Case {
        const char *text;
        bool ok, value;
    } cases[] = {
        {"true", true, true},   {"TRUE", true, true},  {"False", true, false}, {"1", true, true},
        {"0", true, false},     {"yes", false, false}, {"2", false, false},    {"", false, false},
        {"truex", false, false}, {"01", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Query(std::string("b=") + c.text);
        bool value = !c.value;
        int rc = Cgi_Param_Bool("b", &value);
        if (c.ok) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(value, c.value);
        } else {
            EXPECT_LT(rc, 0);
        }
    }
}

class CgiSessionTest : public CgiTest {
protected:
    void SetUp() override
    {
        CgiTest::SetUp();
        WriteFile("/var/run/login.log",
                  "a1b2c3 alice 192.168.1.20 1700000000\n"
                  "zz9 bob deadbeef 1700000100\n" +
                  std::string(256, 'q') + "evil mallory 10.0.0.9 1700000200\n"
                  "d4e5f6 carol 192.168.1.21 1700000300\n");
    }
};

TEST_F(CgiSessionTest, LiveSessionGivesItsUser)
{
    struct Case {
        const char *sid, *user;
    } cases[] = {{"a1b2c3", "alice"}, {"d4e5f6", "carol"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sid);
        Query(std::string("sid=") + c.sid);
        EXPECT_EQ(Cgi_Session_Revive(0), 0);
        ASSERT_NE(Cgi_Session_User(), nullptr);
        EXPECT_STREQ(Cgi_Session_User(), c.user);
    }
}

TEST_F(CgiSessionTest, UnknownSessionsAreRefused)
{
    const char *queries[] = {
        "sid=unknown",
        "sid=deadbeef",    // only a later word of a record
        "sid=alice",       // a user name, not a session id
        "sid=a1b2",        // a prefix of a session id
        "sid=evil",        // inside an over-long line, not at a record start
        "sid=",
        "other=a1b2c3",
        "",
    };
    for (const char *query : queries) {
        SCOPED_TRACE(query);
        Query(query);
        EXPECT_LT(Cgi_Session_Revive(0), 0);
        EXPECT_EQ(Cgi_Session_User(), nullptr);
    }
}

TEST_F(CgiSessionTest, MissingLoginLogRefusesEverySession)
{
    unlink(At("/var/run/login.log").c_str());
    Query("sid=a1b2c3");
    EXPECT_LT(Cgi_Session_Revive(0), 0);
    EXPECT_EQ(Cgi_Session_User(), nullptr);
}

class LoginLogTest : public SandboxTest {};

TEST_F(LoginLogTest, AttachToMissingFileFails)
{
    LoginLog log;
    EXPECT_LT(log.Attach(At("/var/run/login.log").c_str(), 0, 256), 0);
    EXPECT_FALSE(log.Has_Entry("a1b2c3"));
    EXPECT_EQ(log.User(), "");
}

TEST_F(LoginLogTest, FindsRecordsByTheirFirstWord)
{
    WriteFile("/var/run/login.log", "s1 alice 10.0.0.1 1\ns2 bob 10.0.0.2 2");   // no final newline
    LoginLog log;
    ASSERT_EQ(log.Attach(At("/var/run/login.log").c_str(), 0, 256), 0);
    EXPECT_TRUE(log.Has_Entry("s2"));
    EXPECT_EQ(log.User(), "bob");
    EXPECT_EQ(log.Word(2), "10.0.0.2");
    EXPECT_EQ(log.Word(3), "2");
    EXPECT_EQ(log.Word(4), "");
    EXPECT_FALSE(log.Has_Entry("bob"));
    EXPECT_EQ(log.User(), "");
    EXPECT_FALSE(log.Has_Entry(""));
}

}  // namespace
