// Fixtures of the packbench-cli tests: the built program run as a child, contract-obeying
// scripts, a two-file folder and a CSV splitter.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

// What one run of packbench-cli gave.
struct CliRun {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// How the child is started beyond its arguments.
struct CliStart {
    int stdout_fd = -1;  // the descriptor to give it as stdout; -1: the file cli.out of dir
    uid_t uid = 0;       // when not 0 (and this is root), the user it runs as
    int stderr_fd = -1;  // the descriptor for stderr (a terminal, say); -1: the file cli.err
};

// Starts packbench-cli with args, stdout and stderr into files of dir; returns its pid.
inline pid_t StartCli(const TempDir& dir, const std::vector<std::string>& args,
                      const CliStart& how = {}) {
    const std::string out = dir.File("cli.out"), err = dir.File("cli.err");
    const int fresh = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (how.uid != 0) {
        chown(out.c_str(), how.uid, gid_t(-1));
        chown(err.c_str(), how.uid, gid_t(-1));
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(how.stdout_fd >= 0 ? how.stdout_fd : fresh, 1);
        dup2(how.stderr_fd >= 0 ? how.stderr_fd : e, 2);
        if (how.uid != 0 &&
            (setgroups(0, nullptr) != 0 || setgid(how.uid) != 0 || setuid(how.uid) != 0))
            _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(PB_CLI_PROGRAM));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(PB_CLI_PROGRAM, argv.data());
        _exit(127);
    }
    close(fresh);
    close(e);
    return pid;
}

inline std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline CliRun WaitCli(const TempDir& dir, pid_t pid) {
    CliRun r;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = ReadText(dir.File("cli.out"));
    r.err = ReadText(dir.File("cli.err"));
    return r;
}

// What a Ctrl+C that stopped a run leaves: status 130, the program it was running (its pid in
// pid_file) gone, the workdir emptied and the stop said.
inline void ExpectACleanStop(const CliRun& r, const TempDir& dir, const std::string& pid_file) {
    EXPECT_EQ(r.status, 130) << r.out << r.err;
    const pid_t program = pid_t(std::stol(ReadText(pid_file)));
    EXPECT_NE(kill(program, 0), 0) << "the slow program still runs";
    EXPECT_EQ(ListDir(dir.File("work")), std::vector<std::string>{});
    EXPECT_NE(r.out.find("Stopped"), std::string::npos);
}

inline CliRun RunCli(const TempDir& dir, const std::vector<std::string>& args,
                     const CliStart& how = {}) {
    return WaitCli(dir, StartCli(dir, args, how));
}

// An executable shell script; $1, $2 and $3 are the contract's mode, input and output.
inline std::string WriteScript(const TempDir& dir, const std::string& name,
                               const std::string& body) {
    const std::string path = dir.File(name);
    std::ofstream(path, std::ios::trunc) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

// Scripts that obey the contract, and two that do not.
inline constexpr const char* kCopyScript = "cp -- \"$2\" \"$3\"";
inline constexpr const char* kFailingScript =
    "if [ \"$1\" = e ]; then echo 'mine: cannot compress: out of ideas' >&2; exit 1; fi\n"
    "cp -- \"$2\" \"$3\"";
inline constexpr const char* kWrongBytesScript =
    "if [ \"$1\" = d ]; then printf 'not the input' > \"$3\"; else cp -- \"$2\" \"$3\"; fi";

// A folder of two small files in a subfolder each level: "b.txt" and "sub/a.bin", whose name
// order puts b.txt first.
struct TwoFileFolder {
    explicit TwoFileFolder(const TempDir& dir) : path(dir.File("in")) {
        mkdir(path.c_str(), 0755);
        mkdir((path + "/sub").c_str(), 0755);
        std::string text;
        for (int i = 0; i < 60; ++i)
            text += "line " + std::to_string(i % 7) + ": the quick brown fox, again and again\n";
        std::ofstream(path + "/b.txt", std::ios::binary) << text;
        std::string bin;
        for (int i = 0; i < 1500; ++i) bin += char((i * 7919) % 251);
        std::ofstream(path + "/sub/a.bin", std::ios::binary) << bin;
        files = {path + "/b.txt", path + "/sub/a.bin"};
    }
    std::string path;
    std::vector<std::string> files;  // in the order the program takes them
};

// One CSV line split into fields (quoted fields may hold commas and doubled quotes).
inline std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                fields.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}
