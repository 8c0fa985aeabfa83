// Starting an arch/ program and waiting for it.
#pragma once

#include <string>
#include <vector>

namespace pb {

// How one run ended.
struct ProcessResult {
    bool started = false;  // false: the program could not be started at all
    int spawn_error = 0;   // errno of the failed start
    bool exited = false;   // ended by exit(); exit_code is valid
    int exit_code = -1;
    bool signalled = false;  // ended by a signal; signal is valid
    int signal = 0;
    std::string stderr_line;  // the first line the program wrote to stderr, bounded in size

    bool Succeeded() const { return started && exited && exit_code == 0; }
};

// The longest first stderr line kept; the rest of the stream is read and discarded.
inline constexpr size_t kMaxStderrLine = 1024;

// Starts app with the arguments args (argv[0] is app itself) directly, never through a shell,
// with stdin and stdout on /dev/null, stderr captured, no other descriptor inherited and the
// caller's environment and working directory; waits for it to end without a time limit.
ProcessResult RunProcess(const std::string& app, const std::vector<std::string>& args);

}  // namespace pb
