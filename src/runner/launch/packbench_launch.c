/* packbench-launch: starts one arch/ program for the process runner, so that the peak memory and
 * CPU time it reports are the program's own.
 *
 * Why a separate program: exec records the starting process's resident size into the new
 * program's ru_maxrss, so a program started straight from packbench-cli never shows less than
 * the caller's 8 MiB, the window's far more. Forked from this small program, whose own anonymous
 * memory is a page or two, the program's figure is what /usr/bin/time shows for it. Why without
 * the C library (where PB_LAUNCH_NOLIBC is set): every run pays the launcher's start, and a static
 * C library's start-up alone took 0.18 ms of the 0.39 ms its exec cost here.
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
#include <linux/prctl.h>
#include <signal.h>
#include <stddef.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>

#include "../launch_record.h"

#ifdef PB_LAUNCH_NOLIBC

#if defined(__x86_64__)
static long Sys(long n, long a, long b, long c, long d, long e) {
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    long ret;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8)
                     : "rcx", "r11", "memory");
    return ret;
}
__asm__(
    ".text\n.global _start\n_start:\n\txor %rbp, %rbp\n\tmov %rsp, %rdi\n"
    "\tand $-16, %rsp\n\tcall LaunchStart\n\thlt\n");
#elif defined(__aarch64__)
static long Sys(long n, long a, long b, long c, long d, long e) {
    register long x8 __asm__("x8") = n;
    register long x0 __asm__("x0") = a;
    register long x1 __asm__("x1") = b;
    register long x2 __asm__("x2") = c;
    register long x3 __asm__("x3") = d;
    register long x4 __asm__("x4") = e;
    __asm__ volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1), "r"(x2), "r"(x3), "r"(x4) : "memory");
    return x0;
}
__asm__(
    ".text\n.global _start\n_start:\n\tmov x29, #0\n\tmov x30, #0\n\tmov x0, sp\n"
    "\tbl LaunchStart\n");
#else
#error "PB_LAUNCH_NOLIBC needs x86_64 or aarch64"
#endif

/* The compiler may call these for structure copies and clears. */
void* memset(void* d, int c, size_t n) {
    unsigned char* p = d;
    while (n--) *p++ = (unsigned char)c;
    return d;
}
void* memcpy(void* d, const void* s, size_t n) {
    unsigned char* p = d;
    const unsigned char* q = s;
    while (n--) *p++ = *q++;
    return d;
}

#else

#include <string.h>
#include <unistd.h>

static long Sys(long n, long a, long b, long c, long d, long e) {
    const long r = syscall(n, a, b, c, d, e);
    return r < 0 ? -errno : r;
}

#endif

/* Raw system calls: a negative result is minus the errno. */
#define SYS_ARGS(a, b, c, d, e) (long)(a), (long)(b), (long)(c), (long)(d), (long)(e)

static long Retry(long n, long a, long b, long c, long d, long e) {
    long r;
    do {
        r = Sys(n, a, b, c, d, e);
    } while (r == -EINTR);
    return r;
}

static int64_t Nanos(void) {
    struct timespec ts = {0, 0};
    Sys(SYS_clock_gettime, SYS_ARGS(CLOCK_MONOTONIC, &ts, 0, 0, 0));
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static int64_t Micros(struct timeval tv) {
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

static void Report(struct pb_launch_record* r) {
    r->magic = PB_LAUNCH_RECORD_MAGIC;
    Retry(SYS_write, SYS_ARGS(PB_LAUNCH_RECORD_FD, r, sizeof *r, 0, 0));
}

static void Exit(int code) {
    for (;;) Sys(SYS_exit_group, SYS_ARGS(code, 0, 0, 0, 0));
}

static int SetMask(uint64_t mask) {
    return (int)Sys(SYS_rt_sigprocmask, SYS_ARGS(SIG_SETMASK, &mask, 0, sizeof mask, 0));
}

static int Launch(int argc, char** argv, char** envp) {
    if (argc < 2 || Sys(SYS_fcntl, SYS_ARGS(PB_LAUNCH_RECORD_FD, F_SETFD, FD_CLOEXEC, 0, 0)) != 0)
        return 2;
    SetMask(~(uint64_t)0);
    /* Orphans of the program come to the launcher, so it can tell whether any are left. */
    Sys(SYS_prctl, SYS_ARGS(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0));

    struct pb_launch_record r = {0, 0, 0, 0, 0, 0, 0, 0};
    int exec_pipe[2] = {-1, -1};
    const long piped = Sys(SYS_pipe2, SYS_ARGS(exec_pipe, O_CLOEXEC, 0, 0, 0));
    if (piped < 0) {
        r.spawn_error = (int32_t)-piped;
        Report(&r);
        return 127;
    }
    const long self = Sys(SYS_getpid, SYS_ARGS(0, 0, 0, 0, 0));
    const int64_t start = Nanos();
    const long pid = Sys(SYS_clone, SYS_ARGS(SIGCHLD, 0, 0, 0, 0));
    if (pid == 0) {
        Sys(SYS_prctl, SYS_ARGS(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0));
        /* The launcher died before the line above. */
        if (Sys(SYS_getppid, SYS_ARGS(0, 0, 0, 0, 0)) != self) Exit(127);
        SetMask(0);
        int err = (int)-Sys(SYS_execve, SYS_ARGS(argv[1], argv + 1, envp, 0, 0));
        Retry(SYS_write, SYS_ARGS(exec_pipe[1], &err, sizeof err, 0, 0));
        Exit(127);
    }
    if (pid < 0) {
        r.spawn_error = (int32_t)-pid;
        Report(&r);
        return 127;
    }
    Sys(SYS_close, SYS_ARGS(exec_pipe[1], 0, 0, 0, 0));
    int err = 0;
    const long got = Retry(SYS_read, SYS_ARGS(exec_pipe[0], &err, sizeof err, 0, 0));

    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    const long waited = Retry(SYS_wait4, SYS_ARGS(pid, &status, 0, &usage, 0));
    r.wall_ns = Nanos() - start;
    if (waited != pid || got == (long)sizeof err) {
        r.spawn_error = waited != pid ? (int32_t)-waited : err;
        Report(&r);
        return 127;
    }
    r.wait_status = status;
    r.user_us = Micros(usage.ru_utime);
    r.system_us = Micros(usage.ru_stime);
    r.peak_kib = usage.ru_maxrss;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    r.descendants = Sys(SYS_waitid, SYS_ARGS(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT, 0)) == 0;
    Report(&r);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#ifdef PB_LAUNCH_NOLIBC
/* The entry point's stack: argc, then argv, a null, then the environment. */
__attribute__((used, noreturn)) void LaunchStart(long* sp) {
    const int argc = (int)sp[0];
    char** const argv = (char**)(sp + 1);
    Exit(Launch(argc, argv, argv + argc + 1));
    __builtin_unreachable();
}
#else
extern char** environ;
int main(int argc, char** argv) {
    return Launch(argc, argv, environ);
}
#endif
