// Runs arch/ programs through the process runner exactly as packbench-cli does and prints what
// the runner measured, for bench/peak_memory.py and the start-up floor.
//
//   pb_runner_probe run [--direct] [--ballast MIB] PROGRAM ARG...
//       one run; prints "peak_kib method user_s system_s wall_s caller_s exit leftovers", where
//       wall_s is the runner's own figure for the program and caller_s the time around RunProcess.
//       --direct starts it without the launcher; --ballast touches MIB MiB in this process
//       first, standing in for a big caller (packbench-cli is about 8 MiB, the window far more).
//   pb_runner_probe floor FILE ROUNDS PROGRAM...
//       compresses FILE with each PROGRAM in turn, ROUNDS times round-robin, through the launcher
//       and directly in the same loop; prints the best and the median of each, in milliseconds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "process_runner.h"

namespace {

using Clock = std::chrono::steady_clock;

std::vector<char> g_ballast;

void Touch(size_t mib) {
    g_ballast.assign(mib << 20, 0);
    for (size_t i = 0; i < g_ballast.size(); i += 4096) g_ballast[i] = char(i >> 12 | 1);
}

int Run(int argc, char** argv) {
    pb::RunOptions options;
    options.launcher = PB_LAUNCHER;
    int i = 2;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        if (std::strcmp(argv[i], "--direct") == 0) {
            options.launcher.clear();
        } else if (std::strcmp(argv[i], "--ballast") == 0 && i + 1 < argc) {
            Touch(size_t(std::atol(argv[++i])));
        } else {
            break;
        }
    }
    if (i >= argc) return 2;
    const std::vector<std::string> args(argv + i + 1, argv + argc);
    const auto start = Clock::now();
    const pb::ProcessResult r = pb::RunProcess(argv[i], args, nullptr, options);
    const double caller = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%lld %s %.6f %.6f %.6f %.6f %d %d\n", static_cast<long long>(r.peak_kib),
                r.peak_method.c_str(), r.user_seconds, r.system_seconds, r.wall_seconds, caller,
                r.started ? (r.exited ? r.exit_code : -r.signal) : 127, r.leftover_processes);
    if (!r.stderr_line.empty()) std::fprintf(stderr, "%s\n", r.stderr_line.c_str());
    return r.Succeeded() ? 0 : 1;
}

struct Variant {
    std::string program;
    bool launcher;
    std::vector<double> caller_ms;   // around RunProcess, as packbench-cli times a run
    std::vector<double> program_ms;  // the runner's wall_seconds
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

int Floor(int argc, char** argv) {
    if (argc < 5) return 2;
    const std::string file = argv[2];
    const int rounds = std::atoi(argv[3]);
    char dir_template[] = "/tmp/pb-floor-XXXXXX";
    const char* const dir = mkdtemp(dir_template);
    if (dir == nullptr) return 1;
    const std::string out = std::string(dir) + "/out";
    std::vector<Variant> variants;
    for (int k = 4; k < argc; ++k)
        for (const bool launcher : {true, false}) variants.push_back({argv[k], launcher, {}, {}});
    int failures = 0;
    for (int round = 0; round < rounds + 1; ++round) {  // round 0 warms up and is not counted
        for (Variant& v : variants) {
            pb::RunOptions options;
            options.launcher = v.launcher ? PB_LAUNCHER : "";
            const auto start = Clock::now();
            const pb::ProcessResult r =
                pb::RunProcess(v.program, {"e", file, out}, nullptr, options);
            const double caller =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            unlink(out.c_str());
            if (!r.Succeeded()) ++failures;
            if (round == 0) continue;
            v.caller_ms.push_back(caller);
            v.program_ms.push_back(r.wall_seconds * 1e3);
        }
    }
    rmdir(dir);
    std::printf("%-16s %-9s %9s %9s %9s %9s\n", "program", "start", "best", "median", "own best",
                "own med");
    for (const Variant& v : variants) {
        const std::string name = v.program.substr(v.program.find_last_of('/') + 1);
        std::printf("%-16s %-9s %9.3f %9.3f %9.3f %9.3f\n", name.c_str(),
                    v.launcher ? "launcher" : "direct",
                    *std::min_element(v.caller_ms.begin(), v.caller_ms.end()), Median(v.caller_ms),
                    *std::min_element(v.program_ms.begin(), v.program_ms.end()),
                    Median(v.program_ms));
    }
    if (failures != 0) std::printf("%d runs failed\n", failures);
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "run") == 0) return Run(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "floor") == 0) return Floor(argc, argv);
    std::fputs(
        "usage: pb_runner_probe run [--direct] [--ballast MIB] PROGRAM ARG...\n"
        "       pb_runner_probe floor FILE ROUNDS PROGRAM...\n",
        stderr);
    return 2;
}
