// packbench-cli: the full test of every file given, as tables, files and charts. This frame
// only parses, prints and writes; the measuring is the core's.
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "bench_read.h"
#include "bench_run.h"
#include "cancel_flag.h"
#include "cli_options.h"
#include "file_kind.h"
#include "file_utils.h"
#include "report_file.h"
#include "utf8_text.h"
#include "visible_text.h"

namespace {

// Shared by the signal handler, the Printer and RunBench, which is given its address: setting it
// is how a run is asked to stop early.
pb::CancelFlag g_cancel;
// The last stop signal received, 0 if none. main turns it into the exit status.
volatile sig_atomic_t g_signal = 0;
std::atomic<bool> g_output_closed{false};  // standard output's reader went away

extern "C" void OnStopSignal(int sig) {
    g_signal = sig;
    g_cancel.Cancel();
}

void InstallStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART is not set, so a blocking system call may return EINTR when one of these signals
    // arrives; Printer::Print retries for that reason.
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    // A closed pipe is seen as EPIPE on the write, and stops the run like Ctrl+C.
    signal(SIGPIPE, SIG_IGN);
}

// The tables' stream: standard output, or standard error when a report file goes to standard
// output. A write that finds the reader gone stops the run.
class Printer {
  public:
    explicit Printer(bool to_stderr) : fd_(to_stderr ? STDERR_FILENO : STDOUT_FILENO) {}
    // Loops because write may take only part of the text, as pipes do. Any error other than EINTR
    // drops the rest without a message.
    void Print(const std::string& text) {
        // Once the reader is gone, further tables for standard output are dropped, while a Printer
        // on standard error keeps working.
        if (g_output_closed && fd_ == STDOUT_FILENO) return;
        std::string_view rest = text;
        while (!rest.empty()) {
            const ssize_t n = write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // Only a lost standard output cancels the run; losing standard error merely loses
                // the text.
                if (errno == EPIPE && fd_ == STDOUT_FILENO) {
                    g_output_closed = true;
                    g_cancel.Cancel();
                }
                return;
            }
            rest.remove_prefix(size_t(n));
        }
    }
    bool to_stderr() const { return fd_ == STDERR_FILENO; }

  private:
    int fd_;
};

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
    Console(Printer& printer, bool progress, int runs, bool quiet)
        : printer_(printer), progress_(progress), runs_(runs), quiet_(quiet) {
        // The thread starts in the body, when every member it uses has been built. Without a
        // progress line there is no thread at all.
        if (progress_) ticker_ = std::thread([this] { Tick(); });
    }
    ~Console() override {
        {
            // stop_ is set under the mutex so the ticker cannot test it, miss the wake-up and then
            // sleep out its half second. The join must come before the members go, since Tick uses
            // them.
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (ticker_.joinable()) ticker_.join();
        ClearLine();
    }

    // Keeps a copy of the progress for the ticker to redraw from, and the moment it came, from
    // which Draw counts the estimate down.
    void AttemptStarted(const pb::BenchProgress& p) override {
        const std::lock_guard lock(mutex_);
        current_ = p;
        estimated_at_ = std::chrono::steady_clock::now();
        have_ = true;
        Draw();
    }
    void FileFinished(const pb::FileResult& file) override {
        const std::lock_guard lock(mutex_);
        // The progress line is wiped first so the table starts on an empty line, and the lock held
        // throughout keeps the ticker from drawing into the table.
        ClearLine();
        if (!quiet_) printer_.Print(pb::FileTableText(file, runs_) + "\n");
        // Stops the ticker from redrawing the finished file's line below its table; the next
        // AttemptStarted turns it on again.
        have_ = false;
    }

  private:
    void Tick() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            // The wait releases the mutex, letting the observer calls in. An early wake-up is
            // harmless: it costs one extra redraw.
            wake_.wait_for(lock, std::chrono::milliseconds(500));
            if (!stop_) Draw();
        }
    }
    void ClearLine() {
        // Back to the first column, then erase to the end of the line. No newline is written, so
        // the line is reused.
        if (progress_) std::fputs("\r\x1b[K", stderr);
    }
    // Call with mutex_ held: it reads current_, have_ and estimated_at_, which the observer calls
    // change from outside the ticker thread.
    void Draw() {
        if (!progress_ || !have_) return;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed_seconds = std::chrono::duration<double>(now - start_).count();
        const pb::BenchProgress& p = current_;
        if (p.calibration) {
            // The samples before the run: no estimate yet, and nothing counted.
            DrawLine("calibrating " + std::to_string(p.file + 1) + "/" +
                     std::to_string(p.file_count) + "  " + p.label + "  " + Clock(elapsed_seconds) +
                     " elapsed  " +
                     pb::VisibleText(std::filesystem::path(p.path).filename().string()));
            return;
        }
        std::string line =
            "file " + std::to_string(p.file + 1) + "/" + std::to_string(p.file_count) + "  ";
        // Runs, repeats and files count from 0 and are shown from 1; a negative run marks the
        // start-up floor, which has no run number.
        line += p.run < 0 ? std::string("floor")
                          : "run " + std::to_string(p.run + 1) + "/" + std::to_string(p.run_count);
        if (p.warmup)
            line +=
                " (warm-up " + std::to_string(p.repeat + 1) + "/" + std::to_string(p.repeats) + ")";
        else if (p.repeats > 1)
            line += " (" + std::to_string(p.repeat + 1) + "/" + std::to_string(p.repeats) + ")";
        line += "  " + p.label + "  " + Clock(elapsed_seconds) + " elapsed";
        // A negative seconds_left means there is no estimate, and one made within the first
        // hundredth of the work is not shown either.
        if (p.seconds_left >= 0 && p.done > 0.01) {
            // The estimate is only renewed when an attempt starts, so it is aged here: 90 s
            // estimated 4 s ago shows as "~1:26 left". It stops at 0:00 when an attempt overruns.
            const double since = std::chrono::duration<double>(now - estimated_at_).count();
            line += ", ~" + Clock(std::max(0.0, p.seconds_left - since)) + " left";
        } else {
            line += ", estimating";
        }
        // The name goes last, so on a narrow terminal it is cut before the counts and times are.
        line += "  " + pb::VisibleText(std::filesystem::path(p.path).filename().string());
        DrawLine(std::move(line));
    }
    void DrawLine(std::string line) {
        winsize ws{};
        // One column is kept free, because filling the last one can make a terminal wrap, after
        // which "\r" would no longer return to the start of the whole line. Without a usable
        // width, 80 columns are assumed.
        const size_t cols =
            ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1 ? ws.ws_col - 1 : 79;
        // Cut at a character boundary so the line never wraps.
        size_t width = 0, cut = 0;
        // Counts characters, not bytes, by passing over continuation bytes: a two-byte letter adds
        // 1 to width. With cols at 79 the loop stops on the first byte of the 80th character, so
        // resize never splits one.
        for (; cut < line.size(); ++cut) {
            if (pb::IsUtf8Continuation(static_cast<unsigned char>(line[cut]))) continue;
            if (++width > cols) break;
        }
        line.resize(cut);
        // The old text is overwritten and only its tail erased afterwards, which avoids the
        // flicker of clearing first.
        std::fputs(("\r" + line + "\x1b[K").c_str(), stderr);
        std::fflush(stderr);
    }

    Printer& printer_;
    const bool progress_;
    const int runs_;
    const bool quiet_;
    // Must stay above estimated_at_, which is initialised from it; members are built in the order
    // they are declared.
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point estimated_at_ = start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // stop_, have_, current_ and estimated_at_ are guarded by mutex_.
    bool stop_ = false;
    bool have_ = false;
    pb::BenchProgress current_;
    std::thread ticker_;
};

