// packbench-cli's run loop: each variant's programs started one after another, timed, measured
// and verified, in a private folder; the input walk and the machine's description.
#include "bench_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "algos.h"
#include "cancel_flag.h"
#include "file_compare.h"
#include "file_kind.h"
#include "file_reader.h"
#include "file_utils.h"
#include "full_test.h"
#include "info_pane.h"
#include "job_names.h"
#include "machine_state.h"
#include "pb_version.h"
#include "process_runner.h"
#include "program_run.h"
#include "progress_calibration.h"
#include "round_trip.h"
#include "sha256.h"
#include "tool_adapters.h"
#include "unique_fd.h"
#include "visible_text.h"

namespace pb {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// A path without a slash comes back whole, and one that ends in a slash gives an empty name.
std::string FileNameOf(const std::string& path) {
    const size_t sep = path.find_last_of('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The outcome of one program within an attempt.
struct Step {
    ProcessResult result;  // as the runner gave it; not started when the step never ran
    // Set only where ProgramFailureText had nothing to say. A step that returns before its program
    // starts therefore stays false, with reason telling why.
    bool ok = false;
    // Kept apart from failure: a cancelled step has ok false and an empty reason, so callers test
    // this flag first and drop the attempt instead of reporting it.
    bool cancelled = false;
    double wall_seconds = 0, user_seconds = 0, system_seconds = 0;
    int64_t peak_kib = 0;
    std::string peak_method;
    int leftovers = 0;
    std::string reason;
};

// A descriptor closed when the object goes.
class OwnedFd {
  public:
    explicit OwnedFd(int fd = -1) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) close(fd_);
    }
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    int get() const { return fd_; }
    // Closes what was held before it takes over the new descriptor. A failed open may be passed in
    // directly: its -1 is stored and never closed.
    void Reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }

  private:
    int fd_;
};

