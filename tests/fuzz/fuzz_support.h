// Fuzz support: the temporary appliance root of a target (made once, removed at exit), file helpers, the property check.
// Single-threaded (one input at a time); setup failures abort, as does a broken property (FUZZ_CHECK).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Aborts with the message when the condition is false: libFuzzer records the input as a
// crash, the corpus replay fails.
#define FUZZ_CHECK(cond, what) \
    do { \
        if (!(cond)) \
            Fuzz_Fail(__FILE__, __LINE__, #cond, (what)); \
    } while (0)

[[noreturn]] void Fuzz_Fail(const char *file, int line, const char *cond, const char *what);

// Makes the root once (on /dev/shm when it is writable, so the state writers' fsync costs
// nothing; else $TMPDIR or /tmp), points MORVANE_ROOT at it and lays out the folders of the
// appliance: the share volume1/Download (mode 0777), the cache, etc, var/run, etc/nas. No
// extractor, ffmpeg or ffprobe is installed under it: anything that tries to start one fails
// at once. Returns the root. `name` labels the folder.
const std::string &Fuzz_Root(const char *name);

// The user the targets act for: "nobody" when it exists, else the current user.
int32_t Fuzz_Iid();

// Replaces a file's content with the bytes (plain write, no fsync); aborts on failure.
void Fuzz_Write_File(const std::string &path, const void *data, size_t size);
inline void Fuzz_Write_File(const std::string &path, const std::string &text)
{
    Fuzz_Write_File(path, text.data(), text.size());
}

// The input as text with every "@ROOT@" replaced by the root: stored physical paths of the
// seeds ("@ROOT@/volume1/Download") then lie inside the temporary root.
std::string Fuzz_With_Root(const uint8_t *data, size_t size);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values
// beyond U+10FFFF).
bool Fuzz_Valid_Utf8(const char *text, size_t size);
