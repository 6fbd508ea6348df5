// Test sandbox: a temporary appliance root per test (MORVANE_ROOT points at it) with the
// folders the system expects; removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <string>

class SandboxTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Absolute path of a root-relative path ("/volume1/Download" -> "<root>/volume1/Download").
    std::string At(const std::string &rooted) const { return root_ + rooted; }
    // Creates a folder (and its parents) under the root.
    void MakeDir(const std::string &rooted, unsigned mode = 0755) const;
    // Writes a file under the root.
    void WriteFile(const std::string &rooted, const std::string &text) const;
    // Reads a file under the root ("" when missing).
    std::string ReadFile(const std::string &rooted) const;
    bool Exists(const std::string &rooted) const;

    std::string root_;
};

// Everything a descriptor gives until its end (the descriptor stays open).
std::string Sandbox_Read_Fd(int fd);

// Removes a folder tree (no links followed).
void Sandbox_Remove_Tree(const std::string &path);
// Creates a folder and its missing parents (0755), then gives the folder `mode`.
void Sandbox_Make_Dirs(const std::string &path, unsigned mode = 0755);
