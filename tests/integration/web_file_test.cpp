// get_file as a web server runs it: the finished file of one of the user's tasks, whole or in
// ranges, inline or as an attachment; and every refusal, as a JSON error with an HTTP status,
// for paths and links that lead out of the user's shares, another user's task, a removed file.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "platform/guards.h"
#include "platform/json_value.h"
#include "tests/support/cgi_harness.h"

namespace {

const int32_t kNobody = 65534;

class WebFile : public CgiTest {
protected:
    void SetUp() override
    {
        CgiTest::SetUp();
        for (int i = 0; i < 600000; i++)
            clip_ += (char)('a' + (i * 7 + i / 1000) % 26);   // crosses the copy's chunks
        Own("/volume1/Download", 0777);
        Put("/volume1/Download/clip.mp4", clip_, kNobody, 0644);
        MakeDir("/volume1/Private", 0700);   // root's share
        Put("/volume1/Private/secret.mp4", "root's secret", 0, 0644);
        MakeDir("/volume1/Alice", 0700);      // another user's share
        Own("/volume1/Alice", 0700, 1);
        Put("/volume1/Alice/alice.mp4", "alice's video", 1, 0644);
        MakeDir("/volume1/Videos", 0755);     // a share the user may read, not write
        Put("/volume1/Videos/shared.mp4", "shared video", 0, 0644);
        Put("/volume1/Download/root-only.mp4", "root only", 0, 0600);
        Put("/volume1/.@tmp/morvane/hidden.mp4", "hidden", kNobody, 0644);
        MakeDir("/volume1/Download/folder.mp4", 0755);
        mkfifo(At("/volume1/Download/pipe.mp4").c_str(), 0666);
        Link("/volume1/Download/to-passwd.mp4", "/etc/passwd");
        Link("/volume1/Download/to-secret.mp4", At("/volume1/Private/secret.mp4"));
        Link("/volume1/Download/to-alice.mp4", At("/volume1/Alice/alice.mp4"));
        Link("/volume1/Download/to-hidden.mp4", "../.@tmp/morvane/hidden.mp4");
        Link("/volume1/Download/to-shared.mp4", At("/volume1/Videos/shared.mp4"));
        Link("/volume1/Download/to-root", "/");
    }
    void Put(const std::string &rooted, const std::string &text, uid_t owner, mode_t mode)
    {
        WriteFile(rooted, text);
        Own(rooted, mode, owner);
    }
    void Own(const std::string &rooted, mode_t mode, uid_t owner = 0)
    {
        ASSERT_EQ(chown(At(rooted).c_str(), owner, owner), 0) << rooted;
        ASSERT_EQ(chmod(At(rooted).c_str(), mode), 0) << rooted;
    }
    void Link(const std::string &rooted, const std::string &target)
    {
        ASSERT_EQ(symlink(target.c_str(), At(rooted).c_str()), 0) << rooted;
    }
    // The user's daemon answers every request with these finished tasks: {cid, video_path, exists}.
    void Tasks(const std::vector<std::tuple<int, std::string, bool>> &tasks)
    {
        Json_Guard reply(json_object_new_object());
        Jdict_Set_Bool(reply.get(), "success", true);
        json_object *items = json_object_new_array();
        json_object_object_add(reply.get(), "items", items);
        for (const auto &[cid, path, exists] : tasks) {
            json_object *item = json_object_new_object();
            Jdict_Set_Int(item, "cid", cid);
            Jdict_Set_Int(item, "state", 3);
            Jdict_Set_Str(item, "video_path", path.c_str());
            Jdict_Set_Bool(item, "video_exist", exists);
            Jlist_Append_Dict(items, item);
        }
        Jdict_Set_Int(reply.get(), "total", (int)tasks.size());
        FakeDaemon(json_object_to_json_string_ext(reply.get(), JSON_C_TO_STRING_PLAIN));
    }
    static std::string Refusal(int status, int code, const std::string &message)
    {
        static const std::map<int, std::string> reasons = {
            {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"}, {502, "Bad Gateway"}};
        return "Status: " + std::to_string(status) + " " + reasons.at(status) + "\n" + kCgiJsonHeader +
               Cgi_Message_Line(code, message);
    }
    std::string clip_;
};

const char kRefused[] = "Not a file of a shared folder you can read";
const char kGone[] = "The file is no longer there";

// Every way a task's path could lead somewhere else is refused before a byte is sent.
TEST_F(WebFile, RefusesEverythingButAReadableFileInAShare)
{
    Tasks({{1, "/Download/clip.mp4", true},
           {2, "/Download/../Private/secret.mp4", true},
           {3, "/Private/secret.mp4", true},
           {4, "/Alice/alice.mp4", true},
           {5, "/Download/to-passwd.mp4", true},
           {6, "/Download/to-secret.mp4", true},
           {7, "/Download/to-alice.mp4", true},
           {8, "/Download/to-hidden.mp4", true},
           {9, "/Download/root-only.mp4", true},
           {10, "/Download/folder.mp4", true},
           {11, "/Download/pipe.mp4", true},
           {12, "/.@tmp/morvane/hidden.mp4", true},
           {13, "/etc/passwd", true},
           {14, "/Download/to-root/etc/passwd", true},
           {15, "Download/clip.mp4", true},
           {16, "/Download/removed.mp4", true},
           {17, "/Download/clip.mp4", false},
           {18, "", true}});
    struct Case {
        const char *query;
        std::string reply;   // header and body
    } cases[] = {
        {"cid=2", Refusal(403, 5403, kRefused)},    // ".." in the path
        {"cid=3", Refusal(403, 5403, kRefused)},    // root's share
        {"cid=4", Refusal(403, 5403, kRefused)},    // another user's share
        {"cid=5", Refusal(403, 5403, kRefused)},    // a link out of the shares
        {"cid=6", Refusal(403, 5403, kRefused)},    // a link into root's share
        {"cid=7", Refusal(403, 5403, kRefused)},    // a link into another user's share
        {"cid=8", Refusal(403, 5403, kRefused)},    // a link into the hidden temporary folder
        {"cid=9", Refusal(403, 5403, kRefused)},    // a file the user cannot read
        {"cid=10", Refusal(403, 5403, kRefused)},   // a folder
        {"cid=11", Refusal(403, 5403, kRefused)},   // a pipe (and the open does not hang on it)
        {"cid=12", Refusal(403, 5403, kRefused)},   // the hidden folder is no share
        {"cid=13", Refusal(403, 5403, kRefused)},   // no share of that name
        {"cid=14", Refusal(403, 5403, kRefused)},   // through a link to the root
        {"cid=15", Refusal(403, 5403, kRefused)},   // not a share path
        {"cid=16", Refusal(404, 5404, kGone)},      // removed since the daemon looked
        {"cid=17", Refusal(404, 5404, kGone)},      // removed, as the daemon says
        {"cid=18", Refusal(403, 5403, kRefused)},   // a task without a file
        {"cid=99", Refusal(404, 5404, "No finished task with this id")},   // not this user's
        {"cid=x", Refusal(400, 5303, "cid")},
        {"", Refusal(400, 5303, "cid")},
        {"cid=1&attachment=maybe", Refusal(400, 5303, "attachment")},
    };
    for (const Case &c : cases) {
        Cgi_Result r = RunAs(std::string("act=get_file&") + c.query);
        EXPECT_EQ(r.header + r.body, c.reply) << c.query;
        EXPECT_NE(r.status, 0) << c.query;
    }
    // The daemon is asked for the finished list only (the user's own tasks, in state 3).
    for (const std::string &request : FakeDaemonRequests())
        EXPECT_EQ(request, R"({"cmd":"list_download","list_type":1,"start":0,"limit":0})");

    // Without a session nothing is asked or read.
    size_t asked = FakeDaemonRequests().size();
    Cgi_Result r = Run("act=get_file&cid=1");
    EXPECT_EQ(r.header + r.body, "Status: 403 Forbidden\n" + std::string(kCgiJsonHeader) + Cgi_Code_Line(5000));
    EXPECT_EQ(FakeDaemonRequests().size(), asked);
}

// A readable file goes out whole or by ranges, with its type, length and name; a link to a
// file of another share the user can read is followed.
TEST_F(WebFile, SendsTheFileWholeOrByRange)
{
    Put("/volume1/Download/A \"quoted\"\nname \xC3\xA9t\xC3\xA9.webm", "webm bytes", kNobody, 0644);
    Tasks({{1, "/Download/clip.mp4", true},
           {2, "/Download/to-shared.mp4", true},
           {3, "/Download/A \"quoted\"\nname \xC3\xA9t\xC3\xA9.webm", true}});
    const std::string size = std::to_string(clip_.size());
    const std::string whole = "Content-Type: video/mp4\nContent-Length: " + size +
                              "\nAccept-Ranges: bytes\nContent-Disposition: inline; filename=\"clip.mp4\"; "
                              "filename*=UTF-8''clip.mp4\nX-Content-Type-Options: nosniff\n\n";
    auto partial = [&](size_t first, size_t last) {
        return "Status: 206 Partial Content\nContent-Range: bytes " + std::to_string(first) + "-" +
               std::to_string(last) + "/" + size + "\nContent-Type: video/mp4\nContent-Length: " +
               std::to_string(last - first + 1) +
               "\nAccept-Ranges: bytes\nContent-Disposition: inline; filename=\"clip.mp4\"; "
               "filename*=UTF-8''clip.mp4\nX-Content-Type-Options: nosniff\n\n";
    };
    const size_t end = clip_.size() - 1;
    struct Case {
        std::vector<std::string> env;
        std::string header;
        std::string body;
    } cases[] = {
        {{}, whole, clip_},
        {{"HTTP_RANGE=bytes=0-"}, partial(0, end), clip_},
        {{"HTTP_RANGE=bytes=300000-"}, partial(300000, end), clip_.substr(300000)},
        {{"HTTP_RANGE=bytes=100-199"}, partial(100, 199), clip_.substr(100, 100)},
        {{"HTTP_RANGE=bytes=599990-700000"}, partial(599990, end), clip_.substr(599990)},
        {{"HTTP_RANGE=bytes=-50"}, partial(clip_.size() - 50, end), clip_.substr(clip_.size() - 50)},
        {{"HTTP_RANGE=bytes=-9999999"}, partial(0, end), clip_},
        // Served whole: several ranges, another unit, a malformed range, an If-Range.
        {{"HTTP_RANGE=bytes=0-1,5-6"}, whole, clip_},
        {{"HTTP_RANGE=items=0-5"}, whole, clip_},
        {{"HTTP_RANGE=bytes=9-5"}, whole, clip_},
        {{"HTTP_RANGE=bytes=a-"}, whole, clip_},
        {{"HTTP_RANGE=bytes=0-9", "HTTP_IF_RANGE=\"x\""}, whole, clip_},
        // Past the end.
        {{"HTTP_RANGE=bytes=600000-"},
         "Status: 416 Range Not Satisfiable\nContent-Range: bytes */" + size + "\n" + kCgiJsonHeader,
         Cgi_Message_Line(5416, "Range Not Satisfiable")},
        {{"HTTP_RANGE=bytes=-0"},
         "Status: 416 Range Not Satisfiable\nContent-Range: bytes */" + size + "\n" + kCgiJsonHeader,
         Cgi_Message_Line(5416, "Range Not Satisfiable")},
        {{"REQUEST_METHOD=HEAD"}, whole, ""},
    };
    for (const Case &c : cases) {
        Cgi_Result r = RunAs("act=get_file&cid=1", c.env);
        std::string asked = c.env.empty() ? "GET" : c.env[0];
        EXPECT_EQ(r.header, c.header) << asked;
        EXPECT_TRUE(r.body == c.body) << asked << ": " << r.body.size() << " bytes";
    }

    Cgi_Result shared = RunAs("act=get_file&cid=2&attachment=true");
    EXPECT_EQ(shared.body, "shared video");
    EXPECT_NE(shared.header.find("Content-Disposition: attachment; filename=\"to-shared.mp4\""), std::string::npos)
        << shared.header;
    EXPECT_EQ(shared.status, 0);

    // No byte of the name can end the header; the exact name travels percent-encoded.
    Cgi_Result odd = RunAs("act=get_file&cid=3&attachment=1");
    EXPECT_EQ(odd.body, "webm bytes");
    EXPECT_NE(odd.header.find("Content-Type: video/webm\n"), std::string::npos) << odd.header;
    EXPECT_NE(odd.header.find("Content-Disposition: attachment; filename=\"A _quoted__name __t__.webm\"; "
                              "filename*=UTF-8''A%20%22quoted%22%0Aname%20%C3%A9t%C3%A9.webm\n"),
              std::string::npos)
        << odd.header;
}

}  // namespace
