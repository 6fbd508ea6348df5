// HTTP JSON client against the fake online services: status and body handling, transfer
// failures, account headers, form posts, and the escaping of address parts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

#include "lib/http_client.h"
#include "platform/guards.h"
#include "platform/json_value.h"
#include "tests/support/fake_online.h"
#include "tests/support/loopback.h"

namespace {

using Header_List = std::vector<std::pair<std::string, std::string>>;

class HttpClientTest : public Online_Test {
protected:
    std::string Url(const std::string &path) { return fake().Base() + path; }

    // The headers of a request other than the ones libcurl always sends.
    static Header_List Extra_Headers(const Fake_Request &request)
    {
        Header_List extra;
        for (const auto &header : request.headers)
            if (header.first != "Host" && header.first != "Accept")
                extra.push_back(header);
        return extra;
    }
};

struct Reply_Case {
    const char *name;
    int status;
    const char *body;
    bool raw;                 // body sent as text rather than JSON
    int expect_rc;
    const char *expect_json;  // compact text of the parsed body; nullptr: no JSON
};

TEST_F(HttpClientTest, AnyStatusCarriesItsBodyWhichMustBeWholeJson)
{
    const Reply_Case cases[] = {
        {"json", 200, R"({"a":[1,"x"]})", false, 0, R"({"a":[1,"x"]})"},
        {"error status with json", 404, R"({"error":"gone"})", false, 0, R"({"error":"gone"})"},
        {"html error page", 500, "<html><body>Internal error</body></html>", true, -74, nullptr},
        {"empty body", 200, "", true, -74, nullptr},
        {"json with trailing text", 200, "{\"a\":1} and more", true, -74, nullptr},
        {"redirect not followed", 302, R"({"moved":true})", false, 0, R"({"moved":true})"},
    };
    for (const Reply_Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fake_Route route;
        route.path = "/reply";
        route.status = c.status;
        route.body = c.body;
        route.raw = c.raw;
        if (c.raw)
            route.content_type = "text/html";
        route.headers = {{"Location", Url("/elsewhere")}};
        Fake_Route elsewhere;
        elsewhere.path = "/elsewhere";
        elsewhere.body = R"({"followed":true})";
        fake().Set_Routes({route, elsewhere});

        json_object *json = nullptr;
        int32_t status = -1;
        EXPECT_EQ(GetJsonResponse(&json, &status, Url("/reply").c_str(), nullptr, nullptr), c.expect_rc);
        Json_Guard owned(json);
        EXPECT_EQ(status, c.status);
        if (c.expect_json) {
            ASSERT_NE(json, nullptr);
            EXPECT_STREQ(Jvalue_To_Text(json), c.expect_json);
        } else {
            EXPECT_EQ(json, nullptr);
        }
        EXPECT_EQ(fake().Requests().size(), 1u);
    }
}

TEST_F(HttpClientTest, RefusedConnectionIsNegativeWithoutStatus)
{
    Loopback_Closed_Port closed;
    ASSERT_GT(closed.port(), 0);

    File_Guard sink(tmpfile());
    int32_t status = 77;
    int rc = Get_HTTP_Response(sink.get(), &status, closed.Url().c_str(), nullptr, {}, VD_HTTP_TIMEOUT_MS);
    EXPECT_EQ(rc, -ECONNREFUSED);   // the system's reason, negated
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ftell(sink.get()), 0);

    // The JSON form hands the failure back unchanged and sets neither output.
    json_object *json = nullptr;
    status = 77;
    EXPECT_EQ(GetJsonResponse(&json, &status, closed.Url().c_str(), nullptr, nullptr), rc);
    EXPECT_EQ(json, nullptr);
    EXPECT_EQ(status, 77);
}

TEST_F(HttpClientTest, BodyGoesToTheSinkAndMissingArgumentsAreRefused)
{
    Fake_Route route;
    route.path = "/page";
    route.status = 503;
    route.body = "busy, come back later";
    route.raw = true;
    fake().Set_Routes({route});

    File_Guard sink(tmpfile());
    int32_t status = 0;
    ASSERT_EQ(Get_HTTP_Response(sink.get(), &status, Url("/page").c_str(), nullptr, {}, VD_HTTP_TIMEOUT_MS), 0);
    EXPECT_EQ(status, 503);
    char text[64] = {};
    rewind(sink.get());
    EXPECT_EQ(fread(text, 1, sizeof text - 1, sink.get()), strlen("busy, come back later"));
    EXPECT_STREQ(text, "busy, come back later");

    EXPECT_EQ(Get_HTTP_Response(nullptr, &status, Url("/page").c_str(), nullptr, {}, VD_HTTP_TIMEOUT_MS), -22);
    EXPECT_EQ(Get_HTTP_Response(sink.get(), &status, nullptr, nullptr, {}, VD_HTTP_TIMEOUT_MS), -22);
    json_object *json = nullptr;
    EXPECT_EQ(GetJsonResponse(&json, &status, nullptr, nullptr, nullptr), -22);
    EXPECT_EQ(GetJsonResponse(nullptr, &status, Url("/page").c_str(), nullptr, nullptr), -22);
    EXPECT_EQ(fake().Requests().size(), 1u);
}

// A server that answers one request with `head` and `body_bytes` bytes of "x", then closes: a
// body whose end only the closed connection tells (no length announced).
class Streaming_Server {
public:
    Streaming_Server(const std::string &head, size_t body_bytes)
        : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        struct sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (bind(fd_.get(), (struct sockaddr *)&addr, sizeof addr) != 0 || listen(fd_.get(), 1) != 0 ||
            getsockname(fd_.get(), (struct sockaddr *)&addr, &len) != 0)
            return;
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, head, body_bytes] {
            Fd_Guard client(accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            char request[4096];
            if (client.get() < 0 || recv(client.get(), request, sizeof request, 0) <= 0)
                return;
            std::string reply = head + std::string(body_bytes, 'x');
            // The client may hang up before the end: that is what is tested.
            send(client.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
        });
    }
    ~Streaming_Server()
    {
        if (thread_.joinable())
            thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/big"; }
    int port() const { return port_; }

private:
    Fd_Guard fd_;
    int port_ = 0;
    std::thread thread_;
};

