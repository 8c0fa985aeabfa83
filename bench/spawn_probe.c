/* Runs one measured process and reports its exit, peak memory and wall time on descriptor 3.
 *
 * Why a separate program: the kernel counts into a child's peak resident size the memory of
 * the process it was started from, so a child started straight from the Python interpreter
 * never shows less than the interpreter's own size. Started from this small static program,
 * the floor is a fraction of a mebibyte.
 *
 * Usage: spawn_probe TIMEOUT_SECONDS PROGRAM [ARG...]
 * The program inherits standard input, output and error. Descriptor 3 receives one line:
 * "EXIT MAXRSS_KIB NANOSECONDS TIMED_OUT", where EXIT is the exit code, or minus the signal
 * number when the program was killed; 127 when it could not be started and 126 when it could
 * not be waited for, each followed by the reason.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static volatile pid_t running = 0;
static volatile sig_atomic_t timed_out = 0;

static void on_alarm(int signum) {
    (void)signum;
    if (running > 0) {
        timed_out = 1;
        kill(running, SIGKILL);
    }
}

static long long now_ns(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: spawn_probe TIMEOUT_SECONDS PROGRAM [ARG...]\n");
        return 2;
    }
    const double timeout = atof(argv[1]);
    /* The report descriptor must not reach the measured program. */
    fcntl(3, F_SETFD, FD_CLOEXEC);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_alarm;
    sigaction(SIGALRM, &sa, NULL);

    pid_t pid = 0;
    const long long start = now_ns();
    const int err = posix_spawn(&pid, argv[2], NULL, NULL, &argv[2], environ);
    if (err != 0) {
        dprintf(3, "127 0 0 0 %s\n", strerror(err));
        fprintf(stderr, "%s: %s\n", argv[2], strerror(err));
        return 0;
    }
    running = pid;
    if (timeout > 0) {
        struct itimerval it;
        memset(&it, 0, sizeof it);
        it.it_value.tv_sec = (time_t)timeout;
        it.it_value.tv_usec = (suseconds_t)((timeout - (double)(time_t)timeout) * 1e6);
        if (it.it_value.tv_sec == 0 && it.it_value.tv_usec == 0) it.it_value.tv_usec = 1;
        setitimer(ITIMER_REAL, &it, NULL);
    }
    int status = 0;
    struct rusage usage;
    memset(&usage, 0, sizeof usage);
    pid_t got;
    do {
        got = wait4(pid, &status, 0, &usage);
    } while (got < 0 && errno == EINTR);
    const long long elapsed = now_ns() - start;
    running = 0;
    if (got < 0) {
        dprintf(3, "126 0 0 0 %s\n", strerror(errno));
        return 0;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    dprintf(3, "%d %ld %lld %d\n", code, usage.ru_maxrss, elapsed, (int)timed_out);
    return 0;
}
