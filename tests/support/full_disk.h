// A full disk for a test: a small tmpfs mounted over one folder of the sandbox (root only),
// filled to its last byte by a hidden filler and freed again; unmounted when it goes out of
// scope (before the sandbox removes its tree). One test thread.
#pragma once

#include <string>

class Full_Disk {
public:
    Full_Disk() = default;
    ~Full_Disk();
    Full_Disk(const Full_Disk &) = delete;
    Full_Disk &operator=(const Full_Disk &) = delete;

    // Mounts a tmpfs of `size` (tmpfs's size= text: "1m", "64m") over the folder (an absolute
    // path) with the folder's mode; false (errno set) when the folder is missing or the machine
    // refuses the mount.
    bool Mount(const std::string &folder, const char *size = "1m");
    // Writes ".filler" in the folder until a write fails; a gtest failure unless it failed
    // for want of space.
    void Fill();
    // Removes the filler: the space is back.
    void Free();

private:
    std::string folder_;
    bool mounted_ = false;
};
