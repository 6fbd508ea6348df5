// Login log: the platform's record of live web sessions, one line "SID USER ADDRESS EPOCH"
// per session in var/run/login.log. Read only; each reader owns its loaded record.
#pragma once

#include <string>

// Reader of a text file of space-separated records keyed by their first word.
class TextFileReader {
public:
    // Attaches to a file; flags are unused, line_capacity bounds one record line.
    // 0 on success, negative errno when the file cannot be read.
    int Attach(const char *path, int flags, int line_capacity);
    // Loads the first record whose first word equals `key`; true when found.
    bool Find(const char *key);
    // Word i (0-based) of the loaded record, or "".
    std::string Word(int index) const;

protected:
    std::string path_;
    int line_capacity_ = 256;
    std::string words_[4];
    bool loaded_ = false;
};

class LoginLog : public TextFileReader {
public:
    // Loads the session record of a login token (session id); true when it is live.
    bool Has_Entry(const char *token) { return Find(token); }
    // User name of the loaded record.
    std::string User() const { return Word(1); }
};
