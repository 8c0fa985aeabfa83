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
// With no more arguments it exits 0.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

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
        }
    }
    std::fflush(stderr);
    return 0;
}
