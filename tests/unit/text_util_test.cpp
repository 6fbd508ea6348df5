// Text utilities: query parameters and the last path name of video addresses
// (Get_Para_From_Url, VD_Url_Last_Name) and file-name cleaning of titles (Revise_Video_Title).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/title.h"
#include "lib/url_param.h"

namespace {

struct ParamCase {
    const char *name;
    const char *address;
    int rc;
    const char *value;   // expected value; "unchanged" when rc is -1
};

TEST(GetParaFromUrl, Table)
{
    const ParamCase cases[] = {
        {"list", "https://www.youtube.com/watch?v=abc&list=PL1", 0, "PL1"},
        {"v", "https://www.youtube.com/watch?v=abc&list=PL1", 0, "abc"},
        {"list", "/watch?list=PL1", 0, "PL1"},
        // Empty value, no query, no "=".
        {"list", "/watch?v=abc&list=", -1, "unchanged"},
        {"list", "/watch", -1, "unchanged"},
        {"list", "/watch?list", -1, "unchanged"},
        {"list", "/watch?", -1, "unchanged"},
        // The name must match exactly.
        {"List", "/watch?list=PL1", -1, "unchanged"},
        {"lis", "/watch?list=PL1", -1, "unchanged"},
        {"list", "/watch?lis=PL1", -1, "unchanged"},
        {"list", "/watch?xlist=PL1&listx=PL2", -1, "unchanged"},
        // Empty pieces are skipped; the first non-empty occurrence wins.
        {"v", "/watch?&&v=x", 0, "x"},
        {"v", "/watch?v=x&&", 0, "x"},
        {"list", "/watch?list=&list=PL2&list=PL3", 0, "PL2"},
        {"list", "/watch?list=PL2&list=PL3", 0, "PL2"},
        // Split at the first "="; no percent-decoding.
        {"q", "/search?q=a=b", 0, "a=b"},
        {"list", "/watch?list=PL%201+x", 0, "PL%201+x"},
        // Only the first "?" opens the query.
        {"b", "/p?a=1?b=2", -1, "unchanged"},
    };
    for (const ParamCase &c : cases) {
        SCOPED_TRACE(std::string(c.name) + " in " + c.address);
        std::string value = "unchanged";
        EXPECT_EQ(Get_Para_From_Url(c.name, value, c.address), c.rc);
        EXPECT_EQ(value, c.value);
    }
}

TEST(GetParaFromUrl, OnlyTheFirst1023CharactersCount)
{
    const std::string head = "/watch?pad=";
    auto padded_to = [&](size_t length) { return head + std::string(length - head.size(), 'x'); };

    // "&list=AB" ends exactly at character 1023: the rest of the value is cut off.
    std::string address = padded_to(1023 - 8) + "&list=AB" + "CD&v=z";
    std::string value = "unchanged";
    EXPECT_EQ(Get_Para_From_Url("list", value, address), 0);
    EXPECT_EQ(value, "AB");
    // A parameter wholly past the limit is not seen.
    value = "unchanged";
    EXPECT_EQ(Get_Para_From_Url("v", value, address), -1);
    EXPECT_EQ(value, "unchanged");
    // Nor is one whose "=" is the last character considered.
    EXPECT_EQ(Get_Para_From_Url("list", value, padded_to(1023 - 6) + "&list=AB"), -1);
    EXPECT_EQ(value, "unchanged");
    // Nor a query that opens past the limit.
    EXPECT_EQ(Get_Para_From_Url("list", value, std::string(1023, 'w') + "?list=AB"), -1);
    EXPECT_EQ(value, "unchanged");
}

// What a task is called until it has a title: the last name of its address's path, never the
// query or the extractor's own fragment.
TEST(UrlLastName, Table)
{
    const std::pair<const char *, const char *> cases[] = {
        {"http://127.0.0.1:9/feed/e01.mp4", "e01.mp4"},
        {"http://127.0.0.1:9/e01.mp4#__youtubedl_smuggle=%7B%22force_videoid%22%3A+%22e01%22%7D", "e01.mp4"},
        {"https://example.com/a/b/?x=1/2", "b"},
        {"https://example.com/Ep%2003.mp4", "Ep%2003.mp4"},
        {"https://example.com/", "example.com"},
        {"https://example.com", "example.com"},
        {"/local/file.webm", "file.webm"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VD_Url_Last_Name(c.first), c.second) << c.first;
}

TEST(ReviseVideoTitle, ReplacesCharactersThatCannotStandInFileNames)
{
    struct Case {
        const char *in;
        const char *out;
    };
    const Case cases[] = {
        {"a/b:c?", "a_b_c_"},
        {"\\/:*?\"<>|\r\n", "___________"},
        {"x\\y*z<w>v|u\"t\r\ns", "x_y_z_w_v_u_t__s"},
        {"D\xC3\xA9j\xC3\xA0 vu - part 1.mp4", "D\xC3\xA9j\xC3\xA0 vu - part 1.mp4"},
        // Control bytes an extractor's title may hold never reach a file name.
        {"a\x01" "b\tc\x1b[31md\x7f", "a_b_c_[31md_"},
        {"", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char buffer[64];
        strcpy(buffer, c.in);
        EXPECT_EQ(Revise_Video_Title(buffer, sizeof buffer), 0);
        EXPECT_STREQ(buffer, c.out);
    }
}

TEST(ReviseVideoTitle, RejectsMissingTextOrCapacity)
{
    char buffer[] = "a/b";
    EXPECT_EQ(Revise_Video_Title(nullptr, 16), -1);
    EXPECT_EQ(Revise_Video_Title(buffer, 0), -1);
    EXPECT_EQ(Revise_Video_Title(buffer, -1), -1);
    EXPECT_STREQ(buffer, "a/b");
}

}  // namespace
