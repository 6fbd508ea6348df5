// Fake online services: the python fake as a child (stdin pipe held open, port read from its stdout),
// scenario written atomically, log read line by line. Test thread only; failures are gtest failures.
#include "tests/support/fake_online.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "lib/settings.h"
#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/process.h"

#ifndef FAKE_ONLINE
#error "FAKE_ONLINE must name tests/fakes/fake_online.py"
#endif

// How long the fake may take to start.
static const int kStartMillis = 20000;

std::string Fake_Request::Header(const std::string &name) const
{
    for (const auto &header : headers)
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
            return header.second;
    return std::string();
}

bool Fake_Request::Has_Header(const std::string &name) const
{
    for (const auto &header : headers)
        if (strcasecmp(header.first.c_str(), name.c_str()) == 0)
            return true;
    return false;
}

// The value of the first "name=value" part of a raw query, or false.
static bool query_param(const std::string &query, const std::string &name, std::string *value)
{
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        std::string part = query.substr(start, end - start);
        size_t eq = part.find('=');
        if (part.substr(0, eq) == name) {
            *value = eq == std::string::npos ? "" : part.substr(eq + 1);
            return true;
        }
        start = end + 1;
    }
    return false;
}

std::string Fake_Request::Param(const std::string &name) const
{
    std::string value;
    return query_param(query, name, &value) ? value : std::string();
}

bool Fake_Request::Has_Param(const std::string &name) const
{
    std::string value;
    return query_param(query, name, &value);
}

std::string Fake_Request::Form(const std::string &name) const
{
    std::string value;
    return query_param(body, name, &value) ? Fake_Url_Decode(value) : std::string();
}

bool Fake_Request::Has_Form(const std::string &name) const
{
    std::string value;
    return query_param(body, name, &value);
}

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string Fake_Url_Decode(const std::string &raw)
{
    std::string out;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == '+') {
            out += ' ';
        } else if (raw[i] == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
            out += (char)(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
            i += 2;
        } else {
            out += raw[i];
        }
    }
    return out;
}

static int64_t monotonic_millis()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The first line the child prints (its port), read until the deadline; 0 when none came.
static int read_port(int fd)
{
    std::string line;
    int64_t deadline = monotonic_millis() + kStartMillis;
    while (line.find('\n') == std::string::npos) {
        int64_t left = deadline - monotonic_millis();
        if (left <= 0)
            return 0;
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, (int)left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return 0;
        char buf[64];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        line.append(buf, (size_t)n);
    }
    return atoi(line.c_str());
}

static bool accepts(int port)
{
    Fd_Guard fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((uint16_t)port);
    return fd.get() >= 0 && connect(fd.get(), (struct sockaddr *)&addr, sizeof addr) == 0;
}

bool Fake_Online::Start()
{
    Stop();
    char tmpl[] = "/tmp/morvane-online-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    dir_ = tmpl;
    Set_Routes({});

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return false;
    Fd_Guard in_read(in[0]), in_write(in[1]);
    if (pipe2(out, O_CLOEXEC) != 0)
        return false;
    Fd_Guard out_read(out[0]), out_write(out[1]);

    std::string scenario = dir_ + "/scenario.json", log = dir_ + "/requests.jsonl";
    const char *argv[] = {"python3", FAKE_ONLINE, "0", scenario.c_str(), log.c_str(), "--exit-on-stdin-eof", nullptr};
    if (Process_Spawn("/usr/bin/python3", (char *const *)argv, nullptr, in_read.get(), out_write.get(),
                      PROCESS_FD_INHERIT, &pid_) != 0) {
        pid_ = 0;
        return false;
    }
    stdin_fd_ = in_write.release();
    in_read.reset();
    out_write.reset();
    port_ = read_port(out_read.get());
    if (port_ <= 0 || !accepts(port_)) {
        Stop();
        return false;
    }
    return true;
}

void Fake_Online::Stop()
{
    if (stdin_fd_ >= 0) {
        close(stdin_fd_);
        stdin_fd_ = -1;
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        Process_Wait(pid_, nullptr);
        pid_ = 0;
    }
    port_ = 0;
    if (!dir_.empty()) {
        Sandbox_Remove_Tree(dir_);
        dir_.clear();
    }
}

Fake_Route Fake_Reply(const std::string &method, const std::string &path, int status, const std::string &body,
                      const std::vector<std::string> &query_contains, int times)
{
    Fake_Route route;
    route.method = method;
    route.path = path;
    route.query_contains = query_contains;
    route.status = status;
    route.body = body;
    route.times = times;
    return route;
}

// The route as a scenario entry; nullptr (and a test failure) when its JSON body is not JSON.
static json_object *route_json(const Fake_Route &route)
{
    Json_Guard entry(json_object_new_object());
    if (!route.method.empty())
        Jdict_Set_Str(entry.get(), "method", route.method.c_str());
    Jdict_Set_Str(entry.get(), "path", route.path.c_str());
    json_object *contains = json_object_new_array();
    for (const std::string &text : route.query_contains)
        Jlist_Append_Str(contains, text.c_str());
    json_object_object_add(entry.get(), "query_contains", contains);
    Jdict_Set_Int(entry.get(), "status", route.status);
    json_object *body = nullptr;
    if (route.raw || route.body.empty()) {
        body = json_object_new_string(route.body.c_str());
    } else {
        body = json_tokener_parse(route.body.c_str());
        if (!body) {
            ADD_FAILURE() << "route body is not JSON: " << route.body;
            return nullptr;
        }
    }
    json_object_object_add(entry.get(), "body", body);
    if (!route.content_type.empty())
        Jdict_Set_Str(entry.get(), "content_type", route.content_type.c_str());
    json_object *headers = json_object_new_object();
    for (const auto &header : route.headers)
        Jdict_Set_Str(headers, header.first.c_str(), header.second.c_str());
    json_object_object_add(entry.get(), "headers", headers);
    if (route.times > 0)
        Jdict_Set_Int(entry.get(), "times", route.times);
    return entry.release();
}

