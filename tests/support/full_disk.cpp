// Full disk: tmpfs mount, filler, unmount (detached, so an open descriptor cannot keep it).
#include "tests/support/full_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

Full_Disk::~Full_Disk()
{
    if (mounted_)
        umount2(folder_.c_str(), MNT_DETACH);
}

bool Full_Disk::Mount(const std::string &folder, const char *size)
{
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return false;
    char data[96];
    snprintf(data, sizeof data, "size=%s,mode=%o", size, st.st_mode & 07777);
    folder_ = folder;
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, data) == 0;
    return mounted_;
}

void Full_Disk::Fill()
{
    int fd = open((folder_ + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << folder_;
    std::string block(65536, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    int err = errno;
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
    ASSERT_EQ(err, ENOSPC) << folder_;
}

void Full_Disk::Free()
{
    ASSERT_EQ(unlink((folder_ + "/.filler").c_str()), 0) << folder_;
}