// Runs "program mode input output", or a template's command for input and output, and judges it
// by the contract: status 0 and the output there.
Step RunStep(const std::string& program, const char* mode, const std::string& input,
             const std::string& output, const CancelFlag* cancel, double timeout_seconds,
             const std::vector<std::string>* words = nullptr, const std::string& level = {}) {
    // The step starts as a failure with no reason, and each way out below fills in either reason,
    // cancelled or ok. An early return for a stream that could not be opened leaves result as it
    // was built, so Account records a failure with no time used.
    Step step;
    RunOptions run;
    // Rounding up keeps a tiny limit from becoming 0, the value used here for no limit: 0.0004 s
    // gives 1 ms and 1.5 s gives 1500 ms. The cap of 2e9 stays below the largest 32-bit int, since
    // converting a larger double would be undefined.
    run.timeout_ms =
        timeout_seconds > 0 ? int(std::min(2e9, std::ceil(timeout_seconds * 1000))) : 0;
    std::vector<std::string> args = {mode, input, output};
    std::string app = program;
    // Declared at function level so that the descriptors stay open until RunProcess has returned;
    // inside the block below they would be closed before the program started.
    OwnedFd in_fd, out_fd;
    if (words != nullptr) {
        ExpandedCommand c = ExpandTemplate(*words, input, output, level);
        // The template's first word is dropped here because the executable is passed separately in
        // app, which the caller has already resolved. The rest replaces the mode, input and output
        // arguments, so a template's program sees no mode unless its words hold one.
        args.assign(c.argv.begin() + 1, c.argv.end());
        if (!c.stdin_path.empty()) {
            in_fd.Reset(open(c.stdin_path.c_str(), O_RDONLY | O_CLOEXEC));
            if (in_fd.get() < 0) {
                step.reason =
                    "cannot open " + c.stdin_path + " for the program's input: " + ErrnoText(errno);
                return step;
            }
            run.stdin_fd = in_fd.get();
        }
        if (!c.stdout_path.empty()) {
            // The output file is created and emptied here, before the program runs. O_CLOEXEC
            // keeps this descriptor number itself from surviving an exec.
            out_fd.Reset(
                open(c.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
            if (out_fd.get() < 0) {
                step.reason = "cannot create " + c.stdout_path +
                              " for the program's output: " + ErrnoText(errno);
                return step;
            }
            run.stdout_fd = out_fd.get();
        }
    }
    const auto start = Clock::now();
    step.result = RunProcess(app, args, cancel, run);
    const ProcessResult& r = step.result;
    // The program's own run where the runner measured it, without the launcher's start.
    const double around = std::chrono::duration<double>(Clock::now() - start).count();
    // A measured time of zero counts as not measured, and the clock around the whole call is used
    // instead, which also contains the start of the process.
    step.wall_seconds = r.wall_seconds > 0 ? r.wall_seconds : around;
    step.user_seconds = r.user_seconds;
    step.system_seconds = r.system_seconds;
    step.peak_kib = r.peak_kib;
    step.peak_method = r.peak_method;
    step.leftovers = r.leftover_processes;
    // Tested before any failure text is made, because a program stopped by the user would
    // otherwise be reported as a failure of the program.
    if (ProgramEndOf(r) == ProgramEnd::kCancelled) {
        step.cancelled = true;
        return step;
    }
    // The output is looked at only now, after the program ended, and must be a regular file. The
    // last argument is true only for programs run without a template: for those alone do the exit
    // statuses have agreed meanings.
    step.reason =
        ProgramFailureText(r, FileNameOf(program), GetFileKind(output) == FileKind::kRegular,
                           timeout_seconds, words == nullptr);
    step.ok = step.reason.empty();
    return step;
}

// A fresh folder for one attempt, removed with what is left in it when the object goes.
class AttemptFolder {
  public:
    explicit AttemptFolder(const std::string& work_dir) : dir_(work_dir + "/attempt") {
        std::error_code ec;
        // Clears what an earlier attempt may have left, so that no old output can pass for the
        // result of this one. The next call overwrites ec, so error() tells only of the creation.
        fs::remove_all(dir_, ec);
        fs::create_directory(dir_, ec);
        error_ = ec;
    }
    ~AttemptFolder() {
        // The error is collected and dropped: the overload without it could throw, and an
        // exception leaving a destructor ends the process.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    AttemptFolder(const AttemptFolder&) = delete;
    AttemptFolder& operator=(const AttemptFolder&) = delete;

    std::string File(const std::string& name) const { return dir_ + "/" + name; }
    const std::string& path() const { return dir_; }
    const std::error_code& error() const { return error_; }

  private:
    std::string dir_;
    std::error_code error_;
};

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, not at its start. Replacing "input" by
    // "/data/input.txt" would otherwise find its own result again and never end.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A program's line names the attempt's temporaries; the user knows the files by their own
// names: the archive as the window would call it, the restored file as "FILE (restored)".
std::string UserFacing(std::string line, const AttemptFolder& dir, const std::string& file) {
    // The order matters, as each name here begins with the next shorter one. With "restored"
    // replaced first, "restored.bwt" would become "FILE (restored).bwt", and with the folder
    // replaced first none of the file names would be found any more.
    ReplaceAll(line, dir.File("restored.bwt"), file + ".bwt (restored)");
    ReplaceAll(line, dir.File("restored"), file + " (restored)");
    ReplaceAll(line, dir.File("input"), file);
    ReplaceAll(line, dir.path(), "the private folder");
    return line;
}

// Adds a step's figures to one side of a sample; false (with the failure recorded) when the
// step did not succeed.
bool Account(const Step& step, const char* name, bool encode, BenchSample& sample,
             const AttemptFolder& dir, const std::string& file) {
    (encode ? sample.encode_seconds : sample.decode_seconds) += step.wall_seconds;
    (encode ? sample.encode_user_seconds : sample.decode_user_seconds) += step.user_seconds;
    (encode ? sample.encode_system_seconds : sample.decode_system_seconds) += step.system_seconds;
    int64_t& peak = encode ? sample.encode_peak_kib : sample.decode_peak_kib;
    // Times add up but peaks do not, because the programs run one after another. Steps of 1.2 s
    // with 5000 KiB and 0.8 s with 900 KiB give 2.0 s and 5000 KiB.
    peak = std::max(peak, step.peak_kib);
    // The first step that names a method decides for the whole sample; later steps do not change
    // it.
    if (sample.peak_method.empty()) sample.peak_method = step.peak_method;
    sample.leftover_processes += step.leftovers;
    if (step.ok) return true;
    // A non-empty failed_step is the mark of failure that AttemptRunner, the archive observer and
    // RunAttempt all test, so it must be set whenever the step is not ok.
    sample.failed_step = name;
    sample.reason = UserFacing(step.reason, dir, file);
    return false;
}

// The byte-for-byte check of a round trip, in English: nothing when the restored file equalled
// input.
std::optional<std::string> ComparisonText(const FileComparison& c, const std::string& input) {
    switch (c.outcome) {
        case FileComparison::Outcome::kSame:
            return std::nullopt;
        case FileComparison::Outcome::kCannotOpen:
            return c.failed_second ? "cannot open the restored file: " + ErrnoText(c.error)
                                   : "cannot open " + VisibleText(input) +
                                         " again to compare: " + ErrnoText(c.error);
        case FileComparison::Outcome::kCannotRead:
            return c.failed_second ? std::string("cannot read the restored file")
                                   : "cannot read " + VisibleText(input) + " again to compare";
        case FileComparison::Outcome::kDifferent:
            break;
    }
    return "the restored file differs from " + VisibleText(input);
}

// The info pane of an attempt's jobs: packbench-cli shows none of their lines.
class NoPane : public InfoPane {
  public:
    void Clear() override {}
    void AddLine(const std::string&) override {}
};

// Starts the programs of one attempt's round trip the CLI's way (RunStep: its time limit,
// launcher and templates) and adds each one's figures to the sample. The first program that fails
// is the sample's failure; after it nothing more starts.
class AttemptRunner : public ProgramRunner {
  public:
    AttemptRunner(const BenchSetup& setup, const CliOptions& options, const BenchVariant& v,
                  const std::string& path, const AttemptFolder& dir, BenchSample& sample)
        : setup_(setup),
          v_(v),
          path_(path),
          dir_(dir),
          sample_(sample),
          own_(v.entry >= 0 ? nullptr : &options.programs[size_t(v.program)]),
          limit_(options.timeout_seconds) {
        coder_ = own_ == nullptr ? setup.arch_dir + Catalogue()[v.entry].exe : own_->path;
        // These stay null for catalogue entries and for user programs without a template, and a
        // null list is what makes RunStep use the plain mode, input and output arguments.
        packs_ = own_ != nullptr && own_->IsTemplate() ? &own_->compress : nullptr;
        unpacks_ = own_ != nullptr && own_->IsTemplate() ? &own_->restore : nullptr;
        // A template's restore may name another executable than its compress.
        uncoder_ = unpacks_ != nullptr ? FindExecutable((*unpacks_)[0]) : coder_;
        // The round trip needs an AlgoInfo for its request, so one is made up for the user's
        // program. It lives in this object, and algo() hands out a reference to it.
        if (own_ != nullptr) algo_ = {-1, v.name, own_->name, own_->path, false};
    }

    // The compressor the round trip runs: the catalogue's entry or the user's program.
    const AlgoInfo& algo() const { return own_ == nullptr ? Catalogue()[v_.entry] : algo_; }
    bool cancelled() const { return cancelled_; }

    // This is where the round trip's jobs hand over each program. The returned result tells the
    // job how the program ended, while the verdict by the CLI's rules goes into the sample, and
    // the two can differ: status 0 without an output file is a failure only in the sample.
    ProcessResult Run(const AlgoInfo& algo, const char* mode, const std::string& input,
                      const std::string& output) override {
        // Once a step has failed or been cancelled, further requests get a default result and
        // start nothing. This keeps the first failure from being overwritten and stops work on an
        // attempt that is already lost.
        if (cancelled_ || !sample_.failed_step.empty()) return {};
        const bool encode = mode[0] == 'e';
        const char* const step_name = encode ? "compress" : "restore";
        Step s;
        // The BWT pass is recognised by the address of its catalogue entry, not by name, so the
        // caller must pass the entry itself and not a copy. It runs from the programs' folder with
        // plain arguments even when the variant's compressor is a user's template.
        if (&algo == &Catalogue()[Algos::kBwt]) {
            s = RunStep(setup_.arch_dir + algo.exe, mode, input, output, setup_.cancel, limit_);
        } else {
            s = RunStep(encode ? coder_ : uncoder_, mode, input, output, setup_.cancel, limit_,
                        encode ? packs_ : unpacks_, v_.level);
        }
        // A cancelled step adds nothing to the sample, because RunAttempt throws the whole sample
        // away.
        if (s.cancelled) {
            cancelled_ = true;
        } else {
            Account(s, step_name, encode, sample_, dir_, path_);
        }
        return s.result;
    }

  private:
    const BenchSetup& setup_;
    const BenchVariant& v_;
    const std::string& path_;
    const AttemptFolder& dir_;
    BenchSample& sample_;
    const ExternalProgram* own_;
    const double limit_;
    std::string coder_, uncoder_;
    const std::vector<std::string>* packs_ = nullptr;
    const std::vector<std::string>* unpacks_ = nullptr;
    AlgoInfo algo_{};
    bool cancelled_ = false;
};

// One attempt: the jobs' round trip in the attempt's folder, compression (with the pre-pass),
// restore (with the post-pass) and verification, its programs run by AttemptRunner. Nothing when
// it was cancelled.
std::optional<BenchSample> RunAttempt(const BenchSetup& setup, const CliOptions& options,
                                      const BenchVariant& v, const std::string& path) {
    BenchSample sample;
    // Lives until this function returns, so the archive and the restored file are still there for
    // the comparison and are removed on each way out, cancellation included.
    const AttemptFolder dir(setup.work_dir);
    if (dir.error()) {
        sample.failed_step = "compress";
        sample.reason =
            "cannot make a temporary folder in " + setup.work_dir + ": " + dir.error().message();
        return sample;
    }
    AttemptRunner runner(setup, options, v, path, dir, sample);
    NoPane pane;
    const JobContext ctx{setup.arch_dir, pane, setup.cancel, &runner};
    // The archive's size, once its compression succeeded.
    class Archive : public RoundTripObserver {
      public:
        explicit Archive(BenchSample& sample) : sample_(sample) {}
        bool Compressed(const EncodeMeasurement& m) override {
            // The job may count a compression as done that the runner has already recorded as
            // failed, so the size is stored only while no failure is known.
            if (sample_.failed_step.empty()) {
                sample_.encoded = true;
                sample_.archive_bytes = m.archive_bytes;
            }
            return true;
        }

      private:
        BenchSample& sample_;
    } archive(sample);
    RoundTripRequest request;
    // Points into the runner or the catalogue, so the runner must stay alive until RunRoundTrip
    // has returned.
    request.algo = &runner.algo();
    request.source = path;
    request.bwt = v.bwt;
    request.naming = RoundTripNaming::kPrivateFolder;
    request.folder = dir.path();
    const RoundTripResult trip = RunRoundTrip(ctx, request, archive);
    // Comes before the tests for failure: a cancelled attempt may look half finished, and nothing
    // of it may reach the report.
    if (runner.cancelled() || trip.cancelled) return std::nullopt;
    // A program's own failure, as the runner recorded it.
    if (!sample.failed_step.empty()) return sample;
    if (trip.failed == RoundTripStep::kCompress || trip.failed == RoundTripStep::kRestore) {
        sample.failed_step = trip.failed == RoundTripStep::kCompress ? "compress" : "restore";
        // Otherwise the file went, or turned into something else, after it was measured.
        sample.reason = trip.failure && trip.failure->kind == JobFailure::Kind::kNoArchFolder
                            ? std::string("the folder of the programs is unknown")
                            : "cannot read " + VisibleText(path) + " any more";
        return sample;
    }
    if (trip.failed == RoundTripStep::kVerify) {
        sample.failed_step = "verify";
        sample.reason = *ComparisonText(trip.comparison, path);
        return sample;
    }
    // Reached only when no program failed and the trip reports no failed step. The spreads, the
    // peaks and the archive size count only samples with this mark.
    sample.verified = true;
    return sample;
}

// The null program on a file: its wall time, or the failure line; nothing when cancelled.
std::optional<Step> RunNullAttempt(const BenchSetup& setup, const CliOptions& options,
                                   const std::string& path) {
    const AttemptFolder dir(setup.work_dir);
    if (dir.error()) {
        Step s;
        s.reason = "cannot make a temporary folder in " + setup.work_dir;
        return s;
    }
    Step s = RunStep(setup.null_program, "e", path, dir.File("input.null"), setup.cancel,
                     options.timeout_seconds);
    if (s.cancelled) return std::nullopt;
    s.reason = UserFacing(s.reason, dir, path);
    return s;
}

// The calibration: each lane once on a sample of every file PlanCalibration picks, in the
// workdir, each time told to the estimate alone. False when it was cancelled.
bool Calibrate(const BenchSetup& setup, const CliOptions& options,
               const std::vector<BenchVariant>& plan, const std::vector<std::string>& files,
               const std::vector<double>& bytes, bool with_floor, ProgressEstimate& estimate,
               BenchObserver& observer, CalibrationInfo& info) {
    const auto begin = Clock::now();
    info.ran = true;
    // PlanCalibration takes whole bytes, while the caller's weights are doubles that were at least
    // 1, so an empty file appears here with size 1.
    const std::vector<int64_t> sizes(bytes.begin(), bytes.end());
    // Warm-up runs are included, since they take time in the real run just as the measured ones
    // do.
    const CalibrationPlan calibration = PlanCalibration(sizes, options.runs + options.warmup);
    const std::vector<size_t>& chosen = calibration.files;
    // Placed beside the attempt folder and not inside it, because each AttemptFolder wipes its own
    // directory and would take the sample with it.
    const std::string dir = setup.work_dir + "/sample";
    if (!chosen.empty() && mkdir(dir.c_str(), 0700) != 0) return true;  // no samples, no harm
    const int variants = int(plan.size());
    bool cancelled = false;
    for (size_t k = 0; k < chosen.size() && !cancelled; ++k) {
        const size_t fi = chosen[k];
        // The sample keeps the name of its file. Each sample is removed before the next one is
        // cut, so files of the same name from different folders do not collide.
        const std::string sample = dir + "/" + FileNameOf(files[fi]);
        std::string error;
        if (!CutSample(files[fi], sizes[fi], calibration.piece_bytes, sample, error))
            continue;  // the votes serve it
        // Measured from the file that was written, and raised to 1 so that an empty sample still
        // has a weight.
        const double sample_bytes = double(std::max<int64_t>(1, GetFileLength(sample)));
        ++info.files;
        // The value -1 stands for the null program and is used only with a floor; the variants
        // follow from 0 up.
        for (int i = with_floor ? -1 : 0; i < variants && !cancelled; ++i) {
            if (setup.cancel != nullptr && setup.cancel->IsCancelled()) {
                cancelled = true;
                break;
            }
            // The null program's lane comes after those of the variants, the same numbering as
            // null_lane in RunBench. With three variants the lanes are 0 to 2 and the null program
            // has lane 3.
            const int lane = i < 0 ? variants : i;
            observer.AttemptStarted({int(k), int(chosen.size()), i, variants, 0, 1, false,
                                     i < 0 ? "null program" : plan[size_t(i)].label, files[fi], 0,
                                     -1, true});
            // The programs' CPU time; their wall time where the runner gives none.
            const auto start = Clock::now();
            bool ok = false;
            double cpu = 0;
            if (i < 0) {
                const std::optional<Step> s = RunNullAttempt(setup, options, sample);
                cancelled = !s;
                ok = s && s->ok;
                if (ok) cpu = s->user_seconds + s->system_seconds;
            } else {
                const std::optional<BenchSample> s =
                    RunAttempt(setup, options, plan[size_t(i)], sample);
                // An empty optional means cancelled and nothing else; an attempt that failed still
                // returns a value, and ok carries its verdict.
                cancelled = !s;
                ok = s && s->verified;
                if (ok) cpu = s->EncodeCpuSeconds() + s->DecodeCpuSeconds();
            }
            // Leaves only the loop over the lanes, so the sample and its folder are still removed
            // below, and the cancelled run is not counted.
            if (cancelled) break;
            ++info.runs;
            const double wall = std::chrono::duration<double>(Clock::now() - start).count();
            // Failed runs are passed on too, marked by ok. Their cpu stayed 0, so they bring the
            // wall time, which here covers the whole attempt with its folder and its comparison.
            estimate.Sample(lane, int(fi), sample_bytes, cpu > 0 ? cpu : wall, ok);
        }
        unlink(sample.c_str());
    }
    if (!chosen.empty()) rmdir(dir.c_str());
    info.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // Failed programs do not make this false; only a cancellation does, and RunBench then measures
    // no file.
    return !cancelled;
}

// The one place where samples are filtered for the spreads: a failed or unverified sample never
// enters a median, even though its times were added up. Without a verified sample SpreadOf gets an
// empty list.
template <class Get>
Spread SpreadOver(const std::vector<BenchSample>& samples, Get get) {
    std::vector<double> values;
    for (const BenchSample& s : samples)
        if (s.verified) values.push_back(get(s));
    return SpreadOf(std::move(values));
}

// Gives 0 when no sample was verified.
template <class Get>
int64_t MaxOverVerified(const std::vector<BenchSample>& samples, Get get) {
    int64_t peak = 0;
    for (const BenchSample& s : samples)
        if (s.verified) peak = std::max(peak, get(s));
    return peak;
}

// Gives the value behind the separator on the first line that starts with key, without leading
// spaces and without one pair of surrounding quotes. PRETTY_NAME="Some Linux 1" gives Some Linux
// 1. A file that cannot be opened yields no lines, so the result is empty.
std::string FirstLineOf(const std::string& path, const std::string& key, char separator) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(key)) continue;
        const size_t sep = line.find(separator);
        if (sep == std::string::npos) continue;
        size_t start = sep + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        std::string value = line.substr(start);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// A mount point as /proc/self/mountinfo writes it: space, tab, newline and backslash as \ooo.
std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The bound makes sure that three characters follow the backslash. In /mnt/my\040disk the
        // digits 040 are octal for 32, a space, which gives "/mnt/my disk"; a backslash without
        // three octal digits is copied as it stands.
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string digits = s.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(),
                                                  [](char c) { return c >= '0' && c <= '7'; })) {
                out += char(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

}  // namespace

// Takes its values by copy because it sorts them. For 3, 1, 10 and 2 the sorted list is 1, 2, 3,
// 10, so the median is 2.5 and the minimum 1. The deviations 0.5, 0.5, 1.5 and 7.5 then give a mad
// of 1, which the outlier 10 hardly moves.
Spread SpreadOf(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    // Sorts the caller's vector in place and must not be given an empty one, as n / 2 - 1 would
    // wrap around.
    const auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    s.n = int(values.size());
    s.median = median(values);
    // Is the minimum only because the call to median just above has sorted values; the two lines
    // cannot change places.
    s.min = values.front();
    std::vector<double> deviations;
    for (const double v : values) deviations.push_back(std::abs(v - s.median));
    s.mad = median(deviations);
    return s;
}

// Tells whether a time is less than twice what starting that many programs costs. With a floor of
// 0.002 s and two programs the limit is 0.008 s: 0.007 s is near the floor and 0.008 s is not.
// Without a known floor or time the answer is false.
bool NearFloor(double seconds, double floor_seconds, int programs) {
    return floor_seconds > 0 && seconds > 0 && seconds < 2.0 * floor_seconds * programs;
}

// An empty text means success, and RunStep takes its verdict from that, so each kind of failure
// must return something. The last line a program wrote to stderr is added for most failures, but
// not for a timeout or a failed start.
std::string ProgramFailureText(const ProcessResult& r, const std::string& program,
                               bool output_exists, double timeout_seconds, bool contract) {
    const std::string tail = r.stderr_line.empty() ? "" : ": " + VisibleText(r.stderr_line);
    switch (ProgramEndOf(r)) {
        case ProgramEnd::kNotStarted:
            return program + " could not be started: " + ErrnoText(r.spawn_error);
        case ProgramEnd::kTimedOut: {
            char limit[32];
            // The %g form prints 10 as "10" and 0.5 as "0.5", without the padding zeros of
            // std::to_string.
            std::snprintf(limit, sizeof limit, "%g", timeout_seconds);
            return program + " timed out after " + limit + " s and was stopped";
        }
        case ProgramEnd::kCancelled:  // the loop asks only about runs that were not stopped
        case ProgramEnd::kSignalled: {
            const char* name = strsignal(r.signal);
            return program + " was killed by signal " + std::to_string(r.signal) +
                   (name != nullptr ? std::string(" (") + name + ")" : "") + tail;
        }
        case ProgramEnd::kUnknownEnd:
            return program + " ended in an unknown way" + tail;
        case ProgramEnd::kExitStatus: {
            // Indexed by exit status, so the order of the texts is part of the contract. Slot 0 is
            // never read, since known requires a status above 0.
            static const char* const kMeaning[] = {nullptr,
                                                   "failed",
                                                   "usage error",
                                                   "damaged or foreign archive",
                                                   "input changed while it was read",
                                                   "cannot write the output",
                                                   "input or output is not a regular file",
                                                   "out of memory"};
            // Status 3 of a contract program is shown with its meaning, "damaged or foreign
            // archive". From a template's program the same 3 is shown as a bare number, because
            // other programs give it other meanings.
            const bool known = contract && r.exit_code > 0 && r.exit_code < 8;
            return program + " exited with status " + std::to_string(r.exit_code) +
                   (known ? std::string(" (") + kMeaning[r.exit_code] + ")" : "") + tail;
        }
        case ProgramEnd::kSucceeded:
            break;
    }
    // Only a program that ended with status 0 gets here, so a missing output is never reported in
    // place of a real error status.
    if (!output_exists) return program + " exited with status 0 but left no output file" + tail;
    return {};
}

Spread VariantResult::EncodeWall() const {
    return SpreadOver(samples, [](const BenchSample& s) { return s.encode_seconds; });
}
Spread VariantResult::DecodeWall() const {
    return SpreadOver(samples, [](const BenchSample& s) { return s.decode_seconds; });
}
Spread VariantResult::EncodeCpu() const {
    return SpreadOver(samples, [](const BenchSample& s) { return s.EncodeCpuSeconds(); });
}
Spread VariantResult::DecodeCpu() const {
    return SpreadOver(samples, [](const BenchSample& s) { return s.DecodeCpuSeconds(); });
}
Spread VariantResult::EncodeUser() const {
    return SpreadOver(samples, [](const BenchSample& s) { return s.encode_user_seconds; });
}
Spread VariantResult::EncodeSystem() const {
    return SpreadOver(samples, [](const BenchSample& s) { return s.encode_system_seconds; });
}
Spread VariantResult::DecodeUser() const {
    return SpreadOver(samples, [](const BenchSample& s) { return s.decode_user_seconds; });
}
Spread VariantResult::DecodeSystem() const {
    return SpreadOver(samples, [](const BenchSample& s) { return s.decode_system_seconds; });
}
int64_t VariantResult::PeakEncodeKib() const {
    return MaxOverVerified(samples, [](const BenchSample& s) { return s.encode_peak_kib; });
}
int64_t VariantResult::PeakDecodeKib() const {
    return MaxOverVerified(samples, [](const BenchSample& s) { return s.decode_peak_kib; });
}
// Takes the size from the first verified sample and does not compare it with the later ones. The
// result -1 means that no sample was verified, which keeps it apart from a real size.
int64_t VariantResult::ArchiveBytes() const {
    for (const BenchSample& s : samples)
        if (s.verified) return s.archive_bytes;
    return -1;
}

// Stricter than having no failed sample: each file must be present with no error and have a result
// for each planned variant. RunBench leaves out variants without samples and gives skipped inputs
// an error, so both make this false.
bool BenchReport::AllSucceeded(size_t file_count) const {
    if (cancelled || files.size() != file_count) return false;
    for (const FileResult& f : files) {
        if (!f.error.empty() || f.variants.size() != plan.size()) return false;
        for (const VariantResult& v : f.variants)
            if (!v.Succeeded(runs)) return false;
    }
    return true;
}

// Lists each method once, in the order first met, and looks at failed samples too. The linear
// search is enough for the few different names expected.
std::vector<std::string> BenchReport::PeakMethods() const {
    std::vector<std::string> methods;
    for (const FileResult& f : files)
        for (const VariantResult& v : f.variants)
            for (const BenchSample& s : v.samples)
                if (!s.peak_method.empty() &&
                    std::find(methods.begin(), methods.end(), s.peak_method) == methods.end())
                    methods.push_back(s.peak_method);
    return methods;
}

// The position of a variant in this list is its lane number in RunBench and Calibrate, so the
// order fixed here is also the order in which the variants run.
std::vector<BenchVariant> PlanBench(const CliOptions& options) {
    std::vector<BenchVariant> plan;
    // Two tests for "not the opposite" let a third mode ask for both: only kYes drops the plain
    // variants and only kNo drops those with the pass.
    const bool want_plain = options.bwt != BwtMode::kYes;
    const bool want_bwt = options.bwt != BwtMode::kNo;
    for (const PlannedTrip& run : PlanFullTest(want_bwt)) {
        if (run.bwt ? !want_bwt : !want_plain) continue;
        // The order comes from PlanFullTest and not from the user's list, which serves only as a
        // filter; naming an entry twice does not plan it twice.
        if (std::find(options.entries.begin(), options.entries.end(), run.entry) ==
            options.entries.end())
            continue;
        const std::string& name = Catalogue()[run.entry].name;
        plan.push_back({run.entry, -1, run.bwt, name, name + (run.bwt ? "+BWT" : ""), "", name});
    }
    for (size_t i = 0; i < options.programs.size(); ++i) {
        const ExternalProgram& p = options.programs[i];
        std::vector<std::string> levels = p.levels;
        // An empty level stands for a program without levels, so that the loop below still plans
        // it once, under its bare name.
        if (levels.empty()) levels.push_back("");
        for (const std::string& level : levels) {
            const std::string name = level.empty() ? p.name : p.name + ":" + level;
            // A program foo with levels 1 and 9 and both modes gives foo:1, foo:1+BWT, foo:9 and
            // foo:9+BWT. All four share the group foo, the last field.
            if (want_plain) plan.push_back({-1, int(i), false, name, name, level, p.name});
            if (want_bwt) plan.push_back({-1, int(i), true, name, name + "+BWT", level, p.name});
        }
    }
    return plan;
}

std::string FileSystemTypeOf(const std::string& path) {
    std::error_code ec;
    // Links must be resolved first, because mount points are compared as text and a link may lead
    // to another file system.
    const std::string real = fs::canonical(path, ec).string();
    if (ec) return {};
    std::ifstream in("/proc/self/mountinfo");
    std::string line, best_type;
    size_t best_length = 0;
    while (std::getline(in, line)) {
        // "36 35 98:0 /root /mnt/point rw,noatime shared:1 - ext4 /dev/sda1 rw"
        std::vector<std::string> fields;
        size_t start = 0;
        for (size_t sp = line.find(' ');; sp = line.find(' ', start)) {
            fields.push_back(line.substr(start, sp == std::string::npos ? sp : sp - start));
            if (sp == std::string::npos) break;
            start = sp + 1;
        }
        // The number of optional fields such as shared:1 varies, so the type cannot be read at a
        // fixed position. In the sample line the lone dash is field 7, the type after it is ext4,
        // and the mount point is field 4.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 5 || dash == fields.end() || dash + 1 == fields.end()) continue;
        // Done only after the line was split: an escaped space belongs to the path and would
        // otherwise cut the field in two.
        const std::string point = Unescape(fields[4]);
        // The character after the prefix must be a slash, so /mnt/data2 does not count as inside
        // /mnt/data. The root is tested by itself because it already ends in its slash.
        const bool inside =
            real == point || point == "/" || (real.starts_with(point) && real[point.size()] == '/');
        // The longest mount point wins, so /home goes before / for a file in /home. On equal
        // length the later line wins, which picks the newer mount when one covers another at the
        // same place.
        if (inside && point.size() >= best_length) {
            best_length = point.size();
            best_type = *(dash + 1);
        }
    }
    return best_type;
}

MachineInfo ReadMachineInfo() {
    MachineInfo m;
    // The standard lets hardware_concurrency return 0 when the number is unknown, and that is
    // turned into 1.
    m.cores = int(std::max(1u, std::thread::hardware_concurrency()));
    m.cpu_model = FirstLineOf("/proc/cpuinfo", "model name", ':');
    char host[256] = {};
    // The buffer starts zeroed and its last byte is not offered to the call, so the name is
    // terminated even if it was cut.
    if (gethostname(host, sizeof host - 1) == 0) m.host = host;
    m.os = FirstLineOf("/etc/os-release", "PRETTY_NAME=", '=');
    utsname u{};
    if (uname(&u) == 0)
        m.kernel = std::string(u.sysname) + " " + u.release + " " + u.version + " " + u.machine;
    ReadLoadAverages(m.load);
    m.started_utc = UtcTimestamp();
    return m;
}

namespace {

// Walks one input, collecting its files in path order and what it could not read.
class InputWalk {
  public:
    InputWalk(CollectedInputs& out, std::map<std::pair<uint64_t, uint64_t>, std::string>& seen)
        : out_(out), seen_(seen) {}

    // A regular file found by the walk or named directly; st is its stat (links followed).
    void File(const std::string& path, const struct stat& st, std::vector<std::string>& found) {
        // Opened only to learn now, and not in the middle of a run, whether the file can be read.
        // O_NONBLOCK keeps the open from waiting forever if the path has become a pipe since it
        // was examined.
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            out_.skipped.push_back({path, int64_t(st.st_size), ErrnoText(errno)});
            return;
        }
        close(fd);
        found.push_back(path);
    }

    // Descends depth first and appends to found in whatever order the system lists the names; Take
    // puts them in order later. A folder that cannot be read becomes a skipped entry, and the walk
    // goes on.
    void Folder(const std::string& path, std::vector<std::string>& found) {
        DIR* d = opendir(path.c_str());
        if (d == nullptr) {
            out_.skipped.push_back({path, -1, "cannot read the folder: " + ErrnoText(errno)});
            return;
        }
        // The names are gathered and the folder closed before any child is visited, so a deep tree
        // does not keep one descriptor open per level.
        std::vector<std::string> names;
        // readdir returns null both at the end and on an error, and only errno tells them apart.
        // It must be cleared before the loop and saved before closedir, which may change it. Names
        // read before an error are still walked.
        errno = 0;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        const int read_error = errno;
        closedir(d);
        if (read_error != 0)
            out_.skipped.push_back(
                {path, -1, "the folder could not be read to its end: " + ErrnoText(read_error)});
        for (const std::string& name : names) {
            const std::string child = path.ends_with("/") ? path + name : path + "/" + name;
            struct stat st {};
            // lstat looks at the link itself, so a link to a folder is never taken for a folder
            // and the recursion cannot run in a circle through links. For a link to a file, the
            // stat further down refills st, and File gets the target's size.
            if (lstat(child.c_str(), &st) != 0) {
                out_.skipped.push_back({child, -1, ErrnoText(errno)});
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                Folder(child, found);
            } else if (S_ISREG(st.st_mode)) {
                File(child, st, found);
            } else if (S_ISLNK(st.st_mode) && stat(child.c_str(), &st) == 0 &&
                       S_ISREG(st.st_mode)) {
                File(child, st, found);  // a link to a file; a linked folder is not entered
            }
        }
    }

    // Appends found in path order, each file once.
    void Take(std::vector<std::string> found) {
        // Sorting covers one input at a time: the inputs keep the order in which the user gave
        // them, and only the files within each are put in path order.
        std::sort(found.begin(), found.end());
        for (std::string& f : found) {
            struct stat st {};
            if (stat(f.c_str(), &st) != 0) {
                out_.skipped.push_back({f, -1, ErrnoText(errno)});
                continue;
            }
            // Device and inode together identify a file whatever its path, so hard links and links
            // to files count as one. The map is shared by all inputs, and the first path met is
            // the one that is measured.
            const auto [it, fresh] =
                seen_.emplace(std::make_pair(uint64_t(st.st_dev), uint64_t(st.st_ino)), f);
            if (!fresh) {
                out_.duplicates.push_back(VisibleText(f) + " is the same file as " +
                                          VisibleText(it->second) + ": measured once");
                continue;
            }
            out_.files.push_back(std::move(f));
        }
    }

  private:
    CollectedInputs& out_;
    std::map<std::pair<uint64_t, uint64_t>, std::string>& seen_;
};

}  // namespace

