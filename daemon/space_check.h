// Space and quota check: whether what a task's download still has to write fits on the volume
// of its destination folder, in the shared temporary folder and within the user's quota on the
// destination's volume. Any thread (the task's folder text is read under its text lock);
// reads only the task, its resolved destination and the system (the sizes of the files
// in the task's own run folder included). Every failed lookup leaves the flag clear: a task is
// refused only on a positive finding.
#pragma once

#include <cstdint>
#include <string>

#include "daemon/destination.h"
#include "daemon/task.h"

// What a download leaves free on each file system it writes, beyond the bytes it needs there:
// a fixed part and a share of the expected size. The size is the extractor's figure (the video
// part alone for a "+" format), and a file system filled to its last byte fails every other
// writer on it, other users' downloads and the saves of the task lists included.
#define VD_SPACE_MARGIN_FIXED ((int64_t)16 << 20)   // 16 MiB
#define VD_SPACE_MARGIN_PART 32                     // and 1/32 (about 3 %) of the expected size

// The destination's volume and the quota (the add and the start). The volume needs what the
// run will add to it: the whole file when the destination lies on a mount of its own (the
// move is a copy), else what the run still writes in the temporary folder beside it (the move
// is a rename), both plus the margin. The quota needs the whole size. `destination` is the
// task's folder as its caller resolved it; without one, the task's own folder is resolved
// (only when the task has a size to check). 0 with *short_of_space set when either is short;
// -22 for a missing argument; the resolution's failure; the negated errno of statvfs or of an
// unknown user.
int Check_Disk_Space_Quota(const _T_DOWNLOAD_CMD_ *task, bool *short_of_space,
                           const VD_Destination *destination = nullptr);

// The run's check before the extractor starts: Check_Disk_Space_Quota, then the temporary
// folder when it lies on another mount than the destination. What the run writes there at its
// peak (the size; twice the size when a merge or a join writes the result beside its pieces),
// less what the task's run folder already holds (a failed or stopped run's partial files, which
// the extractor continues), plus the margin. As Check_Disk_Space_Quota, with *reason (when
// given) saying what is short and naming the folder; "" when nothing is.
int VD_Check_Run_Space(const _T_DOWNLOAD_CMD_ *task, bool *short_of_space, std::string *reason,
                       const VD_Destination *destination = nullptr);
