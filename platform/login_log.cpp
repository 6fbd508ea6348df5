// Login log reader: scans the file for the first line whose first word is the key; lines
// longer than the capacity are cut (their rest is skipped, never read as a record).
#include "platform/login_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/guards.h"

int TextFileReader::Attach(const char *path, int, int line_capacity)
{
    if (!path)
        return -EINVAL;
    File_Guard f(fopen(path, "re"));
    if (!f.get())
        return -errno;
    path_ = path;
    line_capacity_ = line_capacity > 1 ? line_capacity : 256;
    loaded_ = false;
    return 0;
}

bool TextFileReader::Find(const char *key)
{
    loaded_ = false;
    for (std::string &w : words_)
        w.clear();
    if (!key || !*key || path_.empty())
        return false;
    File_Guard f(fopen(path_.c_str(), "re"));
    if (!f.get())
        return false;
    std::vector<char> line((size_t)line_capacity_ + 1);
    bool at_line_start = true;
    while (fgets(line.data(), (int)line.size(), f.get())) {
        size_t len = strlen(line.data());
        bool complete = len > 0 && line[len - 1] == '\n';
        bool record = at_line_start;
        at_line_start = complete;
        if (!record)
            continue;
        std::istringstream words(std::string(line.data(), complete ? len - 1 : len));
        std::string first;
        if (!(words >> first) || first != key)
            continue;
        words_[0] = first;
        for (int i = 1; i < 4; i++)
            words >> words_[i];
        loaded_ = true;
        return true;
    }
    return false;
}

std::string TextFileReader::Word(int index) const
{
    if (!loaded_ || index < 0 || index >= 4)
        return "";
    return words_[index];
}
