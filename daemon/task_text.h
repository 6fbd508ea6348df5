// Task texts stored by their length: a std::string that holds at most the field's capacity
// less one byte, cut as VD_Copy_Text cuts (never inside a UTF-8 character), and reads as a C
// string too. Not locked itself: a task's texts that other threads read are set and read under
// the task's text_lock, and a pointer a text gave is valid only until the text is set again.
// Short of memory, setting throws std::bad_alloc as any string does.
#pragma once

#include <string>

#define VD_PATH_CAPACITY 4096
#define VD_TEXT_CAPACITY 1024

class VD_Text_Store : public std::string {
public:
    // The text as a C string, for the C-style calls the daemon makes with its fields.
    operator const char *() const { return c_str(); }
    // Sets the text, cut to capacity - 1 bytes on a character boundary (nullptr: empty).
    void Assign(const char *text, int capacity);
};

// A text field of a fixed capacity (the terminator included), as the task record declares it.
template <int Capacity>
class VD_Text : public VD_Text_Store {
public:
    static constexpr int kCapacity = Capacity;
    void Set(const char *text) { Assign(text, Capacity); }
};

typedef VD_Text<VD_PATH_CAPACITY> VD_Path_Text;   // folders and files
typedef VD_Text<VD_TEXT_CAPACITY> VD_Short_Text;  // the other texts
