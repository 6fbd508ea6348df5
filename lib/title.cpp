// Title cleaning: replaces the 11 characters that cannot stand in a file name.
#include "lib/title.h"

#include <cstring>

int Revise_Video_Title(char *text, int capacity)
{
    if (!text || capacity <= 0)
        return -1;
    for (char *p = text; *p; p++)
        if (strchr("\\/:*?\"<>|\r\n", *p))
            *p = '_';
    return 0;
}
