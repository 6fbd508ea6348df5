// Fault test fixture: the real fetchd (or fetchweb) under a sandbox root with the fake
// extractor scripted per address, listings read back, and a /proc scan for leftovers.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/json_peek.h"

namespace fault {

const int kDownloading = 1, kFinished = 3, kFailed = 4;

inline bool Succeeded(json_object *reply)
{
    bool ok = false;
    return Jdict_Get_Bool(reply, "success", &ok) == 0 && ok;
}

// Polls a condition every 50 ms until it holds or the deadline passes.
inline bool Eventually(const std::function<bool()> &holds, int deadline_ms = 20000)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (holds())
            return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 > deadline_ms)
            return holds();
        usleep(50000);
    }
}

inline std::string Read_Whole(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "re");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// A live process: pid, state letter, parent and command line (NULs as spaces).
struct Proc {
    pid_t pid;
    char state;
    pid_t parent;
    std::string cmd;
};

inline std::vector<Proc> Processes()
{
    std::vector<Proc> found;
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    while (struct dirent *e = readdir(proc)) {
        pid_t pid = (pid_t)atoi(e->d_name);
        if (pid <= 0)
            continue;
        std::string stat = Read_Whole(std::string("/proc/") + e->d_name + "/stat");
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        Proc p{pid, 0, 0, Read_Whole(std::string("/proc/") + e->d_name + "/cmdline")};
        int parent = 0;
        sscanf(stat.c_str() + close + 1, " %c %d", &p.state, &parent);
        p.parent = parent;
        for (char &c : p.cmd)
            c = c == '\0' ? ' ' : c;
        found.push_back(p);
    }
    closedir(proc);
    return found;
}

// The extractor's document of one video offering format 18; an empty ext leaves "ext" out,
// a negative size leaves "filesize" out.
inline std::string Video_Doc(const std::string &title, const std::string &ext = "mp4", int64_t size = -1)
{
    Json_Guard doc(json_tokener_parse(R"({"id": "v1", "extractor": "generic",
        "formats": [{"format_id": "18", "width": 160, "height": 120}]})"));
    Jdict_Set_Str(doc.get(), "title", title.c_str());
    json_object *formats = nullptr;
    Jdict_Get_List(doc.get(), "formats", &formats);
    if (!ext.empty()) {
        Jdict_Set_Str(doc.get(), "ext", ext.c_str());
        Jdict_Set_Str(Jlist_At(formats, 0), "ext", ext.c_str());
    }
    if (size >= 0)
        Jdict_Set_Int64(Jlist_At(formats, 0), "filesize", size);
    return Json_Text(doc.get());
}

}  // namespace fault

// The fixture over DaemonTest or CgiTest: the fake extractor installed, a scenario built up
// address by address, and the daemon this test started stopped at the end.
template <class Base>
class FaultBase : public Base {
protected:
    void SetUp() override
    {
        Base::SetUp();
        Fake_Extractor_Install(this->root_);
        scenario_.reset(json_tokener_parse(R"({"urls": {}})"));
    }
    void TearDown() override
    {
        if (pid_ > 0)
            this->StopDaemon(pid_, SIGKILL);
        Base::TearDown();
    }

    void Options(const std::string &json) { this->WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", json); }
    void Start()
    {
        pid_ = this->StartDaemon();
        ASSERT_GT(pid_, 0);
    }
    static std::string Url(const std::string &name) { return "http://127.0.0.1:9/" + name; }

    // What the fake does for a name's address: the document, and the download run. Written
    // to the scenario at once unless `write` is false (many names, one write: Write_Scenario).
    void Script(const std::string &name, const std::string &doc_json, const std::string &run_json, bool write = true)
    {
        json_object *entry = json_object_new_object();
        json_object_object_add(entry, "json", json_tokener_parse(doc_json.c_str()));
        json_object *download = json_tokener_parse(run_json.c_str());
        ASSERT_NE(download, nullptr) << run_json;
        json_object_object_add(entry, "download", download);
        json_object *urls = nullptr;
        Jdict_Get_Dict(scenario_.get(), "urls", &urls);
        json_object_object_add(urls, Url(name).c_str(), entry);
        if (write)
            Write_Scenario();
    }
    void Write_Scenario() { Fake_Extractor_Scenario(this->root_, Json_Text(scenario_.get())); }

    // One request with 30 s (or deadline_ms) for the reply: "" when the daemon closed without
    // one or did not answer in time (the harness's Request would wait for ever).
    std::string Ask(const std::string &text, int deadline_ms = 30000)
    {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, VD_Path_Socket(this->iid_).c_str(), sizeof addr.sun_path - 1);
        std::string reply;
        if (connect(fd, (struct sockaddr *)&addr, sizeof addr) == 0 &&
            send(fd, text.data(), text.size(), MSG_NOSIGNAL) == (ssize_t)text.size()) {
            shutdown(fd, SHUT_WR);
            char buf[65536];
            struct pollfd p = {fd, POLLIN, 0};
            while (poll(&p, 1, deadline_ms) > 0) {
                ssize_t n = read(fd, buf, sizeof buf);
                if (n <= 0)
                    break;
                reply.append(buf, (size_t)n);
            }
        }
        close(fd);
        return reply;
    }
    json_object *Ask_Json(const std::string &text) { return json_tokener_parse(Ask(text).c_str()); }

    // Every listed task from a fresh listing (nullptr when the daemon did not answer).
    json_object *Items()
    {
        listing_.reset(Ask_Json(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
        json_object *items = nullptr;
        return Jdict_Get_List(listing_.get(), "items", &items) == 0 ? items : nullptr;
    }
    // The listed task of a name's address (nullptr when absent).
    json_object *Task(const std::string &name)
    {
        json_object *items = Items();
        for (int i = 0; i < Jlist_Length(items); i++)
            if (Json_As_Str(Jlist_At(items, i), "url") == Url(name))
                return Jlist_At(items, i);
        return nullptr;
    }
    int64_t State(const std::string &name) { return Json_Number(Task(name), "state"); }
    json_object *Command(const char *cmd, int64_t cid, const std::string &more = R"("list_type":0)")
    {
        return Ask_Json(std::string(R"({"cmd":")") + cmd + R"(","cid":[)" + std::to_string(cid) + "]," + more + "}");
    }

    // The extractor's download runs (calls without -J) for a name's address.
    size_t Downloads(const std::string &name)
    {
        return Fake_Extractor_Select(Fake_Extractor_Calls(this->root_), Url(name), false).size();
    }

    // Processes of this root still running (their command line names the root), and zombies
    // left to this process or to the daemon.
    std::vector<std::string> Leftovers()
    {
        std::vector<std::string> found;
        for (const fault::Proc &p : fault::Processes()) {
            if (p.pid == getpid())
                continue;
            bool zombie = p.state == 'Z' && (p.parent == getpid() || (pid_ > 0 && p.parent == pid_));
            bool ours = p.state != 'Z' && p.cmd.find(this->root_) != std::string::npos;
            if (zombie || ours)
                found.push_back(std::to_string(p.pid) + " " + p.state + " parent " + std::to_string(p.parent) + " " +
                                p.cmd.substr(0, 200));
        }
        return found;
    }

    pid_t pid_ = 0;
    Json_Guard scenario_;
    Json_Guard listing_;
};

using FaultTest = FaultBase<DaemonTest>;
