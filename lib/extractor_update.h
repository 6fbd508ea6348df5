// Extractor self-update: the extractor's own "-U" run on a private copy beside the installed
// file, bounded in time; the copy takes the installed file's place (one rename, so a running
// download keeps the file it started with) only when the run changed it and it still answers
// "--version". Runs in the detached updater process of the daily check (single thread), or a
// test. Any failure (no network, a refusal, the time limit, a broken or partial download)
// leaves the installed extractor as it was and removes the copy.
#pragma once

// Time limit of the update run of the daily check, and of the "--version" check of its result.
#define VD_EXTRACTOR_UPDATE_MS (600 * 1000)
#define VD_EXTRACTOR_VERIFY_MS (60 * 1000)

// One update attempt with the given limit for the "-U" run. 0 when the run ended by itself
// (the installed file replaced or not: *replaced, which may be null, tells); -110 (ETIMEDOUT)
// when the run was killed at the limit; the negated errno of reading the installed file or
// writing the copy; the runner's negative result when the interpreter could not be started.
[[nodiscard]] int VD_Extractor_Update(int limit_ms, bool *replaced);
