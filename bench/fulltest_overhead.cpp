// What the full test costs beyond its programs: the test as the window runs it (through the
// core, no display) against the same program runs started directly, on one file.
//
// Usage: pb_fulltest_bench FILE [REPEATS]   (bench/fulltest_overhead runs it on dickens)
// Each repeat runs both ways on a copy of FILE in a fresh temporary folder, alternating which
// goes first. On a shared machine the programs' own times vary by more than the overhead, so
// the wall figures are given as minimum and median over the repeats, and the bench's own CPU
// time (this process: spawning, waiting, bookkeeping), which the load does not change, beside
// them. The verification compare is timed by the test itself and reported apart.
//
// A second pass puts a program that does no work (its output a hard link to its input) in
// place of all ten and measures the same way: what remains is starting processes and the
// test's own bookkeeping, which the loaded machine's noise no longer hides. Also reports what
// flushing one archive to disk costs, the price of the compression job's fsync before it deletes a
// source. Never passes or fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "algos.h"
#include "full_test.h"
#include "info_pane.h"
#include "job_names.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class NullPane : public pb::InfoPane {
  public:
    void Clear() override {}
    void AddLine(const std::string&) override {}
};

class RowTimes : public pb::FullTestObserver {
  public:
    void RunStarted(int, int, const pb::TestRun&) override {}
    void RowReady(const pb::StatRow& row) override {
        total_ms += row.timeMs;
        ++rows;
    }
    int64_t total_ms = 0;
    int rows = 0;
};

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// One program run, started the plainest way: posix_spawn, stdio on /dev/null, waitpid.
bool Run(const std::string& exe, const char* mode, const std::string& in, const std::string& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(mode),
                               const_cast<char*>(in.c_str()), const_cast<char*>(out.c_str()),
                               nullptr};
    pid_t pid = -1;
    const int err = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    return err == 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// The 36 runs of the test (54 program starts) by hand, files named and removed as the test