// Text in error with an empty result means that the whole command is wrong, while unreadable items
// end up in skipped and the rest goes on. On success error is left untouched, so the caller should
// pass it in empty.
CollectedInputs CollectInputs(const std::vector<std::string>& inputs, std::string& error) {
    CollectedInputs out;
    std::map<std::pair<uint64_t, uint64_t>, std::string> seen;
    InputWalk walk(out, seen);
    for (const std::string& input : inputs) {
        struct stat st {};
        // Follows links, unlike the walk inside folders: a linked folder is entered when the user
        // names it directly.
        if (stat(input.c_str(), &st) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                error = "no such file or folder: " + VisibleText(input);
                return {};
            }
            out.skipped.push_back({input, -1, ErrnoText(errno)});
            continue;
        }
        std::vector<std::string> found;
        if (S_ISREG(st.st_mode)) {
            walk.File(input, st, found);
        } else if (S_ISDIR(st.st_mode)) {
            walk.Folder(input, found);
        } else {
            error = "not a regular file or folder: " + VisibleText(input);
            return {};
        }
        walk.Take(std::move(found));
    }
    // When something was skipped there is no error even without files, because the skipped entries
    // already explain the result.
    if (out.files.empty() && out.skipped.empty())
        error = "no regular file to measure in the folders given";
    return out;
}

