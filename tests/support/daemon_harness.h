// Daemon harness for integration tests: starts the real fetchd under the sandbox root,
// talks to its command socket as fetchweb does (every reply awaited up to a deadline), and
// stops it. The test process becomes a child subreaper so the detached daemons are its own
// children and can be reaped. Test thread only.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>
#include <json-c/json.h>

#include "tests/support/sandbox.h"

class DaemonTest : public SandboxTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the user's options file when `options_json` is given, then starts fetchd
    // (StartDaemon) as the test's daemon, pid_: a fatal failure when it does not serve.
    void Start(const std::string &options_json = "");
    // Stops the test's daemon (StopDaemon with `sig`) when there is one; pid_ is 0 after.
    void Stop(int sig = SIGTERM);

    // The fetchd program the test runs (the build's own unless a test names another build's).
    std::string fetchd_ = FETCHD_PATH;
    // Runs fetchd with the given arguments; returns the starting process's exit code and
    // its standard output.
    int RunFetchd(const std::vector<std::string> &args, std::string *out = nullptr);
    // Starts fetchd for iid_ and waits until it serves; returns the daemon's pid (0 on failure).
    pid_t StartDaemon();
    // SIGTERM, then waits for the daemon to end; returns its exit code (-1 when it did not end).
    int StopDaemon(pid_t pid, int sig = SIGTERM);
    // Waits up to 10 s for any reaped child; its exit code, or -1000 when none ended.
    int WaitAnyChild(pid_t *who = nullptr);

    // A connection to the user's command socket; -1 when nothing accepts it. The caller closes it.
    int Connect() const;
    // One request on a fresh connection. With half_close the sending side is shut down after
    // writing (the reply then comes without the 200 ms wait). Returns the reply text: what
    // came until the daemon closed or deadline_ms passed ("" when nothing came),
    // "<no connection>" when the socket refused the connection.
    std::string Request(const std::string &text, bool half_close = true, int deadline_ms = kReplyDeadlineMs);
    // The same, parsed (nullptr when the reply is empty or not JSON); caller puts it.
    json_object *RequestJson(const std::string &text);

    std::string TaskListPath() const;
    int32_t iid_ = 65534;   // the "nobody" user: a real, unprivileged user
    // The daemon Start started (0: none, or stopped); TearDown stops it with SIGTERM.
    pid_t pid_ = 0;
    // How long a request waits for its reply: far beyond any answer of a working daemon, so
    // that one that hangs fails the test instead of holding it until CTest's time-out.
    static const int kReplyDeadlineMs = 60000;
};