// Only prints and hands status back, so a caller can write "return Fail(...)"; it does not end the
// program by itself.
int Fail(const std::string& message, int status) {
    std::fprintf(stderr, "packbench-cli: %s\n", pb::VisibleText(message).c_str());
    return status;
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "packbench-cli: %s\n", pb::VisibleText(message).c_str());
}

// The report files a compare or merge writes: "--opt FILE" pairs among args, the rest inputs.
struct Outputs {
    // Entry i here and entry i of paths are the same report, and WriteAll expects its bytes at
    // index i too.
    std::vector<std::pair<std::string, pb::ReportTarget>> targets;  // option, target
    std::vector<std::string> paths;
    std::vector<std::string> inputs;
};

bool ParseOutputs(const std::vector<std::string>& args, const std::vector<std::string>& allowed,
                  const char* command, Outputs& out, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        // A lone "-" does not start with "--" and so counts as an input.
        if (!name.starts_with("--")) {
            out.inputs.push_back(name);
            continue;
        }
        // Takes both "--md=x" and "--md x". The name is cut at the first '=', so the value may
        // hold more of them.
        if (const size_t eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        } else if (std::find(allowed.begin(), allowed.end(), name) != allowed.end()) {
            if (i + 1 == args.size()) {
                error = name + " needs a value";
                return false;
            }
            // The next argument is the value whatever it looks like, even if it begins with "--".
            value = args[++i];
        }
        // Tested after the split, so "--foo=x" is reported as '--foo'.
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            error = std::string(command) + ": unknown option '" + name + "'";
            return false;
        }
        pb::ReportTarget target;
        std::string why;
        // "--md=" gets here with an empty value and is refused like a missing one.
        if (value.empty() || !pb::ResolveReportTarget(value, target, why)) {
            error = name + " " + (value.empty() ? "needs a value" : why);
            return false;
        }
        // Two reports in one place would overwrite or run into each other. Targets are compared
        // rather than spellings, so "a.md" and "./a.md" are caught.
        for (const auto& [option, earlier] : out.targets) {
            if (pb::SameReportTarget(earlier, target)) {
                error = name + " " + value + " is the same file as " + option;
                return false;
            }
        }
        out.targets.emplace_back(name, target);
        out.paths.push_back(value);
    }
    return true;
}

