// User-identity file removal: the identity is looked up before fork (the child runs only
// raw system calls), the child takes it whole and unlinks, its exit code carries errno.
#include "platform/user_file.h"

#include <cerrno>
#include <unistd.h>

#include "platform/identity.h"
#include "platform/process.h"

int User_Remove_File(int32_t uid, const char *path)
{
    if (!path || uid < 0)
        return -22;
    User_Identity identity;
    int rc = User_Identity_Lookup(uid, &identity);
    if (rc == -12)
        identity.groups.clear();   // unreadable: the child keeps no supplementary group
    else if (rc != 0)
        return -2;
    pid_t child = fork();
    if (child < 0)
        return -errno;
    if (child == 0) {
        if (User_Identity_Become(&identity) != 0)
            _exit(EPERM);
        _exit(unlink(path) == 0 ? 0 : (errno & 0xff));
    }
    int status = 0;
    rc = Process_Wait(child, &status);
    if (rc != 0)
        return rc;
    int code = Process_Exit_Code(status);
    return code == 0 ? 0 : -code;
}
