// Task texts stored by their length: setting one, cut on a character boundary as VD_Copy_Text
// cuts into a fixed buffer. Callers lock; memory is the only failure (std::bad_alloc).
#include "daemon/task_text.h"

#include <cstring>

#include "platform/utf8.h"

void VD_Text_Store::Assign(const char *text, int capacity)
{
    if (!text || capacity <= 0) {
        clear();
        return;
    }
    // One more byte than fits tells whether the text is cut; the cut never splits a character.
    assign(text, Utf8_Cut(text, strnlen(text, (size_t)capacity), (size_t)capacity - 1));
}