// bytes must hold one entry per target, in the same order. A failed write is reported and the rest
// are still tried.
bool WriteAll(const Outputs& outs, const std::vector<std::string>& bytes) {
    bool ok = true;
    for (size_t i = 0; i < outs.targets.size(); ++i) {
        std::string why;
        if (!pb::WriteReport(outs.targets[i].second, bytes[i], why)) {
            Fail("cannot write " + outs.paths[i] + ": " + why, 1);
            ok = false;
        }
    }
    return ok;
}

// packbench-cli compare OLD.json NEW.json [--html F] [--md F]
int CompareCommand(const std::vector<std::string>& args) {
    Outputs outs;
    std::string error;
    if (!ParseOutputs(args, {"--html", "--md"}, "compare", outs, error)) return Fail(error, 2);
    if (outs.inputs.size() != 2)
        return Fail("compare: expected OLD.json NEW.json [--html FILE] [--md FILE]", 2);
    pb::StoredRun old_run, new_run;
    if (!pb::LoadBenchJson(outs.inputs[0], old_run, error) ||
        !pb::LoadBenchJson(outs.inputs[1], new_run, error))
        return Fail(error, 2);
    std::vector<std::string> bytes;
    bool to_stdout = false;
    // All reports are built before anything is printed, since the loop also finds out whether one
    // of them claims standard output; the table then moves to standard error.
    for (const auto& [option, target] : outs.targets) {
        to_stdout = to_stdout || pb::IsStandardOutput(target);
        bytes.push_back(option == "--md" ? pb::CompareMarkdown(old_run, new_run)
                                         : pb::CompareHtml(old_run, new_run));
    }
    Printer(to_stdout).Print(pb::CompareText(old_run, new_run));
    return WriteAll(outs, bytes) ? 0 : 1;
}

