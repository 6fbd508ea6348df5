// Temporary folder: its preparation, run folders removed by their owner through descriptor
// walks (Folder_Remove_Tree), and the cache sweep by shell pattern ("*" skips hidden names).
#include "lib/temp_files.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/folder_ops.h"
#include "platform/guards.h"
#include "platform/identity.h"
#include "platform/paths.h"

std::string VD_Temp_Run_Folder_Name(int32_t iid, int64_t key)
{
    return ".@tmp_" + std::to_string(iid) + "_" + std::to_string((long long)key);
}

int VD_Prepare_Temp_Folder()
{
    std::string folder = VD_Path_Cache_Dir();
    std::string parent = folder.substr(0, folder.rfind('/'));
    if (mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST)
        return -errno;
    if (mkdir(folder.c_str(), 01777) != 0 && errno != EEXIST)
        return -errno;
    Fd_Guard fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0)
        return -errno;
    if (geteuid() == 0 && fchown(fd.get(), 0, 0) != 0)
        return -errno;
    return fchmod(fd.get(), 01777) == 0 ? 0 : -errno;
}

// Removes one entry of the temporary folder with its owner's identity: the user's as the user,
// root's (an earlier version's files) as root; another owner's is left.
static void remove_as_owner(int folder, const char *name, int32_t iid)
{
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (st.st_uid == 0) {
        Folder_Remove_Tree(folder, name);
        return;
    }
    User_Identity user;
    if (iid < 0 || st.st_uid != (uid_t)iid || User_Identity_Lookup(iid, &user) != 0)
        return;
    User_Fs_Scope scope(&user);
    if (scope.ok())
        Folder_Remove_Tree(folder, name);
}

static int open_temp_folder()
{
    return open(VD_Path_Cache_Dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int VD_Delete_Temp_File_By_Cid(int32_t iid, int64_t key)
{
    if (key < 0)
        return -1;
    Fd_Guard folder(open_temp_folder());
    if (folder.get() >= 0)
        remove_as_owner(folder.get(), VD_Temp_Run_Folder_Name(iid, key).c_str(), iid);
    return 0;
}

int VD_Delete_Stale_Temp_Files(int32_t iid, const std::vector<int64_t> &keys)
{
    Fd_Guard folder(open_temp_folder());
    int copy = folder.get() >= 0 ? fcntl(folder.get(), F_DUPFD_CLOEXEC, 0) : -1;
    DIR *listing = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!listing) {
        if (copy >= 0)
            close(copy);
        return 0;
    }
    std::string prefix = ".@tmp_" + std::to_string(iid) + "_";
    std::vector<std::string> stale;
    while (struct dirent *e = readdir(listing)) {
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0)
            continue;
        std::string rest = e->d_name + prefix.size();
        bool number = !rest.empty() && rest.size() < 20 &&
                      std::all_of(rest.begin(), rest.end(), [](char c) { return isdigit((unsigned char)c); });
        bool kept = number && std::find(keys.begin(), keys.end(), std::stoll(rest)) != keys.end();
        if (!kept)
            stale.push_back(e->d_name);
    }
    closedir(listing);
    for (const std::string &name : stale)
        remove_as_owner(folder.get(), name.c_str(), iid);
    return 0;
}

int VD_Delete_All_Temp_File(int32_t)
{
    glob_t found;
    std::string pattern = VD_Path_Cache_Dir() + "/*";
    if (glob(pattern.c_str(), GLOB_TILDE, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; i++)
            if (unlink(found.gl_pathv[i]) != 0)
                rmdir(found.gl_pathv[i]);
    }
    globfree(&found);
    return 0;
}