static long Sink_Size(FILE *sink)
{
    fflush(sink);
    fseek(sink, 0, SEEK_END);
    return ftell(sink);
}

// A reply body is read up to VD_HTTP_REPLY_MAX_BYTES and no further: one that announces more is
// refused before any of it is read; one that only streams more is ended at the cap.
TEST_F(HttpClientTest, BodiesPastTheCapAreRefusedWithEFBIG)
{
    const size_t cap = VD_HTTP_REPLY_MAX_BYTES;
    struct Case {
        const char *name;
        size_t bytes;
        int rc;
    } announced[] = {
        {"exactly the cap", cap, 0},
        {"one byte more", cap + 1, -EFBIG},
    };
    for (const Case &c : announced) {
        SCOPED_TRACE(c.name);
        Fake_Route route;
        route.path = "/big";
        route.body = std::string(c.bytes, 'x');
        route.raw = true;
        fake().Set_Routes({route});
        File_Guard sink(tmpfile());
        int32_t status = 0;
        EXPECT_EQ(Get_HTTP_Response(sink.get(), &status, Url("/big").c_str(), nullptr, {}, VD_HTTP_TIMEOUT_MS), c.rc);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(Sink_Size(sink.get()), c.rc == 0 ? (long)c.bytes : 0L);
    }

    // Without a length: the transfer ends at the cap, the sink holds no more than that, and the
    // JSON form sets nothing.
    Streaming_Server endless("HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n", cap + 1024 * 1024);
    ASSERT_GT(endless.port(), 0);
    File_Guard sink(tmpfile());
    int32_t status = 0;
    EXPECT_EQ(Get_HTTP_Response(sink.get(), &status, endless.Url().c_str(), nullptr, {}, VD_HTTP_TIMEOUT_MS), -EFBIG);
    EXPECT_EQ(status, 200);
    EXPECT_LE(Sink_Size(sink.get()), (long)cap);

    Streaming_Server again("HTTP/1.0 200 OK\r\n\r\n", cap + 1);
    ASSERT_GT(again.port(), 0);
    json_object *json = nullptr;
    status = 77;
    EXPECT_EQ(GetJsonResponse(&json, &status, again.Url().c_str(), nullptr, nullptr), -EFBIG);
    EXPECT_EQ(json, nullptr);
    EXPECT_EQ(status, 77);
}

struct Account_Case {
    const char *name;
    bool with_subscription;
    OauthType kind;
    const char *access_token;
    Header_List expect;       // in the order sent; nothing else beyond Host and Accept
};

TEST_F(HttpClientTest, AccountHeadersFollowTheSubscription)
{
    const Account_Case cases[] = {
        {"no subscription", false, OAUTH_TYPE_YOUTUBE, "", {}},
        {"google without token", true, OAUTH_TYPE_YOUTUBE, "", {}},
        {"google with token", true, OAUTH_TYPE_YOUTUBE, "ya29.google-token", {{"Authorization", "Bearer ya29.google-token"}}},
        {"twitch without token", true, OAUTH_TYPE_TWITCH, "", {{"Client-ID", kFakeTwitchClientId}}},
        {"twitch with token", true, OAUTH_TYPE_TWITCH, "twitch-token",
         {{"Client-ID", kFakeTwitchClientId}, {"Authorization", "Bearer twitch-token"}}},
    };
    Fake_Route route;
    route.path = "/who";
    route.body = "{}";
    for (const Account_Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake().Set_Routes({route});
        _T_VD_SUBSCRIPTION_OPTION_ sub = {};
        sub.account_type = c.kind;
        snprintf(sub.access_token, sizeof sub.access_token, "%s", c.access_token);

        json_object *json = nullptr;
        int32_t status = 0;
        ASSERT_EQ(GetJsonResponse(&json, &status, Url("/who").c_str(), nullptr, c.with_subscription ? &sub : nullptr), 0);
        json_object_put(json);
        std::vector<Fake_Request> requests = fake().Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "GET");
        EXPECT_EQ(Extra_Headers(requests[0]), c.expect);
    }
}

TEST_F(HttpClientTest, FormBodyIsPostedAsGiven)
{
    Fake_Route route;
    route.method = "POST";
    route.path = "/token";
    route.body = R"({"access_token":"new"})";
    fake().Set_Routes({route});

    // Callers build form bodies themselves; nothing is escaped on the way.
    const char form[] = "client_id=abc&refresh_token=1//x+y z&grant_type=refresh_token";
    json_object *json = nullptr;
    int32_t status = 0;
    ASSERT_EQ(GetJsonResponse(&json, &status, Url("/token").c_str(), form, nullptr), 0);
    Json_Guard owned(json);
    EXPECT_EQ(status, 200);
    std::vector<Fake_Request> requests = fake().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, form);
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(requests[0].Has_Header("User-Agent"));
}

TEST(UrlEscapeTest, EncodesEverythingButUnreservedCharacters)
{
    const std::pair<const char *, const char *> cases[] = {
        {"", ""},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"2020-01-02T03:04:05+0000", "2020-01-02T03%3A04%3A05%2B0000"},
        {"../x y&key=1", "..%2Fx%20y%26key%3D1"},
        {"caf\xc3\xa9", "caf%C3%A9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(VD_Url_Escape(c.first), c.second) << c.first;
}

}  // namespace