// Each shard computes the whole division by itself and keeps its own part, so separate runs agree
// without talking to each other, provided they get the same files, sizes and number of shards. The
// parameter shard counts from 1.
std::vector<size_t> ShardOf(const std::vector<std::string>& files,
                            const std::vector<int64_t>& bytes, int shard, int shards) {
    std::vector<size_t> order(files.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        // Largest first, with the path to break ties, so that the order does not depend on how the
        // files were listed.
        return bytes[a] != bytes[b] ? bytes[a] > bytes[b] : files[a] < files[b];
    });
    std::vector<int64_t> load(size_t(std::max(1, shards)), 0);
    std::vector<size_t> mine;
    for (const size_t i : order) {
        // Each file goes to the shard with the smallest load so far, the first one on a tie. Sizes
        // 10, 7, 5 and 4 over two shards give 10 and 4 to shard 1 and 7 and 5 to shard 2, loads of
        // 14 and 12.
        const size_t part = size_t(std::min_element(load.begin(), load.end()) - load.begin());
        // An empty file counts as one byte, so that many empty files are spread out and do not all
        // land on the same shard.
        load[part] += std::max<int64_t>(1, bytes[i]);
        if (int(part) + 1 == shard) mine.push_back(i);
    }
    // Back to the order of the input list, since the division worked by size.
    std::sort(mine.begin(), mine.end());
    return mine;
}

