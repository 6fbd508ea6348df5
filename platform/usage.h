// Usage counters: etc/nas/usage.json, {"NAME": COUNT}, changed under its file lock so that
// concurrent processes lose no count. Any thread.
#pragma once

// Adds one to the named counter. 0, or negative when the lock or the write failed.
int Usage_Counter_Add(const char *name);
