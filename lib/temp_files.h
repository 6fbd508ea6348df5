// Temporary files of downloads and the shared cache directory (volume1/.@tmp/morvane):
// a removed task's hidden ".@tmp_IID_CID.*" files, and the non-hidden cache files that
// every process leaves there. Any thread; deletions that fail are skipped.
#pragma once

#include <cstdint>

// Removes "<cache>/.@tmp_IID_CID.*" (numbered part files, "_CID_NNNNN.*", stay).
// 0, also when nothing matched; -1 for a negative cid.
int VD_Delete_Temp_File_By_Cid(int32_t iid, int32_t cid);

// Removes every non-hidden entry "<cache>/*" (the caches of all users); hidden per-task
// files stay. Always 0; iid is not used.
int VD_Delete_All_Temp_File(int32_t iid);
