// fetchweb's address actions end to end: check_url, get_format and list_playlist with the real
// extractor on loopback media, a listed playlist added with its titles and downloaded by the
// real daemon, and one request through lighttpd itself. (Lookups that time out
// are the fault tests' in tests/integration/fault_lookup_test.cpp.)
#include <gtest/gtest.h>

#include <csignal>
#include <curl/curl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "lib/extractor.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tests/support/cgi_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/fake_online.h"
#include "tests/support/json_peek.h"
#include "tests/support/lighttpd.h"
#include "tests/support/loopback.h"
#include "tests/support/media_env.h"
#include "tests/support/real_tools.h"

#ifndef FETCHWEB_PATH
#error "FETCHWEB_PATH must name the built fetchweb"
#endif

namespace {

bool EndsWith(const std::string &text, const std::string &tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A stand-in socket keeps fetchweb from starting a real daemon (nothing is forwarded here).
class WebLookups : public CgiTest {
protected:
    void SetUp() override
    {
        CgiTest::SetUp();
        if (!Real_Tools_Install(root_))
            return;
        FakeDaemon("");
    }
    // The action's reply for an address, parsed (nullptr when not JSON).
    json_object *Lookup(const char *act, const std::string &url)
    {
        last_ = RunAs(std::string("act=") + act + "&url=" + Cgi_Encode(url));
        return json_tokener_parse(last_.body.c_str());
    }
    Cgi_Result last_;
};

TEST_F(WebLookups, CheckUrlTellsVideosFromPlaylistsAndWhatTheyAre)
{
    // The description the page shows comes along, each member only when the extractor gave it.
    struct Case {
        const char *path;
        std::string body;
    } cases[] = {
        {"/clip.mp4", R"({"success":true,"playlist":false,"flvcd":false,"title":"clip","provider":"generic"})"},
        {"/dash/manifest.mpd",
         R"({"success":true,"playlist":false,"flvcd":false,"title":"manifest","provider":"generic","height":360})"},
        {"/feed.rss", R"({"success":true,"playlist":true,"flvcd":false,"title":"Test feed","provider":"generic"})"},
    };
    for (const Case &c : cases) {
        Cgi_Result r = RunAs("act=check_url&url=" + Cgi_Encode(g_media.Url(c.path)));
        EXPECT_EQ(r.header, kCgiJsonHeader) << c.path;
        EXPECT_EQ(r.body, c.body + "\n") << c.path;
    }
    EXPECT_TRUE(FakeDaemonRequests().empty());
}

// An address the extractor cannot describe keeps its code and message for callers that read
// them, and carries the extractor's own reason, in check_url and get_format alike: a missing
// file, a gone page, a failing server, a refused connection.
TEST_F(WebLookups, RefusalsCarryTheExtractorsReason)
{
    Fake_Online server;
    ASSERT_TRUE(server.Start());
    Fake_Route gone;
    gone.path = "/gone.mp4";
    gone.status = 410;
    gone.body = "gone";
    gone.raw = true;
    Fake_Route failing = gone;
    failing.path = "/failing.mp4";
    failing.status = 503;
    server.Set_Routes({gone, failing});
    Loopback_Closed_Port closed;
    struct Case {
        std::string url;
        std::string said;   // in the extractor's line
    } cases[] = {
        {g_media.Url("/no-such-file.mp4"), "HTTP Error 404"},
        {server.Base() + "/gone.mp4", "HTTP Error 410"},
        {server.Base() + "/failing.mp4", "HTTP Error 503"},
        {closed.Url(), "Connection refused"},
    };
    for (const Case &c : cases) {
        Json_Guard check(Lookup("check_url", c.url));
        EXPECT_EQ(Json_Int(check.get(), "error_code"), 5631) << last_.body;
        EXPECT_EQ(Json_Str(check.get(), "error_msg"), "Unsupported URL") << last_.body;
        std::string detail = Json_Str(check.get(), "error_detail");
        EXPECT_EQ(detail.rfind("ERROR:", 0), 0u) << last_.body;
        EXPECT_NE(detail.find(c.said), std::string::npos) << last_.body;
        EXPECT_EQ(detail.find("please report"), std::string::npos) << last_.body;

        Json_Guard formats(Lookup("get_format", c.url));
        EXPECT_EQ(Json_Member(formats.get(), "formats"),
                  R"([{"format":"bestvideo+bestaudio","ext":"auto","dimension":"Best"}])") << last_.body;
        EXPECT_EQ(Json_Str(formats.get(), "error_detail"), detail) << last_.body;
    }
}

// The chosen best comes first, then every format of the extractor's answer, each with its
// format id, extension and dimension text.
TEST_F(WebLookups, GetFormatListsTheBestThenEveryFormat)
{
    for (const char *path : {"/clip.mp4", "/dash/manifest.mpd"}) {
        Json_Guard reply(Lookup("get_format", g_media.Url(path)));
        ASSERT_TRUE(reply.get()) << last_.body;
        EXPECT_EQ(last_.body.back(), '\n');
        EXPECT_EQ(last_.status, 0);
        bool success = false;
        EXPECT_EQ(Jdict_Get_Bool(reply.get(), "success", &success), 0);
        EXPECT_TRUE(success);
        json_object *formats = nullptr;
        ASSERT_EQ(Jdict_Get_List(reply.get(), "formats", &formats), 0) << last_.body;
        ASSERT_GE(Jlist_Length(formats), 2) << last_.body;
        for (int i = 0; i < Jlist_Length(formats); i++) {
            json_object *f = Jlist_At(formats, i);
            EXPECT_EQ(json_object_object_length(f), 3) << last_.body;
            EXPECT_NE(Json_Str(f, "format"), "<absent>") << last_.body;
            EXPECT_NE(Json_Str(f, "ext"), "<absent>") << last_.body;
            EXPECT_NE(Json_Str(f, "dimension"), "<absent>") << last_.body;
        }
        // The chosen best, then the extractor's own choice (slot 0, marked best) listed again.
        json_object *best = Jlist_At(formats, 0);
        EXPECT_EQ(Json_Str(best, "dimension").rfind("Best ", 0), 0u) << last_.body;
        EXPECT_NE(Json_Str(best, "format"), "bestvideo+bestaudio") << last_.body;
        EXPECT_EQ(Json_Str(Jlist_At(formats, 1), "format"), Json_Str(best, "format")) << last_.body;
        EXPECT_EQ(Json_Str(Jlist_At(formats, 1), "dimension").rfind("Best ", 0), 0u) << last_.body;
        int video_only = 0, audio_only = 0;
        for (int i = 2; i < Jlist_Length(formats); i++) {
            std::string d = Json_Str(Jlist_At(formats, i), "dimension");
            EXPECT_NE(d.rfind("Best ", 0), 0u) << last_.body;
            video_only += EndsWith(d, " video only");
            audio_only += EndsWith(d, " audio only");
        }
        if (std::string(path) == "/clip.mp4") {
            // One muxed format.
            EXPECT_EQ(Json_Str(best, "ext"), "mp4") << last_.body;
            EXPECT_EQ(video_only + audio_only, 0) << last_.body;
        } else {
            // Separate video (two sizes) and audio: the best is a pair and the parts are marked.
            EXPECT_NE(Json_Str(best, "format").find('+'), std::string::npos) << last_.body;
            EXPECT_EQ(video_only, 2) << last_.body;
            EXPECT_EQ(audio_only, 1) << last_.body;
        }
    }
}

TEST_F(WebLookups, ListPlaylistListsTheFeedAndRefusesASingleVideo)
{
    Json_Guard reply(Lookup("list_playlist", g_media.Url("/feed.rss")));
    ASSERT_TRUE(reply.get()) << last_.body;
    EXPECT_EQ(last_.status, 0);
    EXPECT_EQ(Json_Int(reply.get(), "total"), 3) << last_.body;
    bool success = false;
    EXPECT_EQ(Jdict_Get_Bool(reply.get(), "success", &success), 0);
    EXPECT_TRUE(success);
    json_object *items = nullptr;
    ASSERT_EQ(Jdict_Get_List(reply.get(), "items", &items), 0) << last_.body;
    ASSERT_EQ(Jlist_Length(items), 3) << last_.body;
    const char *names[] = {"one", "two", "three"};
    const char *titles[] = {"One", "Two", "Three"};
    for (int i = 0; i < 3; i++) {
        json_object *item = Jlist_At(items, i);
        // The extractor may append its own fragment to an entry's address.
        EXPECT_EQ(Json_Str(item, "url").rfind(g_media.Url(std::string("/") + names[i] + ".mp4"), 0), 0u) << last_.body;
        EXPECT_EQ(Json_Str(item, "title"), titles[i]) << last_.body;
        EXPECT_EQ(Json_Int(item, "index"), i + 1) << last_.body;
        EXPECT_EQ(Json_Int(item, "check"), 1) << last_.body;
    }

    // A single video is no playlist: the bare failure line.
    EXPECT_EQ(RunAs("act=list_playlist&url=" + Cgi_Encode(g_media.Url("/clip.mp4"))).body, Cgi_Code_Line(5401));
}

// The fake extractor stands in where an answer must be slow or shaped by the test.
class WebFakeLookups : public CgiTest {
protected:
    void SetUp() override
    {
        CgiTest::SetUp();
        Fake_Extractor_Install(root_);
        FakeDaemon("");
    }
    void Answer(const std::string &url, const std::string &document, double sleep_seconds = 0)
    {
        Json_Guard doc(json_tokener_parse(document.c_str()));
        ASSERT_TRUE(doc.get()) << document;
        Fake_Extractor_Answer(root_, url, doc.get(), sleep_seconds);
    }
};

// A YouTube address naming a list is a playlist without a lookup; with an empty "list" the
// extractor decides.
TEST_F(WebFakeLookups, YouTubeListAddressIsAPlaylistWithoutALookup)
{
    Cgi_Result r = RunAs("act=check_url&url=" + Cgi_Encode("https://www.youtube.com/watch?v=abc&list=PL1x"));
    EXPECT_EQ(r.body, "{\"success\":true,\"playlist\":true,\"flvcd\":false}\n");
    EXPECT_TRUE(Fake_Extractor_Calls(root_).empty());

    std::string empty_list = "https://www.youtube.com/watch?v=abc&list=";
    Answer(empty_list, R"({"_type": "video", "id": "abc", "title": "A"})");
    r = RunAs("act=check_url&url=" + Cgi_Encode(empty_list));
    EXPECT_EQ(r.body, "{\"success\":true,\"playlist\":false,\"flvcd\":false,\"title\":\"A\"}\n");
    EXPECT_EQ(Fake_Extractor_Calls(root_).size(), 1u);
}

// The check names what the extractor said of the address, each only when it said it, and an
// address it cannot describe carries its reason as text a page can show (valid UTF-8).
TEST_F(WebFakeLookups, CheckUrlNamesWhatTheExtractorSaid)
{
    Answer("http://127.0.0.1:9/full", R"({"_type": "video", "title": "Full \"one\"", "thumbnail": "https://i.example/t.jpg",
        "duration": 125.6, "extractor": "youtube:tab", "height": 720,
        "formats": [{"format_id": "1", "height": 360}, {"format_id": "2", "height": 1080}, {"format_id": "3"}]})");
    Answer("http://127.0.0.1:9/bare", R"({"_type": "video", "id": "b", "duration": 1e300, "title": 7, "extractor": ["x"]})");
    EXPECT_EQ(RunAs("act=check_url&url=" + Cgi_Encode("http://127.0.0.1:9/full")).body,
              R"({"success":true,"playlist":false,"flvcd":false,"title":"Full \"one\"","thumbnail":"https://i.example/t.jpg",)"
              R"("provider":"youtube","duration":125,"height":1080})" "\n");
    EXPECT_EQ(RunAs("act=check_url&url=" + Cgi_Encode("http://127.0.0.1:9/bare")).body,
              "{\"success\":true,\"playlist\":false,\"flvcd\":false}\n");