// packbench-cli merge A.json B.json... [--stat F] [--csv F] [--json F] [--html F] [--md F]
int MergeCommand(const std::vector<std::string>& args) {
    Outputs outs;
    std::string error;
    if (!ParseOutputs(args, {"--stat", "--csv", "--json", "--html", "--md"}, "merge", outs, error))
        return Fail(error, 2);
    if (outs.inputs.empty()) return Fail("merge: expected the parts' JSON files", 2);
    std::vector<pb::StoredRun> parts(outs.inputs.size());
    // One part that cannot be loaded ends the merge, before any output is touched.
    for (size_t i = 0; i < parts.size(); ++i)
        if (!pb::LoadBenchJson(outs.inputs[i], parts[i], error)) return Fail(error, 2);
    pb::StoredRun merged;
    if (!pb::MergeRuns(parts, merged, error)) return Fail("merge: " + error, 2);
    const pb::BenchReport& report = merged.report;
    std::vector<std::string> bytes;
    bool to_stdout = false, written = true;
    for (const auto& [option, target] : outs.targets) {
        to_stdout = to_stdout || pb::IsStandardOutput(target);
        if (option == "--stat") {
            const std::string unfit = pb::StatUnfitFileName(report);
            if (!unfit.empty()) {
                Fail("--stat not written: the file name " + unfit +
                         " holds a line break or bytes that are not UTF-8",
                     1);
                written = false;
            }
            bytes.push_back(unfit.empty() ? pb::BenchStatFile(report) : std::string());
        } else if (option == "--csv") {
            bytes.push_back(pb::BenchCsv(report));
        } else if (option == "--json") {
            bytes.push_back(pb::BenchJson(report, merged.options));
        } else if (option == "--md") {
            bytes.push_back(pb::BenchMarkdown(report));
        } else {
            // Only --html is left here, as ParseOutputs lets through nothing outside its list.
            bytes.push_back(pb::BenchHtml(report, merged.options.file_charts));
        }
    }
    Printer printer(to_stdout);
    for (const std::string& note : report.notes) Warn(note);
    printer.Print(pb::TotalTableText(report) + "\n");
    const std::string failures = pb::FailureListText(report);
    if (!failures.empty()) printer.Print(failures);
    // WriteAll stands on the left so that it runs even when written is already false; the other
    // way round, && would skip the remaining reports.
    written = WriteAll(outs, bytes) && written;
    return written && report.AllSucceeded(report.files.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    pb::CreateAlgos();
    // The two subcommands count only as the first argument. A file of that name can still be
    // measured as "./compare".
    if (argc > 1 && (std::strcmp(argv[1], "compare") == 0 || std::strcmp(argv[1], "merge") == 0)) {
        const std::vector<std::string> rest(argv + 2, argv + argc);
        return std::strcmp(argv[1], "compare") == 0 ? CompareCommand(rest) : MergeCommand(rest);
    }
    const pb::ParsedCliOptions parsed =
        pb::ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) return Fail(parsed.error, 2);
    const pb::CliOptions& options = *parsed.options;
    // Answered before the folder of programs is looked up, so the usage text is available even
    // where that folder is missing.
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

    // Every report file is looked at before anything runs: one that can never be written ends
    // the run now, not after an hour.
    struct Output {
        const char* option;
        std::string path;
        pb::ReportTarget target;
    };
    std::vector<Output> outputs;
    // The order is fixed here, whatever the command line's: it decides which option of a clashing
    // pair is named first and in what order the reports are written.
    for (const auto& [option, path] :
         {std::pair<const char*, std::string>{"--stat", options.stat_path},
          {"--csv", options.csv_path},
          {"--json", options.json_path},
          {"--html", options.html_path},
          {"--md", options.md_path}}) {
        if (path.empty()) continue;
        Output o{option, path, {}};
        std::string why;
        if (!pb::ResolveReportTarget(path, o.target, why))
            return Fail(std::string(option) + " " + why, 2);
        for (const Output& earlier : outputs) {
            if (pb::SameReportTarget(earlier.target, o.target))
                return Fail(std::string(option) + " " + path + " is the same file as " +
                                earlier.option + " " + earlier.path,
                            2);
        }
        outputs.push_back(std::move(o));
    }

    std::string error;
    pb::CollectedInputs inputs = pb::CollectInputs(options.inputs, error);
    // An error ends the program, whereas inputs in skipped only cause warnings and the run goes on
    // without them.
    if (!error.empty()) return Fail(error, 2);
    if (options.shards > 0) {
        // The part's files; an input that could not be read is listed by the first part only.
        std::vector<int64_t> sizes;
        // sizes runs parallel to inputs.files, and ShardOf returns indexes into both.
        for (const std::string& f : inputs.files) sizes.push_back(pb::GetFileLength(f));
        std::vector<std::string> part;
        for (const size_t i : pb::ShardOf(inputs.files, sizes, options.shard, options.shards))
            part.push_back(inputs.files[i]);
        inputs.files = std::move(part);
        // With three parts, an unreadable input would otherwise show up in all three reports, and
        // so again when they are merged.
        if (options.shard != 1) inputs.skipped.clear();
        // An empty part is no error: the run goes on and still writes its reports.
        if (inputs.files.empty() && inputs.skipped.empty())
            Warn("shard " + std::to_string(options.shard) + "/" + std::to_string(options.shards) +
                 " has no file to measure");
    }
    // Reports are written after the run, so without this check a mistyped name would replace a
    // measured file with its own results.
    for (const Output& o : outputs) {
        for (const std::string& f : inputs.files) {
            if (pb::SameFile(o.path, f))
                return Fail(std::string(o.option) + " would overwrite the input " + f, 2);
        }
    }
    for (const pb::SkippedInput& s : inputs.skipped) Warn("skipped " + s.path + ": " + s.reason);
    for (const std::string& d : inputs.duplicates) Warn(d);
    if (!options.stat_path.empty()) {
        for (const std::string& f : inputs.files) {
            // A name is unfit if it holds a newline or if ValidUtf8 gives back something different
            // from it. The first such name is warned about and the loop ends, because one is
            // enough to rule out the .stat; the other reports go ahead.
            if (f.find('\n') == std::string::npos && pb::ValidUtf8(f) == f) continue;
            Warn("--stat: the file name " + f +
                 " holds a line break or bytes that are not UTF-8, which a .stat file cannot "
                 "carry: the .stat will not be written");
            break;
        }
    }

    // One report on standard output is enough to move all tables to standard error, so that
    // whoever reads the report gets nothing else mixed in.
    bool tables_to_stderr = false;
    for (const Output& o : outputs)
        tables_to_stderr = tables_to_stderr || pb::IsStandardOutput(o.target);
    Printer printer(tables_to_stderr);

    // Joined without a separator, so arch_dir has to end in a slash.
    const std::string null_program = arch_dir + "nullpack.exe";
    const bool have_null = pb::IsExecutableFile(null_program);
    if (!have_null)
        Warn("no null program (" + null_program + "): the start-up floor is not measured");

    const char* tmp = std::getenv("TMPDIR");
    // The option wins, then TMPDIR if set and not empty, then /tmp.
    std::string base = !options.workdir.empty()         ? options.workdir
                       : tmp != nullptr && *tmp != '\0' ? tmp
                                                        : "/tmp";
    std::string work = base + "/packbench-cli-XXXXXX";
    // mkdtemp replaces the X's inside work itself, so from here on work is the folder's real name.
    // The unique name keeps runs side by side out of each other's files.
    if (mkdtemp(work.data()) == nullptr)
        return Fail("cannot make a temporary folder in " + base + ": " + std::strerror(errno), 1);

    // Until here a stop signal simply ends the process. From now on it only sets the flag, so that
    // the code below still removes the folder and writes the reports.
    InstallStopHandlers();
    pb::BenchReport report;
    {
        // The inner block ends the Console before anything more is printed: its destructor joins
        // the ticker and wipes the progress line, which would otherwise mix with the tables below.
        Console console(printer, isatty(STDERR_FILENO) == 1, options.runs, options.quiet);
        // The calibration feeds the progress line alone: without the line it would be wasted.
        report = pb::RunBench(
            {arch_dir, work, &g_cancel, have_null ? null_program : "", isatty(STDERR_FILENO) == 1},
            options, inputs.files, console, inputs.skipped);
    }
    // Also reached after a cancelled run. With ec passed in, a folder that cannot be removed does
    // not throw and cost the reports.
    std::error_code ec;
    std::filesystem::remove_all(work, ec);

    // A single file's table was already shown when it finished, so a total would repeat it and
    // only the memory note follows. Under quiet no file table was printed, so the total is shown
    // even for one file.
    if (report.files.size() > 1 || options.quiet)
        printer.Print(pb::TotalTableText(report) + "\n");
    else if (!report.files.empty())
        printer.Print(pb::MemoryNote(report) + "\n");
    const std::string failures = pb::FailureListText(report);
    if (!failures.empty()) printer.Print(failures);
    if (report.cancelled) printer.Print("Stopped: the files hold the runs that finished.\n");

    // Reports are written for a cancelled run as well, with what was measured by then. One that
    // fails clears written and the loop goes on to the next.
    bool written = true;
    for (const Output& o : outputs) {
        std::string bytes;
        if (std::string(o.option) == "--stat") {
            const std::string unfit = pb::StatUnfitFileName(report);
            if (!unfit.empty()) {
                Fail("--stat " + o.path + " not written: the file name " + unfit +
                         " holds a line break or bytes that are not UTF-8, which a .stat file "
                         "cannot carry",
                     1);
                written = false;
                // Leaves before WriteReport, so a .stat already at that path stays as it was.
                continue;
            }
            bytes = pb::BenchStatFile(report);
        } else if (std::string(o.option) == "--csv") {
            bytes = pb::BenchCsv(report);
        } else if (std::string(o.option) == "--json") {
            bytes = pb::BenchJson(report, options);
        } else if (std::string(o.option) == "--md") {
            bytes = pb::BenchMarkdown(report);
        } else {
            bytes = pb::BenchHtml(report, options.file_charts);
        }
        // Writing to a reader that has gone is pointless, but reports bound for real files are
        // still written.
        if (g_output_closed && pb::IsStandardOutput(o.target)) {
            written = false;
            continue;
        }
        std::string why;
        if (!pb::WriteReport(o.target, bytes, why)) {
            // errno is read before Fail, whose own output could change it. This covers a reader
            // that leaves during the report itself, after the tables went through.
            if (errno == EPIPE && pb::IsStandardOutput(o.target)) g_output_closed = true;
            Fail("cannot write " + o.path + ": " + why, 1);
            written = false;
        }
    }

    // Tested before cancelled, because Printer cancels the run when the reader goes and that case
    // should end as a broken pipe does in a shell: 128 + 13 = 141 on Linux.
    if (g_output_closed) return 128 + SIGPIPE;
    // Follows the shell's convention for a signal, 130 after Ctrl+C and 143 after SIGTERM. SIGINT
    // stands in if the run was cancelled with no signal recorded.
    if (report.cancelled) return 128 + (g_signal != 0 ? int(g_signal) : SIGINT);
    // Skipped inputs are added to the expected count, so the result is judged against everything
    // that was asked for and not just the files that could be read.
    return written && report.AllSucceeded(inputs.files.size() + inputs.skipped.size()) ? 0 : 1;
}