// does. Seconds of wall time.
double Direct(const std::string& arch, const std::string& src) {
    const auto start = Clock::now();
    const std::string bwt = arch + pb::Catalogue()[pb::Algos::kBwt].exe;
    for (const pb::AlgoInfo& a : pb::Catalogue().items()) {
        if (!a.listed) continue;
        const std::string exe = arch + a.exe;
        const std::string archive = pb::ArchiveName(src, a.id, false);
        const std::string restored = pb::RestoredName(archive);
        if (!Run(exe, "e", src, archive) || !Run(exe, "d", archive, restored))
            std::fprintf(stderr, "direct run of %s failed\n", a.exe.c_str());
        unlink(archive.c_str());
        unlink(restored.c_str());

        const std::string pre = src + ".direct.bwt";
        const std::string bwt_archive = pb::ArchiveName(src, a.id, true);
        const std::string post = bwt_archive + ".direct.bwt";
        const std::string final_name =
            pb::BwtRestoredName(pb::RestoredName(bwt_archive), bwt_archive);
        if (!Run(bwt, "e", src, pre) || !Run(exe, "e", pre, bwt_archive) ||
            !Run(exe, "d", bwt_archive, post) || !Run(bwt, "d", post, final_name))
            std::fprintf(stderr, "direct BWT run of %s failed\n", a.exe.c_str());
        unlink(pre.c_str());
        unlink(post.c_str());
        unlink(bwt_archive.c_str());
        unlink(final_name.c_str());
    }
    return Seconds(start);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double Min(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// User and system CPU seconds of this process so far (its children not included).
double SelfCpu() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Milliseconds to flush a freshly written archive of the input's size and its folder entry.
double FlushCost(const std::string& arch, const std::string& src) {
    const std::string archive = src + ".flush.lzss";
    Run(arch + "lzsspack.exe", "e", src, archive);
    const auto start = Clock::now();
    const int fd = open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    fsync(fd);
    close(fd);
    const int dir = open(fs::path(archive).parent_path().c_str(), O_RDONLY | O_DIRECTORY);
    fsync(dir);
    close(dir);
    const double ms = Seconds(start) * 1000;
    unlink(archive.c_str());
    return ms;
}

// Runs the full test and the direct runs repeats times with the programs of arch and prints
// the figures under title. Returns {median overhead in seconds, median direct seconds}.
std::vector<double> Measure(const char* title, const std::string& arch, const std::string& src,
                            int repeats) {
    NullPane pane;
    const pb::JobContext ctx{arch, pane};
    std::vector<double> core, verify, direct, rows_s, core_cpu, direct_cpu;
    Direct(arch, src);  // warms the page cache and the programs
    for (int i = 0; i < repeats; ++i) {
        double d = 0, d_cpu = 0;
        const auto direct_run = [&] {
            const double cpu = SelfCpu();
            d = Direct(arch, src);
            d_cpu = SelfCpu() - cpu;
        };
        if (i % 2 == 1) direct_run();
        RowTimes rows;
        const double cpu = SelfCpu();
        const auto start = Clock::now();
        const pb::FullTestResult r = pb::RunFullTest(ctx, {src, true, true, true}, rows);
        const double c = Seconds(start);
        core_cpu.push_back(SelfCpu() - cpu - r.verify_seconds);
        if (i % 2 == 0) direct_run();
        if (r.outcome != pb::FullTestResult::Outcome::kDone || rows.rows != 36)
            std::fprintf(stderr, "full test: %d rows, %s\n", rows.rows,
                         r.lines.empty() ? "" : r.lines.back().c_str());
        core.push_back(c - r.verify_seconds);
        verify.push_back(r.verify_seconds);
        direct.push_back(d);
        direct_cpu.push_back(d_cpu);
        rows_s.push_back(double(rows.total_ms) / 1000);
    }
    const auto line = [](const char* what, const std::vector<double>& v) {
        std::printf("%-44s min %8.3f s   median %8.3f s\n", what, Min(v), Median(v));
    };
    std::printf("\n%s: %s, %lld bytes, %d repeats\n", title, src.c_str(),
                static_cast<long long>(fs::file_size(src)), repeats);
    line("full test through the core, less verify", core);
    line("the same runs started directly", direct);
    line("sum of the rows' times (what the table shows)", rows_s);
    line("verification compare (reported apart)", verify);
    const double o_min = Min(core) - Min(direct);
    const double o_med = Median(core) - Median(direct);
    std::printf(
        "wall overhead: min %+.3f s (%+.2f %%, %+.2f ms a run), median %+.3f s (%+.2f %%)\n", o_min,
        100 * o_min / Min(direct), 1000 * o_min / 36, o_med, 100 * o_med / Median(direct));
    const double cpu_over = Median(core_cpu) - Median(direct_cpu);
    std::printf(
        "this process's CPU: full test %.2f ms, direct %.2f ms (medians): %+.3f ms a run, "
        "%+.4f %% of the direct wall time\n",
        1000 * Median(core_cpu), 1000 * Median(direct_cpu), 1000 * cpu_over / 36,
        100 * cpu_over / Median(direct));
    return {o_med, Median(direct)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [REPEATS]\n", argv[0]);
        return 2;
    }
    const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    pb::CreateAlgos();
    const std::string arch = PB_ARCH_DIR;
    char templ[] = "/tmp/pb-fulltest-bench-XXXXXX";
    if (mkdtemp(templ) == nullptr) return 1;
    const std::string src = std::string(templ) + "/" + fs::path(argv[1]).filename().string();
    fs::copy_file(argv[1], src);

    const std::vector<double> real = Measure("the arch/ programs", arch, src, repeats);
    // The same with a program that does no work, from a folder of links named as the ten.
    const std::string links = std::string(templ) + "/arch/";
    fs::create_directory(links);
    for (const pb::AlgoInfo& a : pb::Catalogue().items())
        fs::create_symlink(PB_LINK_PROGRAM, links + a.exe);
    const std::vector<double> idle =
        Measure("a program that does no work", links, src, 5 * repeats);
    const double per_run = idle[0] / 36;
    std::printf(
        "\nthe test's own cost, from the idle pass: %.3f ms a run; over the arch/ "
        "programs' %.3f s that is %.3f %%\n",
        1000 * per_run, real[1], 100 * idle[0] / real[1]);
    std::printf("flushing one archive of this file to disk: %.2f ms\n", FlushCost(arch, src));
    fs::remove_all(templ);
    return 0;
}
