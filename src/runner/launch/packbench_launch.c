/* packbench-launch: starts one arch/ program for the process runner, so that the peak memory and
 * CPU time it reports are the program's own.
 *
 * Why a separate program: exec records the starting process's resident size into the new
 * program's ru_maxrss, so a program started straight from packbench-cli never shows less than
 * the caller's 8 MiB, the window's far more. Forked from this small static program, whose own
 * anonymous memory is a few pages, the program's figure is what /usr/bin/time shows for it.
 *
 * Started only by the runner, as  packbench-launch PROGRAM [ARG...]  with the record's
 * descriptor (PB_LAUNCH_RECORD_FD) open, in the program's process group and with the parent-death
 * signal already set. It runs PROGRAM with argv[0] = PROGRAM, the same descriptors, environment
 * and an empty signal mask, waits for it, and writes one struct pb_launch_record. While the
 * program runs the launcher blocks every signal, so a SIGTERM to the group reaches the program
 * alone and the launcher still reports how it ended; a SIGKILL ends both (the program through
 * its own parent-death signal if not through the group). Its exit status is the program's exit
 * code, or 128 + the signal; the runner reads the record instead.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "../launch_record.h"

extern char** environ;

static int64_t Micros(struct timeval tv) {
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

static int64_t Nanos(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void Report(struct pb_launch_record* r) {
    r->magic = PB_LAUNCH_RECORD_MAGIC;
    ssize_t n;
    do {
        n = write(PB_LAUNCH_RECORD_FD, r, sizeof *r);
    } while (n < 0 && errno == EINTR);
}

int main(int argc, char** argv) {
    if (argc < 2 || fcntl(PB_LAUNCH_RECORD_FD, F_SETFD, FD_CLOEXEC) != 0) return 2;
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &all, NULL);
    /* Orphans of the program come to the launcher, so it can tell whether any are left. */
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    struct pb_launch_record r;
    memset(&r, 0, sizeof r);
    int exec_pipe[2];
    if (pipe2(exec_pipe, O_CLOEXEC) != 0) {
        r.spawn_error = errno;
        Report(&r);
        return 127;
    }
    const pid_t self = getpid();
    const int64_t start = Nanos();
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(127); /* the launcher died before the line above */
        sigprocmask(SIG_SETMASK, &none, NULL);
        execve(argv[1], argv + 1, environ);
        const int err = errno;
        ssize_t n;
        do {
            n = write(exec_pipe[1], &err, sizeof err);
        } while (n < 0 && errno == EINTR);
        _exit(127);
    }
    if (pid < 0) {
        r.spawn_error = errno;
        Report(&r);
        return 127;
    }
    close(exec_pipe[1]);
    int err = 0;
    ssize_t got;
    do {
        got = read(exec_pipe[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);

    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            r.spawn_error = errno;
            Report(&r);
            return 127;
        }
    }
    r.wall_ns = Nanos() - start;
    if (got == (ssize_t)sizeof err) {
        r.spawn_error = err != 0 ? err : ENOEXEC;
        Report(&r);
        return 127;
    }
    r.wait_status = status;
    r.user_us = Micros(usage.ru_utime);
    r.system_us = Micros(usage.ru_stime);
    r.maxrss_kib = usage.ru_maxrss;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    r.descendants = waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
    Report(&r);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
