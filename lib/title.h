// Title cleaning: titles and channel names that become file or folder names. Pure.
#pragma once

// Replaces, in place over the whole text, each of \ / : * ? " < > | CR LF by "_".
// 0, or -1 for an absent text or a capacity of 0 or less.
int Revise_Video_Title(char *text, int capacity);