std::vector<std::string> CollectInputFiles(const std::vector<std::string>& inputs,
                                           std::string& error) {
    return CollectInputs(inputs, error).files;
}

// Computes the order-0 entropy in bits per byte from one pass over the file: 0 for a single
// repeated byte, 1 for two equally frequent ones, 8 for 256 equally frequent ones. The two outputs
// are written only on success.
bool FileEntropy(const std::string& path, int64_t& input_bytes, double& h0) {
    FileReader file(path);
    if (!file.is_open() || GetFileKind(path) != FileKind::kRegular) return false;
    int64_t counts[256] = {};
    std::vector<unsigned char> buf(size_t(1) << 20);
    int64_t total = 0;
    for (;;) {
        const int64_t n = file.Fill(buf.data(), buf.size());
        if (n < 0) return false;
        if (n == 0) break;
        for (int64_t i = 0; i < n; ++i) ++counts[buf[size_t(i)]];
        total += n;
    }
    double h = 0;
    for (const int64_t c : counts) {
        // A byte that does not occur adds nothing, and log2(0) would be minus infinity and spoil
        // the sum. In an empty file all counts are 0, so nothing is divided by a total of 0 and
        // the result is 0.
        if (c == 0) continue;
        const double p = double(c) / double(total);
        h -= p * std::log2(p);
    }
    input_bytes = total;
    h0 = h;
    return true;
}

