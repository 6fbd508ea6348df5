// Title cleaning: replaces the characters that cannot, or must not, stand in a file name.
#include "lib/title.h"

#include <cstring>

int Revise_Video_Title(char *text, int capacity)
{
    if (!text || capacity <= 0)
        return -1;
    for (char *p = text; *p; p++) {
        unsigned char c = (unsigned char)*p;
        if (strchr("\\/:*?\"<>|", c) || c < 0x20 || c == 0x7F)
            *p = '_';
    }
    return 0;
}
