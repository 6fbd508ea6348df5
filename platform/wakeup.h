// Wake-up descriptors: an eventfd one thread writes to wake another that polls it. Any thread;
// a full counter still wakes, so a write never fails in a way the waker must handle.
#pragma once

// Wakes whoever polls `fd` (an eventfd); nothing for -1.
void Wakeup_Signal(int fd);
// Reads the wake-ups of `fd` (non-blocking eventfd) so that it polls quiet again.
void Wakeup_Drain(int fd);
