// Peak memory of one program run: forks, runs PROGRAM ARGS... with this process's standard
// streams, waits with wait4 and appends "peak_rss_kb N" to standard error. Single-threaded.
//
// The peak (ru_maxrss) of a child also counts the pages it had before its exec, so the child
// is forked from this small process rather than from a large one (a Python benchmark would
// add its own tens of megabytes). Exit status: the program's, or 127 when it cannot start.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: bench_peak_rss PROGRAM [ARGS...]\n");
        return 2;
    }
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 127;
    }
    if (pid == 0) {
        execv(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("wait4");
            return 127;
        }
    }
    fflush(stdout);
    fprintf(stderr, "peak_rss_kb %ld\n", usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
