// The programs' command-line frame run over a test codec in a child process of the test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "codec.h"
#include "command_frame.h"

// How the child ended: its exit status (128 + the signal when a signal ended it) and all it
// wrote to stderr.
struct FrameRun {
    int exit_code = -1;
    std::string err;
};

// Runs "<name> mode input output" through the frame over codec in a forked child, so that a
// codec which faults or a frame which exits cannot take the test with it.
inline FrameRun RunFrameInChild(const pb::codec::Codec& codec, const char* name, const char* mode,
                                const std::string& input, const std::string& output) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        close(fds[0]);
        std::string a0 = name, a1 = mode, a2 = input, a3 = output;
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        _exit(pb::codec::RunCodecMain(codec, 4, argv));
    }
    close(fds[1]);
    FrameRun ran;
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) ran.err.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ran.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}
