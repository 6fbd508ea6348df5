// Identities: a user's uid, primary gid and supplementary groups, looked up once from the
// user database, then taken whole by a child before exec (Process_Options.as of the spawn helper, the user file child)
// or, for file work, by one thread as its file-system identity (User_Fs_Scope). Lookups run on
// any thread; the child side makes raw system calls only; a scope changes its own thread only.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

typedef struct User_Identity {
    uid_t uid;
    gid_t gid;                    // primary group
    std::vector<gid_t> groups;    // every group of the user, the primary included
} User_Identity;

// Fills *out for the user with that uid. 0; -2 unknown user; -22 missing argument or a
// negative uid; -12 when the group list cannot be read.
int User_Identity_Lookup(int32_t uid, User_Identity *out);

// Child side, between fork and exec (async-signal-safe, raw system calls): the groups, then
// real, effective and saved gid and uid become the identity's. 0, or the negated errno of the
// first call that failed (the child must then not exec).
int User_Identity_Become(const User_Identity *identity);

// For the lifetime of the scope, the calling thread's file-system uid and gid and its group
// list are the identity's, so the kernel checks every path the thread opens, creates, renames
// or removes against the user's rights (root's file capabilities are dropped meanwhile).
// The rest of the process keeps its identity; a thread or child created inside the scope
// starts with the scope's identity. Scopes do not nest. ok() is false when the
// switch failed; the thread then keeps its own identity and must do no file work for the user.
class User_Fs_Scope {
public:
    explicit User_Fs_Scope(const User_Identity *identity);
    ~User_Fs_Scope();
    User_Fs_Scope(const User_Fs_Scope &) = delete;
    User_Fs_Scope &operator=(const User_Fs_Scope &) = delete;
    bool ok() const { return ok_; }

private:
    void restore();
    bool ok_ = false;
    bool switched_ = false;
    uid_t saved_uid_ = 0;
    gid_t saved_gid_ = 0;
    std::vector<gid_t> saved_groups_;
};
