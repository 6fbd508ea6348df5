// Test sandbox: makes and removes a temporary appliance root per test, with offline settings.
#include "tests/support/sandbox.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <ctime>
#include <dirent.h>
#include <ftw.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_file.h"
#include "platform/md5.h"
#include "tests/support/loopback.h"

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
    // Nothing run under this root reaches an online service unless the test says where.
    Sandbox_Write_Settings(root_, Sandbox_Offline_Base());
}

std::string Sandbox_Offline_Base()
{
    // Held (bound, never listening) for the process's life; without one, the discard port,
    // closed on any machine these tests run on.
    static Loopback_Closed_Port *closed = new Loopback_Closed_Port;
    static int port = closed->port() > 0 ? closed->port() : 9;
    return "http://127.0.0.1:" + std::to_string(port);
}

void Sandbox_Write_Settings(const std::string &root, const std::string &base, const std::string &extra)
{
    Json_Guard settings(json_tokener_parse(extra.c_str()));
    ASSERT_TRUE(settings.get() && json_object_is_type(settings.get(), json_type_object)) << extra;
    for (const char *member : {"youtube_api", "google_accounts", "google_api", "google_oauth2", "twitch_id",
                               "twitch_api", "oauth_relay"})
        if (!json_object_object_get_ex(settings.get(), member, nullptr))
            json_object_object_add(settings.get(), member, json_object_new_string(base.c_str()));
    Sandbox_Make_Dirs(root + "/usr/local/AppYard/morvane/etc");
    ASSERT_EQ(Jfile_Write((root + "/usr/local/AppYard/morvane/etc/settings.json").c_str(), settings.get()), 0);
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

void Sandbox_Write_File(const std::string &path, const std::string &text)
{
    std::string aside = path + ".writing";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        out << text;
    }
    if (rename(aside.c_str(), path.c_str()) != 0)
        ADD_FAILURE() << "cannot write " << path;
}

void SandboxTest::WriteFile(const std::string &rooted, const std::string &text) const
{
    Sandbox_Write_File(At(rooted), text);
}

std::string Sandbox_Read_File(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

std::string SandboxTest::ReadFile(const std::string &rooted) const
{
    return Sandbox_Read_File(At(rooted));
}

bool SandboxTest::Exists(const std::string &rooted) const
{
    struct stat st;
    return lstat(At(rooted).c_str(), &st) == 0;
}

void Sandbox_Install_Daemon(const std::string &root)
{
    std::string folder = root + "/usr/local/AppYard/morvane/daemon";
    Sandbox_Make_Dirs(folder);
    unlink((folder + "/fetchd").c_str());
    symlink(FETCHD_PATH, (folder + "/fetchd").c_str());
}

std::string Sandbox_Info_Cache_File(const std::string &root, const std::string &url)
{
    char digest[MD5_HEX_CHARS + 1];
    Md5_Hex(url.data(), url.size(), digest);
    return root + "/volume1/.@tmp/morvane/" + digest + "_.info.json";
}

bool Sandbox_Age_File(const std::string &path, int seconds)
{
    time_t then = time(nullptr) - seconds;
    struct timeval times[2] = {{then, 0}, {then, 0}};
    return utimes(path.c_str(), times) == 0;
}

std::set<std::string> Sandbox_Run_Folders(const std::string &root)
{
    std::set<std::string> names;
    DIR *dir = opendir((root + "/volume1/.@tmp/morvane").c_str());
    while (struct dirent *e = dir ? readdir(dir) : nullptr)
        if (std::string(e->d_name).rfind(".@tmp_", 0) == 0)
            names.insert(e->d_name);
    if (dir)
        closedir(dir);
    return names;
}
