// Guards: scope-bound owners for descriptors, stdio streams and json-c values, used
// inside functions so every exit path releases what it opened. Not thread-shared.
#pragma once

#include <cstdio>
#include <unistd.h>
#include <json-c/json.h>

// Owns a file descriptor; closes it when the scope ends (-1: nothing owned).
class Fd_Guard {
public:
    explicit Fd_Guard(int fd = -1) : fd_(fd) {}
    ~Fd_Guard() { reset(); }
    Fd_Guard(const Fd_Guard &) = delete;
    Fd_Guard &operator=(const Fd_Guard &) = delete;
    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }
    void reset(int fd = -1) { if (fd_ >= 0) close(fd_); fd_ = fd; }
private:
    int fd_;
};

// Owns a stdio stream; fclose on scope end.
class File_Guard {
public:
    explicit File_Guard(FILE *f = nullptr) : f_(f) {}
    ~File_Guard() { reset(); }
    File_Guard(const File_Guard &) = delete;
    File_Guard &operator=(const File_Guard &) = delete;
    FILE *get() const { return f_; }
    FILE *release() { FILE *f = f_; f_ = nullptr; return f; }
    void reset(FILE *f = nullptr) { if (f_) fclose(f_); f_ = f; }
private:
    FILE *f_;
};

// Owns one reference to a json-c value; json_object_put on scope end.
class Json_Guard {
public:
    explicit Json_Guard(json_object *v = nullptr) : v_(v) {}
    ~Json_Guard() { reset(); }
    Json_Guard(const Json_Guard &) = delete;
    Json_Guard &operator=(const Json_Guard &) = delete;
    json_object *get() const { return v_; }
    json_object *release() { json_object *v = v_; v_ = nullptr; return v; }
    void reset(json_object *v = nullptr) { if (v_) json_object_put(v_); v_ = v; }
private:
    json_object *v_;
};
