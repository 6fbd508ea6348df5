// CGI harness for web tests: runs the real fetchweb as a web server would (CGI environment,
// body on standard input) under the sandbox root, with a live session in the login log and
// the real fetchd at its fixed path; and a stand-in daemon socket that records requests.
#pragma once

#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/daemon_harness.h"

// fetchweb's fixed reply texts, to compare replies exactly.
inline const char kCgiJsonHeader[] = "Content-Type: application/json; charset=utf-8\n\n";
// The account callback's page once the account is linked.
inline const char kCgiLinkedPage[] = "<html><head><script language='javascript' type='text/javascript'> "
                                     "window.open('','_parent',''); window.close();</script></head></html>";
// The account callback's page when linking failed; `literal` is the JavaScript literal of the reason.
std::string Cgi_Failed_Page(const std::string &literal);
// The JSON error line of a failed action, without and with its message.
std::string Cgi_Code_Line(int code);
std::string Cgi_Message_Line(int code, const std::string &message);
// Percent-encodes a text for a query parameter (all but letters, digits and "-_.~").
std::string Cgi_Encode(const std::string &text);

struct Cgi_Result {
    int status = -1;
    std::string header;   // up to and including the empty line
    std::string body;
};

class CgiTest : public DaemonTest {
protected:
    CgiTest();
    void SetUp() override;
    void TearDown() override;

    // Runs fetchweb with QUERY_STRING = query (GET), or with a POST body when given; `extra_env`
    // adds CGI variables ("HTTP_RANGE=bytes=0-", or "REQUEST_METHOD=HEAD" in place of GET).
    Cgi_Result Run(const std::string &query, const std::string *post_body = nullptr,
                   const std::vector<std::string> &extra_env = {});
    // The same with "sid=<live session>&" put in front of the query.
    Cgi_Result RunAs(const std::string &query, const std::vector<std::string> &extra_env = {})
    {
        return Run("sid=" + sid_ + "&" + query, nullptr, extra_env);
    }
    // Starts that request without waiting, its reply to the null device: the pid (0 when it
    // could not start). The caller waits for it.
    pid_t StartAs(const std::string &query);

    // Serves the user's command socket from this process instead of fetchd: the pid file names
    // this process, every request text is recorded and answered with `reply`. A request ends at
    // the client's end of stream or after `silence_ms` without input (the daemon's 200 ms).
    void FakeDaemon(const std::string &reply, int silence_ms = 200);
    std::vector<std::string> FakeDaemonRequests();
    // For each request so far: true when the client's end of stream ended it, false for silence.
    std::vector<bool> FakeDaemonEndedByClient();

    std::string sid_ = "7f3c9a2e51b04d6c";
    // The program Run and StartAs start: the fetchweb of this build unless a test names another.
    std::string fetchweb_;

private:
    int fake_listener_ = -1;
    std::thread fake_thread_;
    std::string fake_reply_;
    int fake_silence_ms_ = 200;
    std::vector<std::string> fake_requests_;
    std::vector<bool> fake_ended_by_client_;
    std::mutex fake_lock_;
};
