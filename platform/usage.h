// Usage counters: etc/nas/usage.json, {"NAME": COUNT}, changed under its file lock so that
// concurrent processes lose no count. Any thread. Replaced atomically but not flushed to
// the disk (statistics): a crash may lose the latest counts, never the file.
#pragma once

// Adds one to the named counter. 0, or negative when the lock or the write failed.
int Usage_Counter_Add(const char *name);
