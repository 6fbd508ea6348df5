// Fuzz target: title cleaning (VD_Clean_File_Title) and the final name: inside its folder, 255 bytes, valid UTF-8 kept.
// Pure, single-threaded, no files; a broken property aborts.
#include <cstring>
#include <string>

#include "daemon/download_run.h"
#include "daemon/task.h"
#include "tests/fuzz/fuzz_support.h"

// Input: one byte of reserve (the bytes the caller appends: ".", the extension, a time part),
// then the title.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    size_t reserve = data[0];
    std::string title(reinterpret_cast<const char *>(data + 1), size - 1);
    title.resize(strnlen(title.c_str(), title.size()));   // a C string ends at its first NUL

    char out[VD_TEXT_CAPACITY];
    memset(out, 'x', sizeof out);
    VD_Clean_File_Title(title.c_str(), reserve, out, sizeof out);
    size_t len = strnlen(out, sizeof out);
    FUZZ_CHECK(len < sizeof out, "the result is terminated");
    FUZZ_CHECK(strpbrk(out, "/\\:*?\"<>|\r\n") == nullptr, "no separator or reserved character");
    FUZZ_CHECK(len + reserve <= 255 || len == 0, "title plus reserve fits one file name");
    FUZZ_CHECK(len <= title.size(), "never longer than the input");
    if (Fuzz_Valid_Utf8(title.data(), title.size()))
        FUZZ_CHECK(Fuzz_Valid_Utf8(out, len), "valid UTF-8 stays valid");

    // The name the run forms: "/" + title + "." + extension, inside the task's folder.
    VD_Clean_File_Title(title.c_str(), 1 + strlen("mp4"), out, sizeof out);
    std::string name = std::string(out) + ".mp4";
    FUZZ_CHECK(name.size() <= 255, "the final name fits 255 bytes");
    FUZZ_CHECK(name.find('/') == std::string::npos && name != "." && name != "..",
               "the final name stays inside its folder");
    return 0;
}
