// Process runner: a clone + exec start with the parent-death signal, the first stderr line,
// cancellation and a time limit, stopped leftovers, CPU time and the program's own peak memory.
//
// Started by a clone that shares the caller's memory until the exec, as posix_spawn's does (a
// fork would copy the caller's page tables, 25 times the start from a 200 MiB caller), because
// posix_spawn cannot set the parent-death signal. A poll on a pidfd and the stderr pipe wakes the
// caller at once when the program ends. The ended child stays a zombie (waitid WNOWAIT) while its
// group is stopped, so the group's id cannot be reused meanwhile. The /proc scan that counts
// leftovers costs more than a start, so it is made only when something may be left: the launcher
// says so, or a stderr pipe is still held open.
#include "process_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "cancel_flag.h"
#include "file_utils.h"
#include "launch_record.h"
#include "unique_fd.h"

// The thread checker cannot follow a child that runs in the caller's memory until its exec: under
// it the child is started by a plain fork, which it understands.
#if defined(__SANITIZE_THREAD__)
#define PB_START_BY_FORK 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PB_START_BY_FORK 1
#endif
#endif
#ifndef PB_START_BY_FORK
#define PB_START_BY_FORK 0
#endif

extern char** environ;

namespace pb {

namespace {

using Clock = std::chrono::steady_clock;

// Keeps the first line of a byte stream that arrives in pieces.
class FirstLine {
  public:
    void Feed(const char* data, size_t n) {
        for (size_t i = 0; i < n && !done_; ++i) {
            if (data[i] == '\n') {
                done_ = true;
            } else if (line_.size() < kMaxStderrLine) {
                line_.push_back(data[i]);
            }
        }
    }
    std::string Take() {
        if (!line_.empty() && line_.back() == '\r') line_.pop_back();
        return std::move(line_);
    }

