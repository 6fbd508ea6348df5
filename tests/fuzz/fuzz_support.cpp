// Fuzz support: the per-process temporary root and its removal at exit, file helpers, the UTF-8 check.
// Single-threaded; a root or file that cannot be made aborts the run.
#include "tests/fuzz/fuzz_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

// Flushes stderr before abort so the file:line message is out before libFuzzer records the input
// as a crash.
void Fuzz_Fail(const char *file, int line, const char *cond, const char *what)
{
    fprintf(stderr, "%s:%d: property broken: %s (%s)\n", file, line, what, cond);
    fflush(stderr);
    abort();
}

// Empty until Fuzz_Root succeeds; Fuzz_Root's early return and remove_root both test that
// emptiness.
static std::string g_root;

static int remove_entry(const char *path, const struct stat *, int, struct FTW *)
{
    // A nonzero result from remove stops the nftw walk, leaving the rest of the root in place.
    return remove(path);
}

static void remove_root()
{
    // FTW_DEPTH visits a folder's contents before the folder, so each folder is empty when
    // removed; FTW_PHYS removes symbolic links themselves instead of following them.
    if (!g_root.empty())
        nftw(g_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

// `rooted` must start with '/'; each component is made under g_root in turn, e.g. "/etc/nas" makes
// root+"/etc" (at 1, end 4) then root+"/etc/nas" (at 5, end 8), and stops at 9.
static void make_dirs(const std::string &rooted, mode_t mode)
{
    std::string path = g_root;
    size_t at = 1;
    while (at <= rooted.size()) {
        size_t end = rooted.find('/', at);
        if (end == std::string::npos)
            end = rooted.size();
        path += "/" + rooted.substr(at, end - at);
        // EEXIST is accepted because several layouts share prefixes such as "/volume1".
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            perror(path.c_str());
            abort();
        }
        at = end + 1;
    }
    // Only the last folder gets `mode`, and chmod sets it exactly whatever the umask took from
    // mkdir's 0755.
    chmod(path.c_str(), mode);
}

static std::string scratch_parent()
{
    // /dev/shm needs both write and search access; otherwise a non-empty TMPDIR is used, else
    // /tmp.
    if (access("/dev/shm", W_OK | X_OK) == 0)
        return "/dev/shm";
    const char *tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

const std::string &Fuzz_Root(const char *name)
{
    // Later calls return the first root, so only the first `name` labels the folder.
    if (!g_root.empty())
        return g_root;
    std::string pattern = scratch_parent() + "/morvane-fuzz-" + name + "-XXXXXX";
    // mkdtemp fills the XXXXXX in place in the string's own buffer.
    if (!mkdtemp(&pattern[0])) {
        perror("mkdtemp");
        abort();
    }
    g_root = pattern;
    // mkdtemp makes the folder 0700.
    chmod(g_root.c_str(), 0755);
    // Registered once, since later calls return before this point.
    atexit(remove_root);
    setenv("MORVANE_ROOT", g_root.c_str(), 1);
    make_dirs("/volume1/Download", 0777);
    make_dirs("/volume1/.@tmp/morvane", 0777);
    make_dirs("/etc/nas", 0755);
    make_dirs("/var/run/video-downloader", 0755);
    make_dirs("/usr/local/AppYard/morvane/etc", 0755);
    return g_root;
}

int32_t Fuzz_Iid()
{
    struct passwd *pw = getpwnam("nobody");
    return pw ? (int32_t)pw->pw_uid : (int32_t)getuid();
}

void Fuzz_Write_File(const std::string &path, const void *data, size_t size)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror(path.c_str());
        abort();
    }
    const char *p = static_cast<const char *>(data);
    // Short writes continue from where they stopped; EINTR retries, and any other error or a
    // zero-byte write aborts.
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            perror(path.c_str());
            abort();
        }
        p += n;
        size -= (size_t)n;
    }
    close(fd);
}

std::string Fuzz_With_Root(const uint8_t *data, size_t size)
{
    static const std::string kMark = "@ROOT@";
    std::string text(reinterpret_cast<const char *>(data), size);
    // Scanning resumes just past the inserted root, so a root that itself holds "@ROOT@" is never
    // replaced again: "@ROOT@/x" with root "/r" becomes "/r/x".
    for (size_t at = 0; (at = text.find(kMark, at)) != std::string::npos; at += g_root.size())
        text.replace(at, kMark.size(), g_root);
    return text;
}

bool Fuzz_Valid_Utf8(const char *text, size_t size)
{
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    size_t i = 0;
    while (i < size) {
        unsigned char c = s[i];
        size_t extra;
        uint32_t value;
        // Leads C0, C1 and F5 to FF are refused outright: the first two only form overlong
        // two-byte sequences.
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        for (size_t k = 1; k <= extra; k++) {
            // i + k >= size catches a sequence cut off at the end of the text.
            if (i + k >= size || (s[i + k] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (s[i + k] & 0x3F);
        }
        // Decoded values catch the remaining bad forms: E0 80 80 gives 0, below 0x800, so it is
        // overlong; ED A0 80 gives 0xD800, a surrogate.
        if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (extra == 3 && (value < 0x10000 || value > 0x10FFFF)))
            return false;
        i += extra + 1;
    }
    return true;
}
