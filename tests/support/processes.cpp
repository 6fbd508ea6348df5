// The process table read from /proc (stat for state and parent, cmdline for the command).
#include "tests/support/processes.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/guards.h"
#include "tests/support/sandbox.h"

// The whole text of a /proc file; "" when it cannot be opened (the process has gone).
static std::string read_proc(const std::string &path)
{
    Fd_Guard fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.get() >= 0 ? Sandbox_Read_Fd(fd.get()) : "";
}

// One process's entry; false when it has gone.
static bool read_entry(pid_t pid, Proc_Entry *entry)
{
    const std::string dir = "/proc/" + std::to_string(pid);
    std::string stat = read_proc(dir + "/stat");
    // The command name in parentheses may hold anything: the fields follow its last ')'.
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return false;
    int parent = 0;
    entry->pid = pid;
    entry->state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &entry->state, &parent) != 2)
        return false;
    entry->parent = (pid_t)parent;
    entry->cmd = read_proc(dir + "/cmdline");
    for (char &c : entry->cmd)
        c = c == '\0' ? ' ' : c;
    return true;
}

std::vector<Proc_Entry> Proc_Scan()
{
    std::vector<Proc_Entry> found;
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    while (struct dirent *e = readdir(proc)) {
        pid_t pid = (pid_t)atoi(e->d_name);
        Proc_Entry entry;
        if (pid > 0 && read_entry(pid, &entry))
            found.push_back(entry);
    }
    closedir(proc);
    return found;
}

char Proc_State(pid_t pid)
{
    Proc_Entry entry;
    return pid > 0 && read_entry(pid, &entry) ? entry.state : 0;
}

std::vector<std::string> Proc_Leftovers(const std::string &root, pid_t daemon, const std::string &also)
{
    std::vector<std::string> found;
    const pid_t self = getpid();
    for (const Proc_Entry &p : Proc_Scan()) {
        if (p.pid == self)
            continue;
        bool zombie = p.state == 'Z' && (p.parent == self || (daemon > 0 && p.parent == daemon));
        bool ours = p.state != 'Z' && p.cmd.find(root) != std::string::npos && p.cmd.find(also) != std::string::npos;
        if (zombie || ours)
            found.push_back(std::to_string(p.pid) + " " + p.state + " parent " + std::to_string(p.parent) + " " +
                            p.cmd.substr(0, 300));
    }
    return found;
}
