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
    // The program's peak resident memory in KiB (wait4's ru_maxrss), and how it was measured:
    //   "launcher"  the program was started through packbench-launch, a small static program, so
    //               the figure is the program's own (what /usr/bin/time -f %M shows for it);
    //   "rusage"    it was started directly, and the kernel counts the caller's own resident size
    //               at the start into the figure: never below a few MiB for packbench-cli.
    // A cgroup's memory.peak is not used: it also counts the page cache the program's files
    // bring in, which is not the program's memory.
    int64_t peak_kib = 0;
    std::string peak_method = "rusage";
    double user_seconds =
        0;  // CPU time the program (and the children it reaped) spent in user mode
    double system_seconds = 0;  // and in the kernel, from wait4
    // The program's own run: from just before it was started to its end, as its parent saw it;
    // with the launcher, the launcher's own start is not in it.
    double wall_seconds = 0;
    bool timed_out = false;  // stopped because it ran past RunOptions::timeout_ms (not cancelled)
    // Processes of the program's group still alive after the program itself ended; they were
    // stopped (SIGKILL to the group, which happens after every run) before the call returned.
    // Counted exactly when the launcher was used; without it, only processes that still held the
    // program's stderr are noticed and counted.
    int leftover_processes = 0;

    bool Succeeded() const { return started && exited && exit_code == 0; }
};

// The launcher beside the running executable (packbench-launch), or empty when there is none.
const std::string& DefaultLauncherPath();

// How one run is started and limited beyond the cancel flag.
struct RunOptions {
    int timeout_ms = 0;  // 0: no limit; otherwise stopped like a cancel once it runs this long
    // The launcher the program is started through, so that its peak memory and CPU time are its
    // own; empty: the program is started directly (peak_method "rusage").
    std::string launcher = DefaultLauncherPath();
    // Descriptors the program gets as stdin and stdout instead of /dev/null; -1: /dev/null.
    int stdin_fd = -1, stdout_fd = -1;
};

// The longest first stderr line kept; the rest of the stream is read and discarded.
inline constexpr size_t kMaxStderrLine = 1024;

// Starts app with the arguments args (argv[0] is app itself) directly, never through a shell,
// with stdin and stdout on /dev/null, stderr captured, no other descriptor inherited and the
// caller's environment and working directory, in a process group of its own; waits for it to
// end. The program gets SIGKILL when the thread that called RunProcess dies (the parent-death
// signal), so nothing outlives a killed caller; after it has ended, whatever is left of its group
// gets SIGKILL too (leftover_processes).
//
// With cancel, the flag is read every kCancelPollMs while the program runs (and once before it
// starts, which then does not happen): once it is set, the program's group is sent SIGTERM and,
// if the program has not ended after kCancelGraceMs, SIGKILL; it is always reaped before the
// call returns, and the result says cancelled. options.timeout_ms stops it the same way once it
// has run that long, and the result says timed_out. A program that ends by itself wakes the
// caller at once, whatever the flag's period, so a run costs no polling latency.
ProcessResult RunProcess(const std::string& app, const std::vector<std::string>& args,
                         const CancelFlag* cancel = nullptr, const RunOptions& options = {});

// The peak resident memory of this process so far, in KiB; 0 when it cannot be read.
int64_t OwnPeakKib();

// How often a running program's cancel flag is read, and how long SIGTERM is given.
inline constexpr int kCancelPollMs = 20;
inline constexpr int kCancelGraceMs = 300;

}  // namespace pb
