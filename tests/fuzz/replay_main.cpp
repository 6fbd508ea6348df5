// Corpus replay: the main of a fuzz target built without libFuzzer; runs every file named (or in a folder named) once.
// Single-threaded; exits 2 when an argument cannot be read or holds no input, aborts with the target on a broken property.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Optional in a target, as with libFuzzer.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

static bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The regular files of a folder (not descending), sorted; the path itself for a file.
static bool inputs_of(const std::string &path, std::vector<std::string> *files)
{
    if (!is_dir(path)) {
        files->push_back(path);
        return true;
    }
    DIR *dir = opendir(path.c_str());
    if (!dir)
        return false;
    std::vector<std::string> found;
    while (struct dirent *e = readdir(dir)) {
        std::string name = e->d_name;
        if (name[0] == '.')
            continue;
        std::string full = path + "/" + name;
        if (!is_dir(full))
            found.push_back(full);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    files->insert(files->end(), found.begin(), found.end());
    return true;
}

int main(int argc, char **argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        if (!inputs_of(argv[i], &files)) {
            fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[i]);
            return 2;
        }
    }
    if (files.empty()) {
        fprintf(stderr, "%s: no input to replay\n", argv[0]);
        return 2;
    }
    for (const std::string &file : files) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            fprintf(stderr, "%s: cannot open %s\n", argv[0], file.c_str());
            return 2;
        }
        std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        fprintf(stderr, "replay %s (%zu bytes)\n", file.c_str(), data.size());
        LLVMFuzzerTestOneInput(data.data(), data.size());
    }
    fprintf(stderr, "%s: %zu inputs replayed\n", argv[0], files.size());
    return 0;
}
