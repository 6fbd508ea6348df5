// MD5 (RFC 1321) of a byte string, in process: the cache file names of the extractor adapter
// and the session digests of the web login. Our own small routine, so that no program has to
// load a crypto library for it. Stateless; any thread; cannot fail.
#pragma once

#include <cstddef>

#define MD5_DIGEST_BYTES 16
#define MD5_HEX_CHARS 32

// The 16-byte digest of `length` bytes at `data` (nullptr only with length 0).
void Md5_Digest(const void *data, size_t length, unsigned char digest[MD5_DIGEST_BYTES]);

// The digest as 32 lowercase hexadecimal digits and a terminating NUL.
void Md5_Hex(const void *data, size_t length, char hex[MD5_HEX_CHARS + 1]);
