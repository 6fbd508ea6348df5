// Share path conversions over Share_Physical_Path; the root prefix is stripped first.
#include "lib/share_path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "platform/shares.h"
#include "platform/utf8.h"

void VD_Copy_Text(char *buffer, int capacity, const char *text)
{
    if (!buffer || capacity <= 0)
        return;
    if (!text)
        text = "";
    // One more byte than fits tells whether the text is cut; the cut never splits a character.
    size_t n = Utf8_Cut(text, strnlen(text, (size_t)capacity), (size_t)capacity - 1);
    memcpy(buffer, text, n);
    buffer[n] = '\0';
}

int VirPath_to_PhyPath(const char *virtual_path, char *buffer, int capacity)
{
    if (!virtual_path || !buffer || capacity <= 0)
        return -EINVAL;
    char *physical = nullptr;
    int rc = Share_Physical_Path(virtual_path, &physical);
    if (rc == 0)
        VD_Copy_Text(buffer, capacity, physical);
    free(physical);
    return rc;
}

int PhyPath_to_VirPath(const char *physical_path, char *buffer, int capacity)
{
    if (!physical_path || !buffer || capacity <= 0)
        return -EINVAL;
    std::string rest;
    if (!VD_Path_Strip_Root(physical_path, &rest))
        return -EINVAL;
    if (rest.empty() || rest[0] != '/')
        return -EINVAL;
    size_t second = rest.find('/', 1);
    if (second == std::string::npos)
        return -EINVAL;
    std::string candidate = rest.substr(second);
    char *resolved = nullptr;
    int rc = Share_Physical_Path(candidate.c_str(), &resolved);
    free(resolved);
    if (rc != 0)
        return rc;
    VD_Copy_Text(buffer, capacity, candidate.c_str());
    return 0;
}
