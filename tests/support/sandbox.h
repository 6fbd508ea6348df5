// Test sandbox: a temporary appliance root per test (MORVANE_ROOT points at it) with the
// folders the system expects and a settings file that points every online service at a
// loopback port where nothing listens; removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <set>
#include <string>

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Absolute path of a root-relative path ("/volume1/Download" -> "<root>/volume1/Download").
    std::string At(const std::string &rooted) const { return root_ + rooted; }
    // Creates a folder (and its parents) under the root.
    void MakeDir(const std::string &rooted, unsigned mode = 0755) const;
    // Writes a file under the root, whole at once (renamed into place).
    void WriteFile(const std::string &rooted, const std::string &text) const;
    // Reads a file under the root ("" when missing).
    std::string ReadFile(const std::string &rooted) const;
    bool Exists(const std::string &rooted) const;

    std::string root_;
};

// Everything a descriptor gives until its end (the descriptor stays open).
std::string Sandbox_Read_Fd(int fd);
// Everything in a file (an absolute path); "" when it cannot be read.
std::string Sandbox_Read_File(const std::string &path);
// Writes a file whole at once: written aside and renamed into place, so that a daemon reading
// it meanwhile sees the old text or the new one, never an empty or half-written file.
void Sandbox_Write_File(const std::string &path, const std::string &text);

// Removes a folder tree (no links followed).
void Sandbox_Remove_Tree(const std::string &path);
// Creates a folder and its missing parents (0755), then gives the folder `mode`.
void Sandbox_Make_Dirs(const std::string &path, unsigned mode = 0755);

// A loopback base address ("http://127.0.0.1:PORT") where nothing listens while this process
// lives: the port is held by a socket that is bound and never listens, so every connection is
// refused at once and no other program can take the port.
std::string Sandbox_Offline_Base();
// Writes the root's settings file (0600): every online service's base address ("youtube_api",
// "google_accounts", "google_api", "google_oauth2", "twitch_id", "twitch_api",
// "oauth_relay") at `base`, then the members of `extra` (a JSON object text), which win.
// Addresses only put into items and never asked ("youtube_web", "twitch_web") keep the
// defaults unless `extra` names them.
void Sandbox_Write_Settings(const std::string &root, const std::string &base, const std::string &extra = "{}");
// Links the built fetchd at the daemon program's fixed path under the root (where fetchweb
// starts it and the daily update check starts its updater role).
void Sandbox_Install_Daemon(const std::string &root);

// The info cache's file of an address's lookup under the sandbox root (the daemon's name for it).
std::string Sandbox_Info_Cache_File(const std::string &root, const std::string &url);
// Moves a file's modification time `seconds` into the past by time(), the clock the caches
// read; false when the file cannot be touched.
bool Sandbox_Age_File(const std::string &path, int seconds);
// The run folders (".@tmp_*") in the sandbox's shared temporary folder.
std::set<std::string> Sandbox_Run_Folders(const std::string &root);
