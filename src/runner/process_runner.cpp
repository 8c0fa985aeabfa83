// posix_spawn-based process runner: captured first stderr line, cancellation, peak memory.
//
// The wait is a poll on a pidfd of the child and on its stderr pipe, so a program's end wakes
// the caller at once; only a cancel flag adds a timeout (kCancelPollMs), for reading the flag.
// The child leads a process group of its own so that a cancel also reaches whatever it started
// (a script's own children), and it is reaped by wait4 for its resource usage.
#include "process_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

#include "cancel_flag.h"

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

class SpawnSetup {
  public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attr_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    bool Prepare(int stderr_fd) {
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD})
            sigaddset(&defaults, sig);
        return posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0) == 0 &&
               posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0) == 0 &&
               posix_spawn_file_actions_adddup2(&actions_, stderr_fd, 2) == 0 &&
               posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
               posix_spawnattr_setsigmask(&attr_, &none) == 0 &&
               posix_spawnattr_setsigdefault(&attr_, &defaults) == 0 &&
               posix_spawnattr_setpgroup(&attr_, 0) == 0 &&
               posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                    POSIX_SPAWN_SETPGROUP) == 0;
    }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// The stop sequence of a cancelled run: SIGTERM to the group, SIGKILL after the grace.
class Stopper {
  public:
    Stopper(pid_t pid, const CancelFlag* cancel) : pid_(pid), cancel_(cancel) {}

    // Sends what is due now; true once the run counts as cancelled.
    bool Step() {
        if (cancel_ == nullptr) return false;
        if (!terminated_ && cancel_->IsCancelled()) {
            kill(-pid_, SIGTERM);
            terminated_ = true;
            kill_at_ = Clock::now() + std::chrono::milliseconds(kCancelGraceMs);
        }
        if (terminated_ && !killed_ && Clock::now() >= kill_at_) {
            kill(-pid_, SIGKILL);
            killed_ = true;
        }
        return terminated_;
    }

    // The poll timeout until the next step is due: none without a flag.
    int TimeoutMs() const {
        if (cancel_ == nullptr || killed_) return killed_ ? kCancelPollMs : -1;
        if (!terminated_) return kCancelPollMs;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(kill_at_ - Clock::now()).count();
        return left <= 0 ? 0 : int(left) + 1;
    }

    // The child has ended: whatever of its group outlived it goes too.
    void Finish() const {
        if (terminated_) kill(-pid_, SIGKILL);
    }

  private:
    pid_t pid_;
    const CancelFlag* cancel_;
    bool terminated_ = false;
    bool killed_ = false;
    Clock::time_point kill_at_{};
};

// Waits until the child pid has ended (not reaping it), reading its stderr and stepping the
// stop sequence meanwhile. Without a pidfd, the child's end is found by polling waitpid.
void Supervise(pid_t pid, int pidfd, int err_fd, FirstLine& line, Stopper& stopper,
               bool& cancelled) {
    bool pipe_open = true;
    for (;;) {
        cancelled = stopper.Step() || cancelled;
        pollfd fds[2];
        nfds_t n = 0;
        if (pipe_open) fds[n++] = {err_fd, POLLIN, 0};
        const nfds_t pid_slot = n;
        if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
        int timeout = stopper.TimeoutMs();
        if (pidfd < 0 && !pipe_open) timeout = kCancelPollMs;
        const int ready = poll(fds, n, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (pipe_open && fds[0].revents != 0) pipe_open = ReadAvailable(err_fd, line);
        if (pidfd >= 0) {
            if (fds[pid_slot].revents != 0) return;
        } else if (!pipe_open || ready == 0) {
            siginfo_t info{};
            if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid == pid)
                return;
        }
    }
}

}  // namespace

ProcessResult RunProcess(const std::string& app, const std::vector<std::string>& args,
                         const CancelFlag* cancel, const RunOptions& options) {
    ProcessResult result;
    (void)options;  // the time limit is not enforced yet
    if (cancel != nullptr && cancel->IsCancelled()) {
        result.cancelled = true;
        return result;
    }
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
        result.spawn_error = errno;
        return result;
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(app.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    SpawnSetup setup;
    pid_t pid = -1;
    int err = setup.Prepare(pipe_fds[1]) ? 0 : EINVAL;
    if (err == 0)
        err = posix_spawn(&pid, app.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    close(pipe_fds[1]);
    if (err != 0) {
        close(pipe_fds[0]);
        result.spawn_error = err;
        return result;
    }
    result.started = true;
    fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
    const int pidfd = OpenPidfd(pid);

    FirstLine line;
    Stopper stopper(pid, cancel);
    Supervise(pid, pidfd, pipe_fds[0], line, stopper, result.cancelled);
    // Everything the child wrote before it ended is in the pipe now; a descendant that still
    // holds the pipe open is not waited for.
    ReadAvailable(pipe_fds[0], line);
    close(pipe_fds[0]);
    if (pidfd >= 0) close(pidfd);
    stopper.Finish();
    result.stderr_line = line.Take();

    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) return result;
    }
    result.peak_rss_kib = usage.ru_maxrss;
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.signal = WTERMSIG(status);
    }
    return result;
}

int64_t OwnPeakRssKib() {
    rusage self{};
    return getrusage(RUSAGE_SELF, &self) == 0 ? int64_t(self.ru_maxrss) : 0;
}

}  // namespace pb
