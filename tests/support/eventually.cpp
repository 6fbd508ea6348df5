// Polling with a deadline on the monotonic clock (platform/process).
#include "tests/support/eventually.h"

#include <cstdint>

#include "platform/process.h"

bool Eventually(const std::function<bool()> &holds, int deadline_ms, int step_ms)
{
    for (int64_t deadline = Process_Monotonic_Ms() + deadline_ms; Process_Monotonic_Ms() < deadline;
         Sleep_Millis(step_ms))
        if (holds())
            return true;
    return holds();
}
