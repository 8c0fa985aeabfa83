// Starting an arch/ program and waiting for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pb {

class CancelFlag;

// How one run ended.
struct ProcessResult {
    bool started = false;  // false: the program could not be started at all
    int spawn_error = 0;   // errno of the failed start
    bool exited = false;   // ended by exit(); exit_code is valid
    int exit_code = -1;
    bool signalled = false;  // ended by a signal; signal is valid
    int signal = 0;
    std::string stderr_line;  // the first line the program wrote to stderr, bounded in size
    bool cancelled = false;   // stopped on request: it was sent SIGTERM (and SIGKILL if needed)
    // The child's peak resident memory in KiB (wait4's ru_maxrss). The kernel counts the
    // starting process's resident size at the exec into it, so it is never below the caller's
    // own size at the start: a few MiB for a small command-line caller.
    int64_t peak_rss_kib = 0;
    // How peak_rss_kib was measured: "cgroup" (memory.peak of a group of the program's own),
    // "launcher" (a small launcher starts it, so nothing of the caller is counted) or "rusage"
    // (ru_maxrss of the direct child, which includes the caller's size at the exec).
    std::string peak_method = "rusage";
    double user_seconds = 0;    // CPU time the program (and its reaped children) spent in user mode
    double system_seconds = 0;  // and in the kernel, from wait4
    bool timed_out = false;     // stopped because it ran past RunOptions::timeout_ms
    // Processes of the program's group still alive after the program itself ended; they were
    // stopped (SIGKILL to the group) before the call returned.
    int leftover_processes = 0;

    bool Succeeded() const { return started && exited && exit_code == 0; }
};

// Limits of one run beyond the cancel flag.
struct RunOptions {
    int timeout_ms = 0;  // 0: no limit; otherwise stopped like a cancel once it runs this long
};

// The longest first stderr line kept; the rest of the stream is read and discarded.
inline constexpr size_t kMaxStderrLine = 1024;

// Starts app with the arguments args (argv[0] is app itself) directly, never through a shell,
// with stdin and stdout on /dev/null, stderr captured, no other descriptor inherited and the
// caller's environment and working directory, in a process group of its own; waits for it to
// end without a time limit.
//
// With cancel, the flag is read every kCancelPollMs while the program runs (and once before it
// starts, which then does not happen): once it is set, the program's group is sent SIGTERM and,
// if the program has not ended after kCancelGraceMs, SIGKILL; it is always reaped before the
// call returns, and the result says cancelled. A program that ends by itself wakes the caller at
// once, whatever the flag's period, so a run costs no polling latency.
ProcessResult RunProcess(const std::string& app, const std::vector<std::string>& args,
                         const CancelFlag* cancel = nullptr, const RunOptions& options = {});

// The peak resident memory of this process so far, in KiB; 0 when it cannot be read.
int64_t OwnPeakRssKib();

// How often a running program's cancel flag is read, and how long SIGTERM is given.
inline constexpr int kCancelPollMs = 20;
inline constexpr int kCancelGraceMs = 300;

}  // namespace pb
