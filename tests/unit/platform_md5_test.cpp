// Our MD5 against OpenSSL's on a table of inputs: the RFC 1321 suite, every length around the
// padding's block boundaries, bytes of every value (NULs included), and a large input.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <string>
#include <vector>

#include "platform/md5.h"

namespace {

std::string OpensslHex(const std::string &data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr), 1);
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; i++) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}

// Bytes 0..255 cycling from `seed` with a stride, so every value and NUL bytes occur.
std::string Bytes(size_t length, unsigned seed)
{
    std::string out(length, '\0');
    for (size_t i = 0; i < length; i++)
        out[i] = (char)((seed + i * 167) & 0xff);
    return out;
}

TEST(Md5, MatchesOpenSslOnATableOfInputs)
{
    std::vector<std::string> inputs = {
        "", "a", "abc", "message digest", "abcdefghijklmnopqrstuvwxyz",
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
        "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
        "https://www.youtube.com/watch?v=dQw4w9WgXcQ",
        std::string("nul\0inside", 10),
    };
    // Every length from 0 to 200: the tail fits the last block up to 55 bytes, needs a second
    // block from 56 to 63, and whole blocks come before it from 64 on.
    for (size_t length = 0; length <= 200; length++)
        inputs.push_back(Bytes(length, (unsigned)length));
    inputs.push_back(Bytes(1 << 20, 7));
    inputs.push_back(Bytes((1 << 20) + 55, 9));

    for (const std::string &input : inputs) {
        std::string expected = OpensslHex(input);
        char hex[MD5_HEX_CHARS + 1];
        Md5_Hex(input.data(), input.size(), hex);
        EXPECT_EQ(hex, expected) << "length " << input.size();
    }
    // The RFC's own value for the empty input, without a data pointer.
    char hex[MD5_HEX_CHARS + 1];
    Md5_Hex(nullptr, 0, hex);
    EXPECT_STREQ(hex, "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
