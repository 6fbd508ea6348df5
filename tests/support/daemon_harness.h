// Daemon harness for integration tests: starts the real fetchd under the sandbox root,
// talks to its command socket as fetchweb does, and stops it. The test process becomes a
// child subreaper so the detached daemons are its own children and can be reaped.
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

    // Runs fetchd with the given arguments; returns the starting process's exit code and
    // its standard output.
    int RunFetchd(const std::vector<std::string> &args, std::string *out = nullptr);
    // Starts fetchd for iid_ and waits until it serves; returns the daemon's pid (0 on failure).
    pid_t StartDaemon();
    // SIGTERM, then waits for the daemon to end; returns its exit code (-1 when it did not end).
    int StopDaemon(pid_t pid, int sig = SIGTERM);
    // Waits up to 10 s for any reaped child; its exit code, or -1000 when none ended.
    int WaitAnyChild(pid_t *who = nullptr);

    // One request on a fresh connection. With half_close the sending side is shut down after
    // writing (the reply then comes without the 200 ms wait). Returns the reply text ("" when
    // the daemon closed without one).
    std::string Request(const std::string &text, bool half_close = true);
    // The same, parsed (nullptr when the reply is empty or not JSON); caller puts it.
    json_object *RequestJson(const std::string &text);

    std::string TaskListPath() const;
    int32_t iid_ = 65534;   // the "nobody" user: a real, unprivileged user
};
