// The process table for tests: /proc read as a list of live processes (pid, state, parent,
// command line), one process's state, and what a sandbox root's run left running or unreaped.
// Any thread; a process that ends while it is read is left out, never a test failure.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct Proc_Entry {
    pid_t pid = 0;
    char state = 0;        // the state letter of /proc/PID/stat ('R', 'S', 'Z', ...)
    pid_t parent = 0;
    std::string cmd;       // the command line, its NULs as spaces ("" for a zombie)
};

// Every process in /proc now.
std::vector<Proc_Entry> Proc_Scan();
// The state letter of one process; 0 when there is no such process.
char Proc_State(pid_t pid);
// What a test's run left behind: processes still alive whose command line names `root` (and
// `also`, when given), and zombies left to this process or to `daemon` (0: none). One line
// each, "pid state parent P command", for a failure message; empty when nothing is left.
std::vector<std::string> Proc_Leftovers(const std::string &root, pid_t daemon, const std::string &also = "");
