// Reply text writer: compact JSON written straight into one growing buffer, byte for byte as
// json-c writes the same values with the replies' flags (Jvalue_To_Text), for replies too long
// to build as json-c values first. One writer per record, any thread; memory is the only
// failure: the record is marked failed and its text must not be sent.
#pragma once

#include <cstddef>
#include <cstdint>

// A text being written. Owns its buffer, released with the record; not copyable. The writers
// place the commas: a member or an element that follows another gets one.
struct Jtext_Buffer {
    char *data = nullptr;    // owned; `length` bytes, no terminator
    size_t length = 0;
    size_t capacity = 0;
    bool comma = false;      // the next member or element follows another
    bool failed = false;     // memory ran short: the text is cut somewhere, send none of it

    Jtext_Buffer() = default;
    ~Jtext_Buffer();
    Jtext_Buffer(const Jtext_Buffer &) = delete;
    Jtext_Buffer &operator=(const Jtext_Buffer &) = delete;
};

void Jtext_Open_Object(Jtext_Buffer *text);
void Jtext_Close_Object(Jtext_Buffer *text);
void Jtext_Open_List(Jtext_Buffer *text);
void Jtext_Close_List(Jtext_Buffer *text);
// A member's key and its colon; the value written next is the member's.
void Jtext_Key(Jtext_Buffer *text, const char *key);

// Values. A string is `length` bytes as they are (json-c stops at a NUL: pass none): quotes,
// backslashes and control characters escaped as json-c escapes them, "/" and every byte from
// 0x7F up passed through.
void Jtext_Str(Jtext_Buffer *text, const char *value, size_t length);
void Jtext_Int(Jtext_Buffer *text, int64_t value);
void Jtext_Bool(Jtext_Buffer *text, bool value);
