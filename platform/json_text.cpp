// Reply text writer: appends compact JSON to one buffer that doubles as it grows, escaping
// strings as json-c 0.16 does with JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE.
// No state beyond the record; a failed growth marks it failed and every later write is dropped.
#include "platform/json_text.h"

#include <cstdlib>
#include <cstring>

Jtext_Buffer::~Jtext_Buffer()
{
    free(data);
}

// Room for `more` bytes after the text; false (and the record failed) when memory is short.
static bool room(Jtext_Buffer *text, size_t more)
{
    if (text->failed)
        return false;
    if (text->capacity - text->length >= more)
        return true;
    size_t want = text->capacity ? text->capacity : 4096;
    while (want - text->length < more) {
        if (want > SIZE_MAX / 2) {
            text->failed = true;
            return false;
        }
        want *= 2;
    }
    char *grown = (char *)realloc(text->data, want);
    if (!grown) {
        text->failed = true;
        return false;
    }
    text->data = grown;
    text->capacity = want;
    return true;
}

static void put(Jtext_Buffer *text, const char *bytes, size_t length)
{
    if (room(text, length)) {
        memcpy(text->data + text->length, bytes, length);
        text->length += length;
    }
}

static void put_char(Jtext_Buffer *text, char c)
{
    if (room(text, 1))
        text->data[text->length++] = c;
}

// The comma before a member or an element that follows another.
static void separate(Jtext_Buffer *text)
{
    if (text->comma)
        put_char(text, ',');
    text->comma = false;
}

void Jtext_Open_Object(Jtext_Buffer *text)
{
    separate(text);
    put_char(text, '{');
}

void Jtext_Close_Object(Jtext_Buffer *text)
{
    put_char(text, '}');
    text->comma = true;
}

void Jtext_Open_List(Jtext_Buffer *text)
{
    separate(text);
    put_char(text, '[');
}

void Jtext_Close_List(Jtext_Buffer *text)
{
    put_char(text, ']');
    text->comma = true;
}

// How json-c writes each byte inside a string: 0 as it is, else the letter after a backslash,
// or 'u' for the \u00XX form (lowercase hex).
struct Escapes {
    char of[256];
    constexpr Escapes() : of()
    {
        for (int c = 0; c < 0x20; c++)
            of[c] = 'u';
        of[(unsigned char)'\b'] = 'b';
        of[(unsigned char)'\n'] = 'n';
        of[(unsigned char)'\r'] = 'r';
        of[(unsigned char)'\t'] = 't';
        of[(unsigned char)'\f'] = 'f';
        of[(unsigned char)'"'] = '"';
        of[(unsigned char)'\\'] = '\\';
    }
};
static constexpr Escapes kEscapes;

static void put_string(Jtext_Buffer *text, const char *value, size_t length)
{
    static const char hex[] = "0123456789abcdef";
    // The whole string fits when nothing needs escaping; an escape grows it as it comes.
    if (!room(text, length + 2))
        return;
    text->data[text->length++] = '"';
    size_t run = 0;   // start of the bytes not yet copied
    for (size_t i = 0; i < length; i++) {
        char escape = kEscapes.of[(unsigned char)value[i]];
        if (!escape)
            continue;
        put(text, value + run, i - run);
        if (escape == 'u') {
            char form[6] = {'\\', 'u', '0', '0', hex[(unsigned char)value[i] >> 4], hex[value[i] & 0xF]};
            put(text, form, sizeof form);
        } else {
            char form[2] = {'\\', escape};
            put(text, form, sizeof form);
        }
        run = i + 1;
    }
    put(text, value + run, length - run);
    put_char(text, '"');
}

void Jtext_Key(Jtext_Buffer *text, const char *key)
{
    separate(text);
    put_string(text, key, strlen(key));
    put_char(text, ':');
}

void Jtext_Str(Jtext_Buffer *text, const char *value, size_t length)
{
    separate(text);
    put_string(text, value, length);
    text->comma = true;
}

void Jtext_Int(Jtext_Buffer *text, int64_t value)
{
    separate(text);
    char digits[24];
    char *end = digits + sizeof digits, *p = end;
    // Unsigned, so that the most negative value has a magnitude too.
    uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    do {
        *--p = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (value < 0)
        *--p = '-';
    put(text, p, (size_t)(end - p));
    text->comma = true;
}

void Jtext_Bool(Jtext_Buffer *text, bool value)
{
    separate(text);
    put(text, value ? "true" : "false", value ? 4 : 5);
    text->comma = true;
}