  private:
    std::string line_;
    bool done_ = false;
};

// Reads what the pipe holds now. False once it reached the end of the stream (or failed).
bool ReadAvailable(int fd, FirstLine& line) {
    char buf[4096];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) {
            line.Feed(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    const long fd = syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : int(fd);
#else
    (void)pid;
    return -1;
#endif
}

// A close-on-exec pipe whose ends lie above the standard descriptors, so that the child's
// redirections of 0, 1 and 2 never hit one of them. False with errno.
bool MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    for (int& fd : fds) {
        if (fd > 2) continue;
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int err = errno;
        close(fd);
        fd = moved;
        if (moved < 0) {
            close(fds[0] >= 0 ? fds[0] : fds[1]);
            errno = err;
            return false;
        }
    }
    read_end.Reset(fds[0]);
    write_end.Reset(fds[1]);
    return true;
}

// Everything the started child needs, prepared before the clone: between the clone and the exec
// the child shares the caller's memory and may only make async-signal-safe calls on this.
struct ChildPlan {
    const char* launcher;        // null: exec the program directly
    char* const* launcher_argv;  // launcher, app, args...
    char* const* app_argv;       // app, args... (launcher_argv + 1)
    char* const* envp;
    int stderr_fd;  // the stderr pipe's write end
    int record_fd;  // the launcher's record pipe's write end; -1 without a launcher
    int exec_fd;    // close-on-exec pipe for the errno of a failed exec
    pid_t parent;
    sigset_t defaulted;  // signals set back to their default action even if ignored
    // RunOptions' stdin and stdout, or -1 for /dev/null.
    int stdin_fd, stdout_fd;
};

// Puts /dev/null on target; false when it cannot be opened.
__attribute__((no_sanitize("address"))) bool NullOn(int target, int flags) {
    const int fd = open("/dev/null", flags);
    if (fd < 0) return false;
    if (fd != target) {
        if (dup2(fd, target) < 0) return false;
        close(fd);
    }
    return true;
}

[[noreturn]] __attribute__((no_sanitize("address"))) void ChildFail(const ChildPlan& p, int err) {
    while (write(p.exec_fd, &err, sizeof err) < 0 && errno == EINTR) {
    }
    _exit(127);
}

// The child's side of the start: sanitizer-free, since it runs on a stack the sanitizer does not
// know and never returns to unpoison it.
__attribute__((no_sanitize("address"))) int ChildMain(void* arg) {
    const ChildPlan& p = *static_cast<const ChildPlan*>(arg);
    // The caller's handlers must not run here, in its memory: caught signals get their default
    // action back (as the exec would give them); ignored ones stay ignored but for a few.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction old {};
        if (sig == SIGKILL || sig == SIGSTOP || sigaction(sig, nullptr, &old) != 0) continue;
        const bool ignored = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN;
        const bool is_default = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
        if (is_default || (ignored && !sigismember(&p.defaulted, sig))) continue;
        sigaction(sig, &dfl, nullptr);
    }
    if (setpgid(0, 0) != 0) ChildFail(p, errno);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ChildFail(p, errno);
    // The caller died before the line above: nobody waits for this run any more.
    if (getppid() != p.parent) _exit(127);
    if ((p.stdin_fd >= 0 ? dup2(p.stdin_fd, 0) < 0 : !NullOn(0, O_RDONLY)) ||
        (p.stdout_fd >= 0 ? dup2(p.stdout_fd, 1) < 0 : !NullOn(1, O_WRONLY)))
        ChildFail(p, errno);
    if (dup2(p.stderr_fd, 2) < 0) ChildFail(p, errno);
    int first_closed = 3;
    if (p.record_fd >= 0) {
        if (p.record_fd == PB_LAUNCH_RECORD_FD) {
            if (fcntl(p.record_fd, F_SETFD, 0) != 0) ChildFail(p, errno);
        } else if (dup2(p.record_fd, PB_LAUNCH_RECORD_FD) < 0) {
            ChildFail(p, errno);
        }
        first_closed = PB_LAUNCH_RECORD_FD + 1;
    }
    // Every other descriptor closes at the exec (the exec pipe with it).
    if (syscall(SYS_close_range, unsigned(first_closed), ~0u, 4u /* CLOSE_RANGE_CLOEXEC */) != 0) {
        rlimit lim{};
        const long top = getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 65536
                             ? long(lim.rlim_cur)
                             : 65536;
        for (int fd = first_closed; fd < top; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (p.launcher != nullptr) {
        execve(p.launcher, p.launcher_argv, p.envp);
        // No launcher after all: the program itself, without the record's descriptor.
        close(PB_LAUNCH_RECORD_FD);
    }
    execve(p.app_argv[0], p.app_argv, p.envp);
    ChildFail(p, errno);
}

// Starts the child of plan; its pid, or -1 with errno. Returns once the child has exec'd or
// ended, as vfork does.
pid_t StartChild(ChildPlan& plan) {
    // No handler of this process may run in the child before it has reset them.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
#if PB_START_BY_FORK
    pthread_sigmask(SIG_SETMASK, &all, &old);
    plan.parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) ChildMain(&plan);
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
#else
    constexpr size_t kStackSize = size_t(256) << 10;
    void* const stack = mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return -1;
    pthread_sigmask(SIG_SETMASK, &all, &old);
    plan.parent = getpid();
    const pid_t pid = clone(ChildMain, static_cast<char*>(stack) + kStackSize,
                            CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int err = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    munmap(stack, kStackSize);
#endif
    errno = err;
    return pid;
}

// The stop sequence of a cancelled or overlong run: SIGTERM to the group, SIGKILL after the
// grace.
class Stopper {
  public:
    Stopper(pid_t pgid, const CancelFlag* cancel, int timeout_ms, Clock::time_point start)
        : pgid_(pgid),
          cancel_(cancel),
          timeout_ms_(timeout_ms),
          deadline_(start + std::chrono::milliseconds(timeout_ms)) {}

    // Sends what is due now.
    void Step() {
        if (!terminated_) {
            if (cancel_ != nullptr && cancel_->IsCancelled()) {
                cancelled_ = true;
            } else if (timeout_ms_ > 0 && Clock::now() >= deadline_) {
                timed_out_ = true;
            } else {
                return;
            }
            kill(-pgid_, SIGTERM);
            terminated_ = true;
            kill_at_ = Clock::now() + std::chrono::milliseconds(kCancelGraceMs);
        }
        if (!killed_ && Clock::now() >= kill_at_) {
            kill(-pgid_, SIGKILL);
            killed_ = true;
        }
    }

    // The poll timeout until the next step is due: -1 when none is.
    int TimeoutMs() const {
        if (killed_) return cancel_ != nullptr || timeout_ms_ > 0 ? kCancelPollMs : -1;
        if (terminated_) return MsUntil(kill_at_);
        int t = cancel_ != nullptr ? kCancelPollMs : -1;
        if (timeout_ms_ > 0) {
            const int d = MsUntil(deadline_);
            t = t < 0 ? d : std::min(t, d);
        }
        return t;
    }

    bool cancelled() const { return cancelled_; }
    bool timed_out() const { return timed_out_; }

  private:
    static int MsUntil(Clock::time_point t) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
        return left <= 0 ? 0 : int(std::min<int64_t>(left, 1 << 30)) + 1;
    }

    pid_t pgid_;
    const CancelFlag* cancel_;
    int timeout_ms_;
    Clock::time_point deadline_;
    bool cancelled_ = false;
    bool timed_out_ = false;
    bool terminated_ = false;
    bool killed_ = false;
    Clock::time_point kill_at_{};
};

// Waits until the child pid has ended (not reaping it), reading its stderr and stepping the
// stop sequence meanwhile; the time its end was seen. Without a pidfd, the child's end is found
// by polling waitid. pipe_open says afterwards whether the stderr pipe still has a writer.
Clock::time_point Supervise(pid_t pid, int pidfd, int err_fd, FirstLine& line, Stopper& stopper,
                            bool& pipe_open) {
    pipe_open = true;
    for (;;) {
        stopper.Step();
        pollfd fds[2];
        nfds_t n = 0;
        if (pipe_open) fds[n++] = {err_fd, POLLIN, 0};
        const nfds_t pid_slot = n;
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        int timeout_ms = stopper.TimeoutMs();
        if (pidfd < 0 && (!pipe_open || timeout_ms < 0 || timeout_ms > kCancelPollMs))
            timeout_ms = kCancelPollMs;
        const int ready = poll(fds, n, timeout_ms);
        if (ready < 0 && errno != EINTR) return Clock::now();
        if (pipe_open && ready > 0 && fds[0].revents != 0) pipe_open = ReadAvailable(err_fd, line);
        if (pidfd >= 0) {
            if (ready > 0 && fds[pid_slot].revents != 0) return Clock::now();
        } else {
            siginfo_t info{};
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                return Clock::now();
        }
    }
}

// The processes of group pgid, other than leader, that have not ended; from /proc.
int CountGroup(pid_t pgid, pid_t leader) {
    DIR* const proc = opendir("/proc");
    if (proc == nullptr) return 0;
    int count = 0;
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == leader) continue;
        std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
        std::string text;
        if (!std::getline(stat, text)) continue;
        // "pid (name) state ppid pgrp ...": the name may hold anything, even ") ".
        const size_t close_paren = text.rfind(')');
        if (close_paren == std::string::npos || close_paren + 2 >= text.size()) continue;
        const char state = text[close_paren + 2];
        long ppid = 0;
        long pgrp = 0;
        if (std::sscanf(text.c_str() + close_paren + 3, "%ld %ld", &ppid, &pgrp) != 2) continue;
        if (pgrp == pgid && state != 'Z' && state != 'X') ++count;
    }
    closedir(proc);
    return count;
}