    // Bytes that are not UTF-8 (\u00ff is written as the single byte FF) become U+FFFD.
    Fake_Extractor_Scenario(root_, R"({"urls": {"http://nowhere.invalid/v": {"exit": 1, "stderr":
        "WARNING: x\nERROR: [generic] v: <urlopen error [Errno -2] Name or service not known> \u00ff\n"}}})");
    Cgi_Result r = RunAs("act=check_url&url=" + Cgi_Encode("http://nowhere.invalid/v"));
    EXPECT_EQ(r.body, R"({ "success": false, "error_code": 5631, "error_msg": "Unsupported URL", "error_detail": )"
                      "\"ERROR: [generic] v: <urlopen error [Errno -2] Name or service not known> \xEF\xBF\xBD\" }\n");
}

// Titled entries are listed in order without a lookup; untitled ones are looked up once each
// and numbered after them; entries without an address, and lookups that fail or give no title,
// are left out. Listed again, every answer comes from the info cache: no extractor runs.
TEST_F(WebFakeLookups, ListPlaylistLooksUpUntitledEntriesAfterTheTitledOnes)
{
    const std::string list = "http://127.0.0.1:9/list";
    Answer(list, R"({"_type": "playlist", "title": "L", "entries": [
        {"url": "http://127.0.0.1:9/u1"},
        {"url": "http://127.0.0.1:9/t1", "title": "First"},
        {"title": "No address"},
        {"webpage_url": "http://127.0.0.1:9/t2", "title": "Second"},
        {"url": "http://127.0.0.1:9/u2"},
        {"url": "http://127.0.0.1:9/u3"},
        {"url": "http://127.0.0.1:9/u4"}]})");
    Answer("http://127.0.0.1:9/u1", R"({"webpage_url": "http://127.0.0.1:9/page1", "title": "Looked up 1"})");
    Answer("http://127.0.0.1:9/u2", R"({"url": "http://127.0.0.1:9/media2", "title": "Looked up 2"})");
    Answer("http://127.0.0.1:9/u4", R"({"webpage_url": "http://127.0.0.1:9/page4"})");
    // u3 is unknown to the extractor.

    Cgi_Result r = RunAs("act=list_playlist&url=" + Cgi_Encode(list));
    std::string expected = R"({"total":4,"items":[)"
                           R"({"url":"http://127.0.0.1:9/t1","title":"First","index":1,"check":1},)"
                           R"({"url":"http://127.0.0.1:9/t2","title":"Second","index":2,"check":1},)"
                           R"({"url":"http://127.0.0.1:9/page1","title":"Looked up 1","index":3,"check":1},)"
                           R"({"url":"http://127.0.0.1:9/media2","title":"Looked up 2","index":4,"check":1}],)"
                           R"("success":true})"
                           "\n";
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(r.status, 0);

    // The extractor ran for the list and for each untitled entry, never for a titled one.
    auto looked_up = [&](const std::string &url) {
        return Fake_Extractor_Select(Fake_Extractor_Calls(root_), url, true).size();
    };
    struct Lookups {
        const char *url;
        size_t runs;
    } lookups[] = {
        {"http://127.0.0.1:9/list", 1}, {"http://127.0.0.1:9/u1", 1}, {"http://127.0.0.1:9/u2", 1},
        {"http://127.0.0.1:9/u3", 1},   {"http://127.0.0.1:9/u4", 1}, {"http://127.0.0.1:9/t1", 0},
        {"http://127.0.0.1:9/t2", 0},
    };
    for (const Lookups &l : lookups)
        EXPECT_EQ(looked_up(l.url), l.runs) << l.url;
    EXPECT_EQ(Fake_Extractor_Calls(root_).size(), 5u);

    // Again: the same list from the cache; only u3, which gave no answer to keep, runs again.
    r = RunAs("act=list_playlist&url=" + Cgi_Encode(list));
    EXPECT_EQ(r.body, expected);
    EXPECT_EQ(looked_up("http://127.0.0.1:9/u3"), 2u);
    EXPECT_EQ(Fake_Extractor_Calls(root_).size(), 6u);
}

// The whole way of a playlist from the page's two requests to the files, with the real daemon
// (started by fetchweb) and the real extractor.
class WebPlaylistDownload : public CgiTest {
protected:
    void SetUp() override
    {
        CgiTest::SetUp();
        Real_Tools_Install(root_);
    }
    json_object *Web(const std::string &query)
    {
        last_ = RunAs(query);
        return json_tokener_parse(last_.body.c_str());
    }
    json_object *Tasks() { return Web("act=list_download&list_type=-1&start=0&limit=0"); }
    Cgi_Result last_;
};

// A feed whose titles are not its files' names ("Episode 01" for e01.mp4, one with a comma, one
// with a colon): the titles list_playlist shows go with add_playlist, the queued rows show them
// (never the extractor's "#__youtubedl_smuggle=" address), and the files come out under them,
// cleaned as every title is, each with its own bytes and the user's.
TEST_F(WebPlaylistDownload, FeedTitlesNameTheTasksAndTheirFiles)
{
    WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", R"({"max_download_count": 0})");
    Json_Guard listed(Web("act=list_playlist&url=" + Cgi_Encode(g_media.Url("/episodes.rss"))));
    json_object *items = nullptr;
    ASSERT_EQ(Jdict_Get_List(listed.get(), "items", &items), 0) << last_.body;
    ASSERT_EQ(Jlist_Length(items), 3) << last_.body;
    std::string urls;
    Json_Guard titles(json_object_new_array());
    for (int i = 0; i < 3; i++) {
        urls += (i ? "," : "") + Cgi_Encode(Json_Str(Jlist_At(items, i), "url"));
        Jlist_Append_Str(titles.get(), Json_Str(Jlist_At(items, i), "title").c_str());
    }
    const char *names[] = {"Episode 01", "Episode 02, the middle", "Episode 03: the end"};
    ASSERT_EQ(Json_Text(titles.get()), R"(["Episode 01","Episode 02, the middle","Episode 03: the end"])");
    Json_Guard added(Web("act=add_playlist&format=morvane__best&location=%2FDownload&url=" + urls +
                         "&titles=" + Cgi_Encode(Json_Text(titles.get()))));
    ASSERT_EQ(Json_Member(added.get(), "success"), "true") << last_.body;
    EXPECT_EQ(Json_Member(added.get(), "duplicate"), "0") << last_.body;

    Json_Guard queued(Tasks());
    ASSERT_EQ(Jdict_Get_List(queued.get(), "items", &items), 0) << last_.body;
    ASSERT_EQ(Jlist_Length(items), 3) << last_.body;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(Json_Int(Jlist_At(items, i), "state"), 0) << last_.body;
        EXPECT_EQ(Json_Str(Jlist_At(items, i), "title"), names[i]) << last_.body;
    }

    WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", R"({"max_download_count": 3})");
    Json_Guard done;
    Eventually([&] {
        done.reset(Tasks());
        Jdict_Get_List(done.get(), "items", &items);
        int settled = 0;
        for (int i = 0; i < Jlist_Length(items); i++) {
            int64_t state = Json_Int(Jlist_At(items, i), "state");
            settled += state == 4 || (state == 3 && Json_Int(Jlist_At(items, i), "progress") == 0);
        }
        return settled == 3;
    }, 180000, 200);
    const char *files[] = {"Episode 01.mp4", "Episode 02, the middle.mp4", "Episode 03_ the end.mp4"};
    for (int i = 0; i < 3; i++) {
        json_object *task = Jlist_At(items, i);
        ASSERT_EQ(Json_Int(task, "state"), 3) << last_.body;
        EXPECT_EQ(Json_Str(task, "title"), names[i]) << last_.body;
        EXPECT_EQ(Json_Str(task, "video_path"), std::string("/Download/") + files[i]) << last_.body;
        std::string file = At(std::string("/volume1/Download/") + files[i]);
        EXPECT_TRUE(Sandbox_Read_File(file) == Sandbox_Read_File(g_media.dir + "/www/e0" + std::to_string(i + 1) + ".mp4"))
            << files[i];
        struct stat st = {};
        ASSERT_EQ(stat(file.c_str(), &st), 0) << files[i];
        EXPECT_EQ(st.st_uid, 65534u) << files[i];
    }
}

size_t Collect(char *data, size_t size, size_t count, void *into)
{
    static_cast<std::string *>(into)->append(data, size * count);
    return size * count;
}

// lighttpd on 127.0.0.1 runs fetchweb through mod_cgi, with the sandbox root in its environment.
class WebThroughLighttpd : public CgiTest {
protected:
    void SetUp() override
    {
        CgiTest::SetUp();
        MakeDir("/srv/www");
        bool serving = Lighttpd_Start([this](int port) {
            std::string conf = At("/srv/lighttpd.conf");
            std::ofstream out(conf, std::ios::trunc);
            out << "server.modules = (\"mod_alias\", \"mod_setenv\", \"mod_cgi\")\n"
                << "server.document-root = \"" << At("/srv/www") << "\"\n"
                << "server.bind = \"127.0.0.1\"\n"
                << "server.port = " << port << "\n"
                << "server.errorlog = \"" << At("/srv/error.log") << "\"\n"
                << "alias.url = (\"/cgi-bin/fetchweb\" => \"" << FETCHWEB_PATH << "\")\n"
                << "$HTTP[\"url\"] =~ \"^/cgi-bin/\" { cgi.assign = (\"\" => \"\") }\n"
                << "setenv.add-environment = (\"MORVANE_ROOT\" => \"" << root_ << "\")\n";
            return conf;
        }, &port_, &server_);
        ASSERT_TRUE(serving) << ReadFile("/srv/error.log");
    }
    void TearDown() override
    {
        Lighttpd_Stop(&server_);
        CgiTest::TearDown();
    }
    int port_ = 0;
    pid_t server_ = 0;
};

TEST_F(WebThroughLighttpd, BrowserGetOfListDownloadReturnsTheDaemonsList)
{
    Json_Guard list(json_object_new_array());
    json_object *task = json_object_new_object();
    Jdict_Set_Str(task, "virtual_location", "/Download");
    Jdict_Set_Str(task, "url", "http://127.0.0.1/through-the-server.mp4");
    Jdict_Set_Str(task, "title", "Through the server");
    Jdict_Set_Int(task, "state", 0);
    Jlist_Append_Dict(list.get(), task);
    ASSERT_EQ(Jfile_Write(TaskListPath().c_str(), list.get()), 0);
    WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", R"({"max_download_count": 0})");

    CURL *curl = curl_easy_init();
    ASSERT_TRUE(curl);
    std::string address = "http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/fetchweb?sid=" + sid_ +
                          "&act=list_download&list_type=0&start=0&limit=20&_=1700000000123";
    std::string headers, body;
    struct curl_slist *request_headers = nullptr;
    request_headers = curl_slist_append(request_headers, "Accept: application/json, text/javascript, */*; q=0.01");
    request_headers = curl_slist_append(request_headers, "X-Requested-With: XMLHttpRequest");
    request_headers = curl_slist_append(request_headers, "Accept-Language: en-US,en;q=0.9");
    std::string referer = "Referer: http://127.0.0.1:" + std::to_string(port_) + "/";
    request_headers = curl_slist_append(request_headers, referer.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_USERAGENT,
                     "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, request_headers);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    char *content_type = nullptr;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
    std::string type = content_type ? content_type : "";
    curl_slist_free_all(request_headers);
    curl_easy_cleanup(curl);

    ASSERT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
    EXPECT_EQ(status, 200) << headers << ReadFile("/srv/error.log");
    EXPECT_EQ(type, "application/json; charset=utf-8") << headers;
    Json_Guard reply(json_tokener_parse(body.c_str()));
    ASSERT_TRUE(reply.get()) << body;
    json_object *items = nullptr;
    ASSERT_EQ(Jdict_Get_List(reply.get(), "items", &items), 0) << body;
    ASSERT_EQ(Jlist_Length(items), 1) << body;
    EXPECT_EQ(Json_Str(Jlist_At(items, 0), "title"), "Through the server") << body;
    EXPECT_EQ(Json_Str(Jlist_At(items, 0), "url"), "http://127.0.0.1/through-the-server.mp4") << body;
    EXPECT_EQ(body.back(), '\n');
}

}  // namespace
