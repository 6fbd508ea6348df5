// Fake online services for tests: runs tests/fakes/fake_online.py on a loopback port, sets its
// routes, reads back the requests it recorded; test thread only, start failures are gtest failures.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "tests/support/sandbox.h"

// One route of the scenario; the first route that matches a request answers it.
struct Fake_Route {
    std::string method = "GET";              // "" matches any method
    std::string path;                        // exact path, without the query
    std::vector<std::string> query_contains; // texts the raw query must all contain
    int status = 200;
    std::string body;                        // JSON text, or with raw the text sent as it is
    bool raw = false;
    std::string content_type;                // "" : the fake's default for the body
    std::vector<std::pair<std::string, std::string>> headers;   // extra response headers
    int times = 0;                           // > 0: matches only its first `times` requests
};

// The route that answers `method` ("" any) and `path` (and a raw query holding every text of
// `query_contains`) with `status` and the JSON `body`, for its first `times` requests (0: all).
Fake_Route Fake_Reply(const std::string &method, const std::string &path, int status, const std::string &body,
                      const std::vector<std::string> &query_contains = {}, int times = 0);

// One recorded request.
struct Fake_Request {
    std::string method, path, query, body;   // query raw (still percent-encoded)
    std::vector<std::pair<std::string, std::string>> headers;   // in the order received

    // Value of the first header of that name (any letter case); "" when absent.
    std::string Header(const std::string &name) const;
    bool Has_Header(const std::string &name) const;
    // Raw value of the first query parameter of that name; "" when absent.
    std::string Param(const std::string &name) const;
    bool Has_Param(const std::string &name) const;
    // Value of the first field of that name of a form body, percent-decoded ("+" is a space);
    // "" when absent.
    std::string Form(const std::string &name) const;
    bool Has_Form(const std::string &name) const;
};

// Percent-decodes a query or form value ("+" is a space).
std::string Fake_Url_Decode(const std::string &raw);

class Fake_Online {
public:
    Fake_Online() = default;
    ~Fake_Online() { Stop(); }
    Fake_Online(const Fake_Online &) = delete;
    Fake_Online &operator=(const Fake_Online &) = delete;

    // Starts the fake on a free port with no routes, its scenario and log in a new temporary
    // folder; true once it accepts connections.
    bool Start();
    // Stops the fake (the server also ends when this process dies) and removes its folder.
    void Stop();

    int Port() const { return port_; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Replaces the routes (and leaves no fake provider) and forgets the requests recorded so far.
    void Set_Routes(const std::vector<Fake_Route> &routes);
    // Replaces the scenario with the fake providers of `providers` (a JSON object text with
    // "twitch", "google", "keep_grants", "expire_access": tests/fakes/fake_providers.py), which
    // answer what `routes`, tried first, do not; forgets the requests recorded so far.
    void Set_Scenario(const std::string &providers, const std::vector<Fake_Route> &routes = {});
    // Every request since the last Set_Routes, oldest first.
    std::vector<Fake_Request> Requests() const;
    // Those of them whose path is `path`.
    std::vector<Fake_Request> Requests_To(const std::string &path) const;

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = 0;
    int stdin_fd_ = -1;     // the server's standard input: closing it ends the server
};

// The one fake of the test program, started on first use and stopped at exit; nullptr when it
// did not start.
Fake_Online *Fake_Online_Shared();

// Secrets and keys of the installation settings written for online tests.
inline const char kFakeTwitchClientId[] = "fakeclientid000000000000000001";
inline const char kFakeTwitchClientSecret[] = "fakesecret00000000000000000001";
inline const char kFakeGoogleClientId[] = "000000000001-fakefakefakefakefakefakefakefake.apps.googleusercontent.com";
inline const char kFakeGoogleClientSecret[] = "FakeGoogleSecret00000001";
inline const char kFakePlaylistKey[] = "AIzaFakePlaylistKey-0000000000000000000";
inline const char *const kFakeActivityKeys[5] = {"AIzaFakeActivityKey-1", "AIzaFakeActivityKey-2",
                                                 "AIzaFakeActivityKey-3", "AIzaFakeActivityKey-4",
                                                 "AIzaFakeActivityKey-5"};

// The provider objects of a scenario: the test client id and secret of the installation (those
// Fake_Settings names; Google also its playlist key), then `members` (JSON object members
// without the braces, e.g. R"("users": [...])"; a member named twice: the later one counts).
std::string Fake_Twitch(const std::string &members = "");
std::string Fake_Google(const std::string &members = "");

// The settings members (a JSON object text) of a root whose services are at `base`, beside the
// service addresses Sandbox_Write_Settings puts there: "youtube_web" (base + "/"), "twitch_web",
// "youtube_thumbnail_host" 127.0.0.1, the client ids and secrets and the keys above.
std::string Fake_Settings(const std::string &base);

// The fixture of tests that talk to the online services: a sandboxed root with the settings
// file (every service base address at the fake, and Fake_Settings), and one fake per test
// program, started by the first test, its routes cleared before each. Settings are read once
// per process, so the first test also loads them: a program whose settings were read before
// its first online test fails that test.
class Online_Test : public SandboxTest {
protected:
    void SetUp() override;
    Fake_Online &fake();
};
