// Title cleaning: titles and channel names that become file or folder names. Pure.
#pragma once

// Replaces, in place over the whole text, each of \ / : * ? " < > | and every control
// character (0x01-0x1F, CR and LF among them, and 0x7F) by "_".
// 0, or -1 for an absent text or a capacity of 0 or less.
int Revise_Video_Title(char *text, int capacity);