void Fake_Online::Set_Routes(const std::vector<Fake_Route> &routes)
{
    Set_Scenario("{}", routes);
}

void Fake_Online::Set_Scenario(const std::string &providers, const std::vector<Fake_Route> &routes)
{
    // The log first: no request is in flight between tests, and the routes then start afresh.
    std::ofstream(dir_ + "/requests.jsonl", std::ios::trunc);
    Json_Guard scenario(json_tokener_parse(providers.c_str()));
    if (!scenario.get() || !json_object_is_type(scenario.get(), json_type_object)) {
        ADD_FAILURE() << "the providers are not a JSON object: " << providers;
        scenario.reset(json_object_new_object());
    }
    json_object *list = json_object_new_array();
    for (const Fake_Route &route : routes) {
        json_object *entry = route_json(route);
        if (entry)
            json_object_array_add(list, entry);
    }
    json_object_object_add(scenario.get(), "routes", list);
    // Written by rename: the fake sees a new file and resets its use counts.
    EXPECT_EQ(Jfile_Write((dir_ + "/scenario.json").c_str(), scenario.get()), 0);
}

// A provider object: its client id and secret, then the members given.
static std::string provider(const char *client_id, const char *secret, const std::string &members)
{
    return std::string("{\"client_id\": \"") + client_id + "\", \"client_secret\": \"" + secret + "\"" +
           (members.empty() ? "" : ", " + members) + "}";
}

std::string Fake_Twitch(const std::string &members)
{
    return provider(kFakeTwitchClientId, kFakeTwitchClientSecret, members);
}

std::string Fake_Google(const std::string &members)
{
    return provider(kFakeGoogleClientId, kFakeGoogleClientSecret,
                    "\"api_key\": \"" + std::string(kFakePlaylistKey) + "\"" + (members.empty() ? "" : ", " + members));
}

static std::string member_text(json_object *obj, const char *key)
{
    const char *text = nullptr;
    return Jdict_Get_Str(obj, key, &text) == 0 ? text : "";
}

std::vector<Fake_Request> Fake_Online::Requests() const
{
    std::vector<Fake_Request> requests;
    std::ifstream in(dir_ + "/requests.jsonl");
    std::string line;
    while (std::getline(in, line)) {
        Json_Guard record(json_tokener_parse(line.c_str()));
        if (!record.get()) {
            ADD_FAILURE() << "unreadable request record: " << line;
            continue;
        }
        Fake_Request request;
        request.method = member_text(record.get(), "method");
        request.path = member_text(record.get(), "path");
        request.query = member_text(record.get(), "query");
        request.body = member_text(record.get(), "body");
        json_object *headers = nullptr;
        Jdict_Get_List(record.get(), "headers", &headers);
        for (int i = 0; i < Jlist_Length(headers); i++) {
            json_object *pair = Jlist_At(headers, i);
            if (Jlist_Length(pair) == 2)
                request.headers.emplace_back(json_object_get_string(Jlist_At(pair, 0)),
                                             json_object_get_string(Jlist_At(pair, 1)));
        }
        requests.push_back(request);
    }
    return requests;
}

std::vector<Fake_Request> Fake_Online::Requests_To(const std::string &path) const
{
    std::vector<Fake_Request> found;
    for (const Fake_Request &r : Requests())
        if (r.path == path)
            found.push_back(r);
    return found;
}

Fake_Online *Fake_Online_Shared()
{
    static Fake_Online fake;
    static bool started = fake.Start();
    return started ? &fake : nullptr;
}

std::string Fake_Settings(const std::string &base)
{
    Json_Guard settings(json_object_new_object());
    json_object *s = settings.get();
    Jdict_Set_Str(s, "youtube_web", (base + "/").c_str());
    Jdict_Set_Str(s, "twitch_web", base.c_str());
    Jdict_Set_Str(s, "youtube_thumbnail_host", "127.0.0.1");
    Jdict_Set_Str(s, "twitch_client_id", kFakeTwitchClientId);
    Jdict_Set_Str(s, "twitch_client_secret", kFakeTwitchClientSecret);
    Jdict_Set_Str(s, "google_client_id", kFakeGoogleClientId);
    Jdict_Set_Str(s, "google_client_secret", kFakeGoogleClientSecret);
    Jdict_Set_Str(s, "youtube_playlist_key", kFakePlaylistKey);
    json_object *keys = json_object_new_array();
    for (const char *key : kFakeActivityKeys)
        Jlist_Append_Str(keys, key);
    json_object_object_add(s, "youtube_activity_keys", keys);
    return Jvalue_To_Text(s);
}

void Online_Test::SetUp()
{
    SandboxTest::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    Fake_Online *shared = Fake_Online_Shared();
    ASSERT_NE(shared, nullptr) << "the fake online services did not start";
    Sandbox_Write_Settings(root_, shared->Base(), Fake_Settings(shared->Base()));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(VD_Settings_Get().youtube_api, shared->Base())
        << "this process read its settings before the first online test";
    shared->Set_Routes({});
}

Fake_Online &Online_Test::fake()
{
    return *Fake_Online_Shared();
}
