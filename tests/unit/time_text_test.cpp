// Time texts: StringToTime, TimeToString and VD_Date_Parse read and write UTC whatever the
// process's time zone; every test runs under several TZ values.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "lib/time_text.h"

namespace {

// Every TZ setting of the fixture must map the texts of this instant to the same number, since the
// functions under test are expected to ignore the local zone.
const int64_t kMarch1 = 1709296496;   // 2024-03-01 12:34:56 UTC

// Each parameter is a TZ value put in place before a test and undone after it, so one process runs
// every test under each listed zone in turn.
class TimeTextTest : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        const char *old = getenv("TZ");
        had_tz_ = old != nullptr;
        if (had_tz_)
            old_tz_ = old;
        // The overwrite flag 1 replaces any inherited TZ, and tzset makes the C library reread it;
        // without that call local-time conversions could still use the zone it read earlier.
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override
    {
        // had_tz_ tells an unset TZ apart from a set one, so the process ends with exactly the
        // environment it started with rather than a TZ left set to the last parameter.
        if (had_tz_)
            setenv("TZ", old_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    bool had_tz_ = false;
    std::string old_tz_;
};

TEST_P(TimeTextTest, StringToTimeReadsFieldsAsUtcAndIgnoresTheRest)
{
    const char *texts[] = {
        "2024-03-01T12:34:56Z",
        "2024-03-01T12:34:56.123Z",
        "2024-03-01T12:34:56+0200",
        "2024-03-01T12:34:56-0500",
        "2024-03-01T12:34:56+0000",
    };
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        // Each text gives kMarch1, so the "+0200" and "-0500" offsets and the ".123" fraction
        // change nothing: only the date and clock fields count, taken as UTC.
        EXPECT_EQ(StringToTime(text), kMarch1);
    }
    // A null text yields 0 rather than failing.
    EXPECT_EQ(StringToTime(nullptr), 0);
}

TEST_P(TimeTextTest, TimeToStringWritesUtcWithZeroOffset)
{
    EXPECT_STREQ(TimeToString(0), "1970-01-01T00:00:00+0000");
    EXPECT_STREQ(TimeToString(kMarch1), "2024-03-01T12:34:56+0000");
    // A summer date: no daylight-saving hour may creep in.
    EXPECT_STREQ(TimeToString(1720000000), "2024-07-03T09:46:40+0000");
}

TEST_P(TimeTextTest, RoundTrip)
{
    // -86400 covers an instant before 1970 and 2147483647 the largest value a signed 32-bit time_t
    // can hold.
    for (int64_t epoch : {int64_t{0}, int64_t{-86400}, kMarch1, int64_t{1720000000}, int64_t{2147483647}}) {
        SCOPED_TRACE(epoch);
        EXPECT_EQ(StringToTime(TimeToString(epoch)), epoch);
    }
}

TEST_P(TimeTextTest, EachThreadHasItsOwnBuffer)
{
    // mine is read only after the other thread has written its own text; a buffer shared between
    // threads would then hold the March text instead of the 1970 one.
    const char *mine = TimeToString(0);
    const char *theirs = nullptr;
    std::string their_text;
    std::thread other([&] {
        theirs = TimeToString(kMarch1);
        their_text = theirs;
    });
    other.join();
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ(mine, "1970-01-01T00:00:00+0000");
    EXPECT_EQ(their_text, "2024-03-01T12:34:56+0000");
}

TEST_P(TimeTextTest, DateParse)
{
    struct Case {
        const char *text;
        int64_t expected;
    };
    const Case cases[] = {
        {"2024-03-01 12:34:56", kMarch1},
        {"2024-07-03 09:46:40", 1720000000},
        {"1970-01-01 00:00:00", 0},
        {"2024-03-01 12:34:56 trailing text", kMarch1},
        {"2024-03-01 12:34:56.999", kMarch1},
        {"2024-03-01", -1},
        {"2024-03-01 12:34", -1},
        {"", -1},
        {"yesterday", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(VD_Date_Parse(c.text), c.expected);
    }
    EXPECT_EQ(VD_Date_Parse(nullptr), -1);
}

// "IST-5:30" is a POSIX rule that needs no time zone database.
INSTANTIATE_TEST_SUITE_P(Zones, TimeTextTest,
                         ::testing::Values("UTC", "America/New_York", "Asia/Kolkata", "IST-5:30"),
                         [](const ::testing::TestParamInfo<const char *> &info) {
                             // Test names allow only letters, digits and underscores, so
                             // "America/New_York" becomes "America_New_York" and "IST-5:30"
                             // becomes "IST_5_30".
                             std::string name;
                             for (const char *p = info.param; *p; p++)
                                 name += isalnum((unsigned char)*p) ? *p : '_';
                             return name;
                         });

}  // namespace
