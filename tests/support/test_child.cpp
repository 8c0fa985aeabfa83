// A child program for runner and job tests; its arguments script what it does, in order:
//   exit N            exit with status N
//   signal N          kill itself with signal N
//   stderr TEXT       write TEXT to stderr (no newline added; "\n" in TEXT stays literal)
//   stderr-line TEXT  write TEXT and a newline to stderr
//   spam N            write N bytes of 'x' to stderr
//   copy IN OUT       copy file IN to OUT
//   write OUT TEXT    write TEXT to file OUT
//   args OUT          write every argument, one per line, to file OUT
//   sleep MS          sleep MS milliseconds
//   pid OUT           write its pid to file OUT (complete when the file appears)
//   spawn OUT MS      start a child that writes its pid to OUT and sleeps MS; go on once it has;
//   spawn-quiet OUT MS  the same, with the child's standard descriptors on /dev/null
//   alloc MIB         allocate MIB mebibytes, touch every page and keep them to the exit
//   busy MS           spend MS milliseconds of CPU time
//   self OUT          write to OUT: pid, process group, parent, then the open descriptors
//                     (number and target, one a line), then its SigBlk/SigIgn/SigCgt lines
// With no more arguments it exits 0.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Writes text to path through a temporary, so a reader never sees half of it.
void WriteWhole(const std::string& path, const std::string& text) {
    const std::string temp = path + ".part";
    std::ofstream(temp, std::ios::binary) << text;
    std::rename(temp.c_str(), path.c_str());
}

// Returns once the child has written its pid, so the caller's end never comes before it.
void Spawn(const char* out, int ms, bool quiet) {
    if (fork() != 0) {
        for (int i = 0; i < 5000 && access(out, F_OK) != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return;
    }
    if (quiet) {
        const int null = open("/dev/null", O_RDWR);
        for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
        close(null);
    }
    WriteWhole(out, std::to_string(getpid()) + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    _exit(0);
}

std::string Self() {
    std::string text = std::to_string(getpid()) + " " + std::to_string(getpgrp()) + " " +
                       std::to_string(getppid()) + "\n";
    DIR* const dir = opendir("/proc/self/fd");
    const int own = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) < 0) target[0] = '?';
        text += std::string("fd ") + e->d_name + " " + target + "\n";
    }
    closedir(dir);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("SigBlk:", 0) == 0 || line.rfind("SigIgn:", 0) == 0 ||
            line.rfind("SigCgt:", 0) == 0)
            text += line + "\n";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string op = argv[i];
        const char* a = i + 1 < argc ? argv[i + 1] : "";
        const char* b = i + 2 < argc ? argv[i + 2] : "";
        if (op == "exit") return std::atoi(a);
        if (op == "signal") {
            std::signal(std::atoi(a), SIG_DFL);
            raise(std::atoi(a));
            return 100;
        }
        if (op == "stderr") {
            std::fputs(a, stderr);
            ++i;
        } else if (op == "stderr-line") {
            std::fprintf(stderr, "%s\n", a);
            ++i;
        } else if (op == "spam") {
            const std::string s(size_t(std::atol(a)), 'x');
            std::fwrite(s.data(), 1, s.size(), stderr);
            ++i;
        } else if (op == "copy") {
            std::ifstream in(a, std::ios::binary);
            std::ofstream out(b, std::ios::binary);
            out << in.rdbuf();
            i += 2;
        } else if (op == "write") {
            std::ofstream(a, std::ios::binary) << b;
            i += 2;
        } else if (op == "args") {
            std::ofstream out(a, std::ios::binary);
            for (int k = 0; k < argc; ++k) out << argv[k] << '\n';
            ++i;
        } else if (op == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(a)));
            ++i;
        } else if (op == "pid") {
            WriteWhole(a, std::to_string(getpid()) + "\n");
            ++i;
        } else if (op == "spawn" || op == "spawn-quiet") {
            Spawn(a, std::atoi(b), op == "spawn-quiet");
            i += 2;
        } else if (op == "alloc") {
            static std::vector<std::vector<char>> kept;
            kept.emplace_back(size_t(std::atoi(a)) << 20);
            for (size_t k = 0; k < kept.back().size(); k += 4096) kept.back()[k] = char(k);
            ++i;
        } else if (op == "busy") {
            const auto until = std::chrono::milliseconds(std::atoi(a));
            rusage usage{};
            volatile unsigned sink = 0;
            for (;;) {
                for (int k = 0; k < 100000; ++k) sink = sink + unsigned(k);
                getrusage(RUSAGE_SELF, &usage);
                const auto spent = std::chrono::seconds(usage.ru_utime.tv_sec) +
                                   std::chrono::microseconds(usage.ru_utime.tv_usec);
                if (spent >= until) break;
            }
            ++i;
        } else if (op == "self") {
            WriteWhole(a, Self());
            ++i;
        }
    }
    std::fflush(stderr);
    return 0;
}
