// JSON files: Jfile_Read parses a whole file; Jfile_Write replaces one atomically through
// a unique temporary file in the same folder. Any thread; errors are negated errno values.
#include "platform/json_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/guards.h"
#include "platform/json_value.h"

json_object *Jfile_Read(const char *path)
{
    if (!path)
        return nullptr;
    Fd_Guard fd(open(path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    std::string text;
    char chunk[65536];
    for (;;) {
        ssize_t n = read(fd.get(), chunk, sizeof chunk);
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

static int write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        data += n;
        length -= (size_t)n;
    }
    return 0;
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

int Jfile_Write_Text(const char *path, const char *text, size_t length, unsigned mode, bool durable)
{
    if (!path || !text)
        return -EINVAL;
    std::string target(path);
    std::string folder = folder_of(target);
    std::string base = target.substr(target.rfind('/') == std::string::npos ? 0 : target.rfind('/') + 1);
    // Hidden and unique, so readers that glob "*.json" never see a half-written file.
    std::string temp = folder + "/." + base + ".XXXXXX";
    Fd_Guard fd(mkostemp(&temp[0], O_CLOEXEC));
    if (fd.get() < 0)
        return -errno;
    int rc = write_all(fd.get(), text, length);
    if (rc == 0 && fchmod(fd.get(), mode) != 0)
        rc = -errno;
    if (rc == 0 && durable && fsync(fd.get()) != 0)
        rc = -errno;
    if (rc == 0 && close(fd.release()) != 0)
        rc = -errno;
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

int Jfile_Write(const char *path, json_object *value)
{
    if (!path)
        return -EINVAL;
    const char *text = Jvalue_To_Text(value);
    if (!text)
        return -ENOMEM;
    return Jfile_Write_Text(path, text, strlen(text), 0600, true);
}

int Jfile_Write_Unsynced(const char *path, json_object *value)
{
    if (!path)
        return -EINVAL;
    const char *text = Jvalue_To_Text(value);
    if (!text)
        return -ENOMEM;
    return Jfile_Write_Text(path, text, strlen(text), 0600, false);
}
