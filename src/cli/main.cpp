// packbench-cli: the full test of every file given, as tables, files and charts. This frame
// only parses, prints and writes; the measuring is the core's.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "algos.h"
#include "bench_output.h"
#include "bench_run.h"
#include "cancel_flag.h"
#include "cli_options.h"
#include "file_utils.h"
#include "replace_file.h"

namespace {

// Turns a command line into measurements: the arguments are parsed, the inputs collected and the
// output paths checked against them before a private folder is made and the loop runs. The loop
// reports to a Console, whose ticker thread redraws the progress line under the mutex that also
// guards the callbacks. A stop signal only sets the two globals here; the loop then returns what
// has finished, and main still prints and writes it. The exit status is 0 when everything verified
// and was written, 2 for bad arguments or inputs, 128 plus the signal after a stop, and 1
// otherwise.
pb::CancelFlag g_cancel;
volatile sig_atomic_t g_signal = 0;

extern "C" void OnStopSignal(int sig) {
    // Stored before the flag is raised, so whoever sees the cancellation can already read which
    // signal caused it.
    g_signal = sig;
    g_cancel.Cancel();
}

void InstallStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // The zeroed sa_flags leave out SA_RESTART, so a blocking system call may return with EINTR
    // instead of resuming.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

// Rounds to the nearest second and shows hours only when there are any: 75.6 becomes "1:16" and
// 3725 becomes "1:02:05".
std::string Clock(double seconds) {
    const long s = long(seconds + 0.5);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// Prints each file's table as it finishes and, on a terminal, keeps one progress line on
// stderr, redrawn twice a second so the elapsed time moves during a long run.
class Console : public pb::BenchObserver {
  public:
    Console(bool progress, int runs) : progress_(progress), runs_(runs) {
        // The thread starts in the constructor's body, when the mutex, the condition and the flags
        // it uses are already initialized.
        if (progress_) ticker_ = std::thread([this] { Tick(); });
    }
    ~Console() override {
        {
            // The flag changes under the mutex, so the ticker cannot test it, miss the
            // notification and then sleep out its half second.
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        // A joinable std::thread must be joined before it is destroyed. After the join nothing
        // else draws, so the line is cleared without the lock.
        if (ticker_.joinable()) ticker_.join();
        ClearLine();
    }

    void AttemptStarted(const pb::BenchProgress& p) override {
        const std::lock_guard lock(mutex_);
        current_ = p;
        have_ = true;
        Draw();
    }
    void FileFinished(const pb::FileResult& file) override {
        const std::lock_guard lock(mutex_);
        // The table and the progress line may share one terminal, so the line is erased before the
        // table is printed.
        ClearLine();
        std::fputs((pb::FileTableText(file, runs_) + "\n").c_str(), stdout);
        std::fflush(stdout);
        // Keeps the ticker from redrawing the finished file's progress until the next attempt
        // starts.
        have_ = false;
    }

  private:
    void Tick() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // The wait releases the mutex, which lets the callbacks in; a spurious wake-up only
            // redraws early. The flag is tested again afterwards so that nothing is drawn once
            // stopping has begun.
            wake_.wait_for(lock, std::chrono::milliseconds(500));
            if (!stop_) Draw();
        }
    }
    void ClearLine() {
        if (progress_) std::fputs("\r\x1b[K", stderr);
    }
    // The caller holds mutex_, since current_ and have_ are shared between the loop's thread and
    // the ticker.
    void Draw() {
        if (!progress_ || !have_) return;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const pb::BenchProgress& p = current_;
        std::string line = "file " + std::to_string(p.file + 1) + "/" +
                           std::to_string(p.file_count) + "  run " + std::to_string(p.run + 1) +
                           "/" + std::to_string(p.run_count);
        if (p.repeats > 1)
            line += " (" + std::to_string(p.repeat + 1) + "/" + std::to_string(p.repeats) + ")";
        line += "  " + p.label + "  " + Clock(elapsed) + " elapsed";
        // Assumes the rest goes at the average pace so far: 60 seconds at a share of 0.25 leaves
        // 180, shown as "~3:00". Up to one percent no estimate is given, which also avoids
        // dividing by zero.
        line += p.done > 0.01 ? ", ~" + Clock(elapsed * (1 - p.done) / p.done) + " left"
                              : ", estimating";
        line += "  " + std::filesystem::path(p.path).filename().string();
        winsize ws{};
        // One column stays free at the right edge; 79 columns are used when the terminal does not
        // tell its width.
        const size_t cols =
            ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 79;
        // Cut at a character boundary so the line never wraps.
        size_t width = 0, cut = 0;
        for (; cut < line.size(); ++cut) {
            // UTF-8 continuation bytes take no column of their own. The loop therefore stops at
            // the first byte of the character that no longer fits.
            if ((static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) continue;
            if (++width > cols) break;
        }
        line.resize(cut);
        std::fputs(("\r" + line + "\x1b[K").c_str(), stderr);
        std::fflush(stderr);
    }

    const bool progress_;
    const int runs_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool have_ = false;
    pb::BenchProgress current_;
    std::thread ticker_;
};

int Fail(const std::string& message, int status) {
    std::fprintf(stderr, "packbench-cli: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    pb::CreateAlgos();
    const pb::ParsedCliOptions parsed =
        pb::ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) return Fail(parsed.error, 2);
    const pb::CliOptions& options = *parsed.options;
    // Answered before the programs' folder is looked up, so the help works without one; the list
    // below needs that folder.
    if (options.help) {
        std::fputs(pb::CliUsage().c_str(), stdout);
        return 0;
    }
    std::string arch_dir;
    if (!pb::GetArchPath(arch_dir) || arch_dir.empty())
        return Fail("cannot find the folder of the programs (arch/ beside this program)", 1);
    if (options.list) {
        std::fputs(pb::CatalogueListText(arch_dir, options).c_str(), stdout);
        return 0;
    }
    std::string error;
    const std::vector<std::string> files = pb::CollectInputFiles(options.inputs, error);
    if (!error.empty()) return Fail(error, 2);
    const std::vector<std::pair<const char*, std::string>> outputs = {
        {"--stat", options.stat_path},
        {"--csv", options.csv_path},
        {"--json", options.json_path},
        {"--html", options.html_path}};
    // The outputs are written only after the measuring, so a clash with an input is refused before
    // any program runs. An empty path is an output nobody asked for.
    for (const auto& [option, path] : outputs) {
        for (const std::string& f : files) {
            if (!path.empty() && pb::SameFile(path, f))
                return Fail(std::string(option) + " would overwrite the input " + f, 2);
        }
    }

    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would be made in the root directory.
    std::string base = !options.workdir.empty()         ? options.workdir
                       : tmp != nullptr && *tmp != '\0' ? tmp
                                                        : "/tmp";
    std::string work = base + "/packbench-cli-XXXXXX";
    // mkdtemp replaces the six X characters in place, so work names the real folder from here on.
    if (mkdtemp(work.data()) == nullptr)
        return Fail("cannot make a temporary folder in " + base + ": " + std::strerror(errno), 1);

    InstallStopHandlers();
    pb::BenchReport report;
    {
        // The inner scope ends the ticker and clears its line before the summary is printed.
        // Without a terminal on stderr no escape sequences are written.
        Console console(isatty(STDERR_FILENO) == 1, options.runs);
        report = pb::RunBench({arch_dir, work, &g_cancel}, options, files, console);
    }
    std::error_code ec;
    // The error_code overload reports a failure without throwing, and a folder left behind does
    // not change the exit status.
    std::filesystem::remove_all(work, ec);

    if (files.size() > 1 && !report.files.empty())
        std::fputs((pb::TotalTableText(report) + "\n").c_str(), stdout);
    else if (!report.files.empty())
        std::fputs((pb::MemoryNote(report) + "\n").c_str(), stdout);
    const std::string failures = pb::FailureListText(report);
    if (!failures.empty()) std::fputs(failures.c_str(), stdout);
    if (report.cancelled) std::fputs("Stopped: the files hold the runs that finished.\n", stdout);
    std::fflush(stdout);

    bool written = true;
    // One failed output does not stop the others; it only turns the final exit status into 1.
    const auto write = [&](const std::string& path, const std::string& bytes) {
        if (path.empty()) return;
        std::string why;
        if (!pb::ReplaceFileContents(path, bytes, &why)) {
            Fail("cannot write " + path + ": " + why, 1);
            written = false;
        }
    };
    write(options.stat_path, pb::BenchStatFile(report));
    write(options.csv_path, pb::BenchCsv(report));
    write(options.json_path, pb::BenchJson(report, options));
    write(options.html_path, pb::BenchHtml(report));

    if (report.cancelled) return 128 + (g_signal != 0 ? int(g_signal) : SIGINT);
    // Compares with the number of files collected, not with those in the report, so a file that
    // never started counts against success.
    return written && report.AllSucceeded(files.size()) ? 0 : 1;
}
