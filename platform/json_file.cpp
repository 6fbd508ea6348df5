// JSON files: Jfile_Read parses a whole file; Jfile_Write replaces one atomically through
// a unique temporary file in the same folder, whose name pattern only this file knows. Any
// thread; errors are negated errno values, and a failed save is a line of the debug log.
#include "platform/json_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/debug_log.h"
#include "platform/file_copy.h"
#include "platform/guards.h"
#include "platform/json_value.h"

json_object *Jfile_Read(const char *path)
{
    if (!path)
        return nullptr;
    Fd_Guard fd(open(path, O_RDONLY | O_CLOEXEC));
    return fd.get() < 0 ? nullptr : Jfile_Read_Fd(fd.get());
}

json_object *Jfile_Read_Fd(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return nullptr;
        if (n == 0)
            break;
        text.append(chunk, (size_t)n);
    }
    json_tokener *tok = json_tokener_new();
    if (!tok)
        return nullptr;
    json_object *value = json_tokener_parse_ex(tok, text.c_str(), (int)text.size() + 1);
    if (json_tokener_get_error(tok) != json_tokener_success) {
        json_object_put(value);
        value = nullptr;
    }
    json_tokener_free(tok);
    return value;
}

static std::string folder_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// ".NAME." of a target "FOLDER/NAME": its temporary files are this and six more characters.
// Hidden and unique, so readers that glob "*.json" never see a half-written file.
static std::string temp_prefix(const std::string &path)
{
    size_t slash = path.rfind('/');
    return "." + path.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
}

static const size_t kTempSuffix = 6;   // the "XXXXXX" mkostemp replaces

// Gives the file at `path` the second name "<path>.bak" before a write replaces it: linked
// under a temporary name, then renamed over the old backup, so a crash leaves the old backup
// or the new one, never none. No file at `path` (or no links on this file system): the
// backup stays as it is.
static void keep_backup(const char *path, const std::string &folder)
{
    std::string temp = folder + "/" + temp_prefix(path) + std::string(kTempSuffix, 'X');
    int fd = mkostemp(&temp[0], O_CLOEXEC);   // a free name, then the link takes it
    if (fd < 0)
        return;
    close(fd);
    unlink(temp.c_str());
    if (link(path, temp.c_str()) != 0)
        return;
    rename(temp.c_str(), (std::string(path) + ".bak").c_str());
    // Gone after a rename, except when the backup already was this file (a write killed
    // between keeping it and replacing the target): rename then leaves both names.
    unlink(temp.c_str());
}

// What a write does besides replacing the file.
enum Write_Mode {
    WRITE_DURABLE = 1,      // the file and its folder are flushed to the disk
    WRITE_KEEP_BACKUP = 2,  // the file replaced stays as "<path>.bak"
};

// The value's text into a temporary file beside the target (mode 0600), flushed to the disk
// first when durable, then renamed over the target.
static int write_value(const char *path, json_object *value, int mode)
{
    const bool durable = (mode & WRITE_DURABLE) != 0;
    if (!path)
        return -EINVAL;
    const char *text = Jvalue_To_Text(value);
    if (!text)
        return -ENOMEM;
    std::string folder = folder_of(path);
    std::string temp = folder + "/" + temp_prefix(path) + std::string(kTempSuffix, 'X');
    Fd_Guard fd(mkostemp(&temp[0], O_CLOEXEC));
    if (fd.get() < 0)
        return -errno;
    int rc = Fd_Write_All(fd.get(), text, strlen(text));
    if (rc == 0 && fchmod(fd.get(), 0600) != 0)
        rc = -errno;
    if (rc == 0 && durable && fsync(fd.get()) != 0)
        rc = -errno;
    if (rc == 0 && close(fd.release()) != 0)
        rc = -errno;
    if (rc == 0 && (mode & WRITE_KEEP_BACKUP))
        keep_backup(path, folder);
    if (rc == 0 && rename(temp.c_str(), path) != 0)
        rc = -errno;
    if (rc != 0) {
        unlink(temp.c_str());
        return rc;
    }
    if (durable) {
        Fd_Guard dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() >= 0)
            fsync(dir.get());
    }
    return 0;
}

// write_value with the one log line of a failed save (the old file stays).
static int save(const char *path, json_object *value, int flags)
{
    int rc = write_value(path, value, flags);
    if (rc != 0)
        VD_LOG("saving %s failed: %s\n", path ? path : "(no path)", strerror(-rc));
    return rc;
}

int Jfile_Write(const char *path, json_object *value)
{
    return save(path, value, WRITE_DURABLE);
}

int Jfile_Write_Keeping_Backup(const char *path, json_object *value)
{
    return save(path, value, WRITE_DURABLE | WRITE_KEEP_BACKUP);
}

int Jfile_Write_Unsynced(const char *path, json_object *value)
{
    return save(path, value, 0);
}

void Jfile_Remove_Cut_Writes(const char *path)
{
    if (!path)
        return;
    std::string prefix = temp_prefix(path);
    DIR *dir = opendir(folder_of(path).c_str());
    if (!dir)
        return;
    while (struct dirent *e = readdir(dir))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 && strlen(e->d_name) == prefix.size() + kTempSuffix)
            unlinkat(dirfd(dir), e->d_name, 0);
    closedir(dir);
}
