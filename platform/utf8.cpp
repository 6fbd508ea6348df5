// UTF-8 well-formedness (RFC 3629). json-c checks none of this when it parses or prints, so
// callers check texts from outside before they are parsed or stored, or repair them for display.
#include "platform/utf8.h"

// Length of the well-formed sequence starting at bytes[i], or 0 when none starts there.
static size_t sequence_length(const unsigned char *bytes, size_t i, size_t length)
{
    unsigned char c = bytes[i];
    if (c < 0x80)
        return 1;
    size_t extra = c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 0;
    if (extra == 0 || length - i <= extra)
        return 0;
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    if (bytes[i + 1] < low || bytes[i + 1] > high)
        return 0;
    for (size_t k = 2; k <= extra; k++)
        if ((bytes[i + k] & 0xC0) != 0x80)
            return 0;
    return extra + 1;
}

bool Utf8_Well_Formed(const char *text, size_t length)
{
    const unsigned char *bytes = (const unsigned char *)text;
    for (size_t i = 0; i < length;) {
        size_t n = sequence_length(bytes, i, length);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string Utf8_Repaired(const char *text, size_t length, size_t most)
{
    static const char kReplacement[] = "\xEF\xBF\xBD";
    const unsigned char *bytes = (const unsigned char *)text;
    std::string out;
    for (size_t i = 0; text && i < length;) {
        size_t n = sequence_length(bytes, i, length);
        const char *piece = n ? text + i : kReplacement;
        size_t piece_length = n ? n : 3;
        if (out.size() + piece_length > most)
            break;
        out.append(piece, piece_length);
        i += n ? n : 1;
    }
    return out;
}

std::string Utf8_Printable(const char *text, size_t length, size_t most)
{
    std::string spaced(text ? text : "", text ? length : 0);
    for (char &c : spaced)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = ' ';
    return Utf8_Repaired(spaced.data(), spaced.size(), most);
}

bool Utf8_Is_Printable(const char *text, size_t length)
{
    const unsigned char *bytes = (const unsigned char *)text;
    for (size_t i = 0; i < length;) {
        if (bytes[i] < 0x20 || bytes[i] == 0x7F)
            return false;
        size_t n = sequence_length(bytes, i, length);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

size_t Utf8_Cut(const char *text, size_t length, size_t most)
{
    if (length <= most)
        return length;
    size_t cut = most;
    while (cut > 0 && ((unsigned char)text[cut] & 0xC0) == 0x80)
        cut--;
    return cut;
}