BenchReport RunBench(const BenchSetup& setup, const CliOptions& options,
                     const std::vector<std::string>& files, BenchObserver& observer,
                     const std::vector<SkippedInput>& skipped) {
    BenchReport report;
    report.machine = ReadMachineInfo();
    report.machine.workdir = SplitPath(setup.work_dir).first;
    report.machine.workdir_fs = FileSystemTypeOf(setup.work_dir);
    report.runs = options.runs;
    report.warmup = options.warmup;
    report.order = options.order;
    report.timeout_seconds = options.timeout_seconds;
    report.plan = PlanBench(options);
    report.version = PB_VERSION;
    report.null_program = setup.null_program;
    const int runs = options.runs, warmup = options.warmup, attempts = runs + warmup;
    const int variant_count = int(report.plan.size());
    const bool with_floor = !setup.null_program.empty();
    // The null program's lane follows the last variant. The number is reserved even without a
    // floor, but such a lane is then never put in the schedule.
    const int null_lane = variant_count;

    // Which programs ran: their paths and digests.
    {
        std::vector<std::pair<std::string, std::string>> used;
        const auto add = [&](const std::string& role, const std::string& path) {
            // Compared by path alone: several levels of one program, or a restore that uses the
            // same executable, give a single entry under the first role, and its digest is
            // computed once.
            for (const auto& u : used)
                if (u.second == path) return;
            used.emplace_back(role, path);
        };
        for (const BenchVariant& v : report.plan) {
            if (v.bwt) add("BWT pass", setup.arch_dir + Catalogue()[Algos::kBwt].exe);
            add(v.group, v.entry >= 0 ? setup.arch_dir + Catalogue()[v.entry].exe
                                      : options.programs[size_t(v.program)].path);
            if (v.entry < 0 && options.programs[size_t(v.program)].IsTemplate())
                add(v.group + " (restore)",
                    FindExecutable(options.programs[size_t(v.program)].restore[0]));
        }
        if (with_floor) add("null program", setup.null_program);
        for (const auto& [role, path] : used)
            report.programs.push_back({role, path, FileSha256(path)});
    }

    // Skipped inputs enter the report first and are announced like finished files, so the observer
    // hears of them before any measurement begins.
    for (const SkippedInput& s : skipped) {
        FileResult& file = report.files.emplace_back();
        file.path = s.path;
        file.input_bytes = s.bytes;
        file.error = "skipped: " + s.reason;
        observer.FileFinished(file);
    }

    // Progress by input bytes per lane: every attempt on a file weighs its size (at least one).
    ProgressEstimate estimate(variant_count + 1);
    std::vector<double> weight;
    for (const std::string& f : files) {
        weight.push_back(double(std::max<int64_t>(1, GetFileLength(f))));
        // The second argument is the file's index in files, the same fi later passed to Done and
        // Drop. It comes from the size of weight, so each file must push exactly one weight before
        // this.
        for (int lane = 0; lane < variant_count; ++lane)
            estimate.Plan(lane, int(weight.size()) - 1, weight.back(), attempts);
        if (with_floor) estimate.Plan(null_lane, int(weight.size()) - 1, weight.back(), attempts);
    }

    // The attempts on one file: (lane, attempt) in the order they run.
    std::vector<std::pair<int, int>> schedule;
    const int lanes = variant_count + (with_floor ? 1 : 0);
    // Turns a position in the round into a lane. With a floor the null program comes first
    // although its lane is the last: for two variants the positions 0, 1, 2 become the lanes 2, 0,
    // 1.
    const auto lane_at = [&](int i) { return with_floor ? (i == 0 ? null_lane : i - 1) : i; };
    // With two lanes A and B and three attempts, interleaved runs A B A B A B and the other order
    // A A A B B B. Interleaving spreads a slow change in the machine's speed over all lanes
    // instead of charging it to one.
    if (options.order == RunOrder::kInterleaved) {
        for (int a = 0; a < attempts; ++a)
            for (int i = 0; i < lanes; ++i) schedule.emplace_back(lane_at(i), a);
    } else {
        for (int i = 0; i < lanes; ++i)
            for (int a = 0; a < attempts; ++a) schedule.emplace_back(lane_at(i), a);
    }

    // Must come after all Plan calls and before the first file, as its samples feed the estimate
    // used from the first attempt on.
    if (setup.calibrate && !files.empty() &&
        !Calibrate(setup, options, report.plan, files, weight, with_floor, estimate, observer,
                   report.calibration))
        report.cancelled = true;

    for (size_t fi = 0; fi < files.size() && !report.cancelled; ++fi) {
        if (setup.cancel != nullptr && setup.cancel->IsCancelled()) {
            report.cancelled = true;
            break;
        }
        // The reference points into report.files, so nothing may be added to that list until this
        // file is done.
        FileResult& file = report.files.emplace_back();
        file.path = files[fi];
        if (!FileEntropy(file.path, file.input_bytes, file.h0)) {
            file.error = "cannot read " + VisibleText(file.path) + ": " + ErrnoText(errno);
            if (GetFileKind(file.path) != FileKind::kRegular)
                file.error = "not a regular file any more: " + VisibleText(file.path);
            file.input_bytes =
                GetFileKind(file.path) == FileKind::kRegular ? GetFileLength(file.path) : -1;
            // The planned attempts are taken out again, or the estimate would go on waiting for
            // work that never comes.
            for (int lane = 0; lane <= null_lane; ++lane) estimate.Drop(lane, int(fi), attempts);
            observer.FileFinished(file);
            continue;
        }
        std::vector<VariantResult> results{size_t(variant_count)};
        for (int vi = 0; vi < variant_count; ++vi)
            results[size_t(vi)].variant = report.plan[size_t(vi)];
        // One flag per lane, for this file only: after its first failure a lane is passed over for
        // the rest of the schedule and starts afresh with the next file.
        std::vector<bool> over(size_t(variant_count) + 1, false);
        std::vector<double> floor_times;

        for (const auto& [lane, a] : schedule) {
            if (over[size_t(lane)]) continue;
            if (setup.cancel != nullptr && setup.cancel->IsCancelled()) {
                report.cancelled = true;
                break;
            }
            const bool is_null = lane == null_lane;
            // Warm-up and measured runs are numbered separately from 0. With one warm-up and three
            // runs, attempt 0 is number 0 of 1 and attempt 2 is number 1 of 3.
            observer.AttemptStarted({int(fi), int(files.size()), is_null ? -1 : lane, variant_count,
                                     a < warmup ? a : a - warmup, a < warmup ? warmup : runs,
                                     a < warmup,
                                     is_null ? "null program" : report.plan[size_t(lane)].label,
                                     file.path, estimate.Share(), estimate.SecondsLeft()});
            const auto start = Clock::now();
            if (is_null) {
                const std::optional<Step> s = RunNullAttempt(setup, options, file.path);
                if (!s) {
                    report.cancelled = true;
                    break;
                }
                // The estimate gets the time of the whole attempt, with its folder made and
                // removed, because that is what the user waits for. The floor itself uses the time
                // of the program alone.
                estimate.Done(lane, int(fi),
                              std::chrono::duration<double>(Clock::now() - start).count(), s->ok);
                if (!s->ok) {
                    file.floor_error = s->reason;
                    // One failure discards the floor of this file, times already taken included,
                    // so that NearFloor is not fed from a half-finished series.
                    floor_times.clear();
                    over[size_t(lane)] = true;
                    // Done has already counted the failed attempt, so only those after it are
                    // dropped: with 5 attempts and a failure at a = 1, that is 3.
                    estimate.Drop(lane, int(fi), attempts - a - 1);
                } else if (a >= warmup) {
                    floor_times.push_back(s->wall_seconds);
                }
                continue;
            }
            std::optional<BenchSample> sample =
                RunAttempt(setup, options, report.plan[size_t(lane)], file.path);
            if (!sample) {
                report.cancelled = true;
                break;
            }
            estimate.Done(lane, int(fi),
                          std::chrono::duration<double>(Clock::now() - start).count(),
                          sample->verified);
            VariantResult& result = results[size_t(lane)];
            if (!sample->verified) {
                // A failed warm-up is kept as a sample, unlike a good one, as it is the only trace
                // of why the variant has no measured runs.
                if (a < warmup) sample->reason = "in a warm-up run: " + sample->reason;
                result.samples.push_back(std::move(*sample));
                over[size_t(lane)] = true;
                estimate.Drop(lane, int(fi), attempts - a - 1);
                continue;
            }
            // Good warm-up runs are discarded here, so each verified sample in the report is a
            // measured one.
            if (a >= warmup) result.samples.push_back(std::move(*sample));
        }
        // Also reached after a cancellation, so the attempts finished until then stay in the
        // report and the observer still hears of the file. Variants without a single sample are
        // left out.
        file.floor = SpreadOf(floor_times);
        for (VariantResult& r : results)
            if (!r.samples.empty()) file.variants.push_back(std::move(r));
        observer.FileFinished(file);
    }
    report.own_peak_kib = OwnPeakKib();
    // Read again at the end, beside the load taken at the start, so that a reader can see whether
    // the machine grew busier during the run.
    ReadLoadAverages(report.machine.load_end);
    report.machine.finished_utc = UtcTimestamp();
    return report;
}

}  // namespace pb