// The launcher's record, when it wrote a whole one.
bool ReadRecord(int fd, pb_launch_record& record) {
    ssize_t n;
    do {
        n = read(fd, &record, sizeof record);
    } while (n < 0 && errno == EINTR);
    return n == ssize_t(sizeof record) && record.magic == PB_LAUNCH_RECORD_MAGIC;
}

void SetStatus(int status, ProcessResult& result) {
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.signal = WTERMSIG(status);
    }
}

double Seconds(const timeval& tv) {
    return double(tv.tv_sec) + double(tv.tv_usec) / 1e6;
}

}  // namespace

const std::string& DefaultLauncherPath() {
    static const std::string path = [] {
        std::string dir;
        if (!GetModulePath(dir)) return std::string();
        const std::string candidate = dir + PB_LAUNCHER_NAME;
        return access(candidate.c_str(), X_OK) == 0 ? candidate : std::string();
    }();
    return path;
}

ProcessResult RunProcess(const std::string& app, const std::vector<std::string>& args,
                         const CancelFlag* cancel, const RunOptions& options) {
    ProcessResult result;
    if (cancel != nullptr && cancel->IsCancelled()) {
        result.cancelled = true;
        return result;
    }
    const bool use_launcher = !options.launcher.empty();
    UniqueFd err_read, err_write, record_read, record_write, exec_read, exec_write;
    if (!MakePipe(err_read, err_write) || !MakePipe(exec_read, exec_write) ||
        (use_launcher && !MakePipe(record_read, record_write))) {
        result.spawn_error = errno;
        return result;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 3);
    argv.push_back(const_cast<char*>(options.launcher.c_str()));
    argv.push_back(const_cast<char*>(app.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    ChildPlan plan{};
    plan.launcher = use_launcher ? options.launcher.c_str() : nullptr;
    plan.launcher_argv = argv.data();
    plan.app_argv = argv.data() + 1;
    plan.envp = environ;
    plan.stderr_fd = err_write.get();
    plan.stdin_fd = options.stdin_fd;
    plan.stdout_fd = options.stdout_fd;
    plan.record_fd = record_write.get();
    plan.exec_fd = exec_write.get();
    sigemptyset(&plan.defaulted);
    for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(&plan.defaulted, sig);

    const auto start = Clock::now();
    const pid_t pid = StartChild(plan);
    const int start_err = errno;
    err_write.Close();
    record_write.Close();
    exec_write.Close();
    if (pid < 0) {
        result.spawn_error = start_err;
        return result;
    }
    int exec_err = 0;
    ssize_t got;
    do {
        got = read(exec_read.get(), &exec_err, sizeof exec_err);
    } while (got < 0 && errno == EINTR);
    if (got == ssize_t(sizeof exec_err)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        result.spawn_error = exec_err;
        return result;
    }
    result.started = true;
    fcntl(err_read.get(), F_SETFL, fcntl(err_read.get(), F_GETFL) | O_NONBLOCK);
    const UniqueFd pidfd(OpenPidfd(pid));

    FirstLine line;
    Stopper stopper(pid, cancel, options.timeout_ms, start);
    bool pipe_open = true;
    const auto ended = Supervise(pid, pidfd.get(), err_read.get(), line, stopper, pipe_open);
    // Everything the child wrote before it ended is in the pipe now; a descendant that still
    // holds the pipe open is not waited for.
    if (pipe_open) pipe_open = ReadAvailable(err_read.get(), line);
    result.stderr_line = line.Take();
    result.cancelled = stopper.cancelled();
    result.timed_out = stopper.timed_out();

    pb_launch_record record{};
    const bool have_record = use_launcher && ReadRecord(record_read.get(), record);
    // The child is a zombie until the reap below, so its pid names its group still.
    if (pipe_open || (have_record && record.descendants != 0))
        result.leftover_processes = CountGroup(pid, pid);
    kill(-pid, SIGKILL);

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return result;
    }
    if (have_record && record.spawn_error != 0) {
        result.started = false;
        result.spawn_error = record.spawn_error;
        return result;
    }
    if (have_record) {
        SetStatus(record.wait_status, result);
        result.peak_kib = record.peak_kib;
        result.peak_method = "launcher";
        result.user_seconds = double(record.user_us) / 1e6;
        result.system_seconds = double(record.system_us) / 1e6;
        result.wall_seconds = double(record.wall_ns) / 1e9;
    } else {
        SetStatus(status, result);
        result.peak_kib = usage.ru_maxrss;
        result.peak_method = "rusage";
        result.user_seconds = Seconds(usage.ru_utime);
        result.system_seconds = Seconds(usage.ru_stime);
        result.wall_seconds = std::chrono::duration<double>(ended - start).count();
    }
    return result;
}

int64_t OwnPeakKib() {
    rusage self{};
    return getrusage(RUSAGE_SELF, &self) == 0 ? int64_t(self.ru_maxrss) : 0;
}

}  // namespace pb
