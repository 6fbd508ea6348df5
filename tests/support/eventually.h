// Polling with a deadline for tests: a condition checked again and again on the monotonic
// clock until it holds or the time is up, never a fixed sleep. Any thread; no state.
#pragma once

#include <functional>

// Checks `holds` every `step_ms` until it is true or `deadline_ms` have passed on the
// monotonic clock; the check made at the deadline decides. True when it held.
bool Eventually(const std::function<bool()> &holds, int deadline_ms = 20000, int step_ms = 50);
