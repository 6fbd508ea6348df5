// Texts that break a hand-made JSON writer: quotes, backslashes, slashes, every control byte,
// invalid and valid UTF-8, empty, and one at a path's capacity less one. Header only, stateless.
#pragma once

#include <string>
#include <vector>

inline std::vector<std::string> Hostile_Texts()
{
    std::string controls, high, long_text;
    for (int c = 1; c < 0x20; c++)
        controls += (char)c;
    controls += '\x7f';
    for (int c = 0x80; c < 0x100; c++)
        high += (char)c;
    // 4095 bytes, escapes spread through it (the writer's buffer grows while it escapes).
    while (long_text.size() < 4095)
        long_text += long_text.size() % 7 == 0 ? "\"\\/\n\x01" : "ab/\xc3\xa9";
    long_text.resize(4095);
    return {
        "",
        "say \"hi\" \"",
        "back\\slash\\\\ and \\u0041",
        "/volume1/Download//a/b/",
        controls,
        "tab\there\r\nbell\x07 esc\x1b[0m",
        "\xff\xfe invalid \xc3 cut, \xed\xa0\x80 surrogate, \xc0\xaf overlong",
        high,
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xac",
        "</script><script>alert(1)</script>",
        long_text,
    };
}
