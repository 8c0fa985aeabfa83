// What the full test costs beyond its programs: the full test as the window runs it (through the
// core, no display) against the same program runs started directly, on one file.
//
// Prints both wall times (best of --runs), the verification compare measured apart, and the
// overhead in percent of the total and in milliseconds per run. Never passes or fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "algos.h"
#include "file_utils.h"
#include "full_test.h"
#include "info_pane.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class NullPane : public pb::InfoPane {
  public:
    void Clear() override {}
    void AddLine(const std::string&) override {}
};

class CountingObserver : public pb::FullTestObserver {
  public:
    void RunStarted(int, int, const pb::TestRun&) override {}
    void RowReady(const pb::StatRow&) override { ++rows; }
    int rows = 0;
};

// One program run, started directly: stdin, stdout and stderr on /dev/null.
bool Spawn(const std::string& exe, const char* mode, const std::string& in, const std::string& out) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd = 0; fd < 3; ++fd)
        posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    std::string m = mode, i = in, o = out, e = exe;
    char* argv[] = {e.data(), m.data(), i.data(), o.data(), nullptr};
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The 36 runs of the full test with BWT (54 processes), straight after one another.
double DirectRuns(const std::string& arch, const std::string& input, const std::string& work) {
    const auto start = Clock::now();
    const std::string bwt = arch + (*pb::algos)[pb::Algos::kBwt].exe;
    for (const pb::AlgoInfo& a : pb::algos->items()) {
        if (!a.listed) continue;
        const std::string exe = arch + a.exe;
        Spawn(exe, "e", input, work + "/a." + a.ext);
        Spawn(exe, "d", work + "/a." + a.ext, work + "/a.r");
        unlink((work + "/a." + a.ext).c_str());
        unlink((work + "/a.r").c_str());
        Spawn(bwt, "e", input, work + "/a.bwt");
        Spawn(exe, "e", work + "/a.bwt", work + "/a.bwt." + a.ext);
        unlink((work + "/a.bwt").c_str());
        Spawn(exe, "d", work + "/a.bwt." + a.ext, work + "/a.rb");
        Spawn(bwt, "d", work + "/a.rb", work + "/a.r");
        unlink((work + "/a.bwt." + a.ext).c_str());
        unlink((work + "/a.rb").c_str());
        unlink((work + "/a.r").c_str());
    }
    return MsSince(start);
}

std::vector<char> ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

// One byte-for-byte compare of the input with a copy of itself, as each verified restore makes.
double CompareOnce(const std::string& input, const std::string& work) {
    const std::string copy = work + "/copy";
    {
        const std::vector<char> bytes = ReadAll(input);
        std::ofstream(copy, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const auto start = Clock::now();
    const bool same = ReadAll(input) == ReadAll(copy);
    const double ms = MsSince(start);
    unlink(copy.c_str());
    return same ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string input = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    pb::CreateAlgos();
    std::string arch;
    if (!pb::GetArchPath(arch)) return 2;
    char tmpl[] = "/tmp/pb_overhead_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 2;
    const std::string work = tmpl;
    // The full test works beside its input: give it a copy in the work folder.
    const std::string copy = work + "/input";
    {
        const std::vector<char> bytes = ReadAll(input);
        std::ofstream(copy, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }

    NullPane pane;
    const pb::JobContext ctx{arch, pane};
    double best_core = 1e300, best_direct = 1e300;
    int rows = 0;
    for (int r = 0; r < runs; ++r) {
        CountingObserver observer;
        const auto start = Clock::now();
        pb::RunFullTest(ctx, {copy, true, true, true}, observer);
        best_core = std::min(best_core, MsSince(start));
        rows = observer.rows;
        best_direct = std::min(best_direct, DirectRuns(arch, copy, work));
    }
    const double compare = CompareOnce(copy, work) * 18;
    unlink(copy.c_str());
    rmdir(work.c_str());

    const double overhead = best_core - best_direct - compare;
    std::printf("file %s, %d rows, best of %d\n", input.c_str(), rows, runs);
    std::printf("full test through the core: %10.1f ms\n", best_core);
    std::printf("same 36 runs started directly: %7.1f ms\n", best_direct);
    std::printf("verification compares (18):  %8.1f ms\n", compare);
    std::printf("overhead: %.1f ms = %.2f %% of the total, %.3f ms per run\n", overhead,
                100.0 * overhead / best_core, overhead / 36.0);
    return 0;
}
