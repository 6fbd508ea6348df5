// Temporary file removal by shell pattern (glob, tilde expansion on; "*" skips names
// starting with "."). Folders are removed only when empty.
#include "lib/temp_files.h"

#include <cstdio>
#include <glob.h>
#include <string>
#include <unistd.h>

#include "platform/paths.h"

static void remove_matches(const std::string &pattern)
{
    glob_t found;
    if (glob(pattern.c_str(), GLOB_TILDE, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; i++)
            if (unlink(found.gl_pathv[i]) != 0)
                rmdir(found.gl_pathv[i]);
    }
    globfree(&found);
}

int VD_Delete_Temp_File_By_Cid(int32_t iid, int32_t cid)
{
    if (cid < 0)
        return -1;
    remove_matches(VD_Path_Cache_Dir() + "/.@tmp_" + std::to_string(iid) + "_" + std::to_string(cid) + ".*");
    return 0;
}

int VD_Delete_All_Temp_File(int32_t)
{
    remove_matches(VD_Path_Cache_Dir() + "/*");
    return 0;
}
