// Wake-up descriptors: the eventfd write and read that every waker and waiter shares. No state;
// errors are ignored (a full counter or an empty one means the wake-up is there or was taken).
#include "platform/wakeup.h"

#include <cstdint>
#include <unistd.h>

void Wakeup_Signal(int fd)
{
    if (fd < 0)
        return;
    uint64_t one = 1;
    ssize_t ignored = write(fd, &one, sizeof one);
    (void)ignored;
}

void Wakeup_Drain(int fd)
{
    if (fd < 0)
        return;
    uint64_t wakes = 0;
    ssize_t ignored = read(fd, &wakes, sizeof wakes);
    (void)ignored;
}
