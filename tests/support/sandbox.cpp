// Test sandbox: makes and removes a temporary appliance root per test.
#include "tests/support/sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    return remove(path);
}

void Sandbox_Remove_Tree(const std::string &path)
{
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string Sandbox_Read_Fd(int fd)
{
    std::string text;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, (size_t)n);
    return text;
}

void SandboxTest::SetUp()
{
    char tmpl[] = "/tmp/morvane-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    chmod(root_.c_str(), 0755);
    setenv("MORVANE_ROOT", root_.c_str(), 1);
    for (const char *dir : {"/volume1/Download", "/volume1/.@tmp/morvane", "/etc/nas", "/var/run",
                            "/usr/local/AppYard/morvane/etc"})
        MakeDir(dir);
}

void SandboxTest::TearDown()
{
    unsetenv("MORVANE_ROOT");
    if (!root_.empty())
        Sandbox_Remove_Tree(root_);
}

void Sandbox_Make_Dirs(const std::string &path, unsigned mode)
{
    std::string at;
    std::stringstream parts(path);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part.empty())
            continue;
        at += "/" + part;
        mkdir(at.c_str(), 0755);
    }
    chmod(at.c_str(), mode);
}

void SandboxTest::MakeDir(const std::string &rooted, unsigned mode) const
{
    Sandbox_Make_Dirs(At(rooted), mode);
}

void SandboxTest::WriteFile(const std::string &rooted, const std::string &text) const
{
    std::ofstream out(At(rooted), std::ios::binary | std::ios::trunc);
    out << text;
}

std::string SandboxTest::ReadFile(const std::string &rooted) const
{
    std::ifstream in(At(rooted), std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

bool SandboxTest::Exists(const std::string &rooted) const
{
    struct stat st;
    return lstat(At(rooted).c_str(), &st) == 0;
}
