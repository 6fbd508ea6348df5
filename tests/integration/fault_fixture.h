// Fault test fixture: the real fetchd (or fetchweb) under a sandbox root with the fake
// extractor scripted per address, listings read back, and what a run left in the process table.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/json_value.h"
#include "platform/paths.h"
#include "tests/support/daemon_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_extractor.h"
#include "tests/support/json_peek.h"
#include "tests/support/processes.h"

namespace fault {

const int kDownloading = 1, kFinished = 3, kFailed = 4;

inline bool Succeeded(json_object *reply)
{
    bool ok = false;
    return Jdict_Get_Bool(reply, "success", &ok) == 0 && ok;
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
        this->Stop(SIGKILL);   // a daemon a fault left stuck is not waited for
        Base::TearDown();
    }

    void Options(const std::string &json) { this->WriteFile("/usr/local/AppYard/morvane/etc/general-65534.json", json); }
    static std::string Url(const std::string &name) { return "http://127.0.0.1:9/" + name; }

    // What the fake does for a name's address: the document, and the download run. Written
    // to the scenario at once unless `write` is false (many names, one write: Write_Scenario).
    void Script(const std::string &name, const std::string &doc_json, const std::string &run_json, bool write = true)
    {
        Fake_Extractor_Script(scenario_.get(), Url(name), doc_json, run_json);
        if (write)
            Write_Scenario();
    }
    void Write_Scenario() { Fake_Extractor_Scenario(this->root_, Json_Text(scenario_.get())); }

    // Every listed task from a fresh listing (nullptr when the daemon did not answer).
    json_object *Items()
    {
        listing_.reset(this->RequestJson(R"({"cmd":"list_download","list_type":-1,"start":0,"limit":0})"));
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
        return this->RequestJson(std::string(R"({"cmd":")") + cmd + R"(","cid":[)" + std::to_string(cid) + "]," +
                                 more + "}");
    }

    // The extractor's download runs (calls without -J) for a name's address.
    size_t Downloads(const std::string &name)
    {
        return Fake_Extractor_Select(Fake_Extractor_Calls(this->root_), Url(name), false).size();
    }

    // Processes of this root still running, and zombies left to this process or to the daemon.
    std::vector<std::string> Leftovers() { return Proc_Leftovers(this->root_, this->pid_); }

    Json_Guard scenario_;
    Json_Guard listing_;
};

using FaultTest = FaultBase<DaemonTest>;
