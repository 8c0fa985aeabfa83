// packbench-cli's run loop: each variant's programs started one after another, timed, measured
// and verified, in a private folder.
#include "bench_run.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include "algos.h"
#include "cancel_flag.h"
#include "file_kind.h"
#include "file_reader.h"
#include "file_utils.h"
#include "full_test.h"
#include "job_result.h"
#include "machine_state.h"
#include "process_runner.h"

namespace pb {

namespace fs = std::filesystem;

namespace {

// One program started by an attempt: what it is called in a failure line and where it lives.
struct Program {
    std::string algorithm;  // the variant's name
    std::string path;
};

// The outcome of one program within an attempt.
struct Step {
    bool ok = false;
    bool cancelled = false;
    double seconds = 0;
    int64_t peak_kib = 0;
    // Filled only for a program that failed; it stays empty after success and after cancellation.
    std::string reason;
};

// Runs "program mode input output" and judges it by the contract: status 0 and the output there.
Step RunStep(const Program& program, const char* mode, const std::string& input,
             const std::string& output, const CancelFlag* cancel) {
    Step step;
    // The steady clock cannot jump when the system time is set. The interval covers starting the
    // program and waiting for its end, not just its own work.
    const auto start = std::chrono::steady_clock::now();
    const ProcessResult r = RunProcess(program.path, {mode, input, output}, cancel);
    step.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    step.peak_kib = r.peak_rss_kib;
    // Cancellation is judged before any failure, so a program stopped on request is not reported
    // as killed or as having failed. Such a step has neither ok nor a reason, so callers must test
    // cancelled before they pass it to Account.
    if (r.cancelled) {
        step.cancelled = true;
        return step;
    }
    JobFailure f;
    f.algorithm = program.algorithm;
    f.program = program.path;
    f.stderr_line = r.stderr_line;
    // The tests run from the earliest possible failure to the latest, so the kind names the first
    // thing that went wrong. The output is looked at only after a clean exit with status 0.
    if (!r.started) {
        f.kind = JobFailure::Kind::kNotStarted;
        f.spawn_error = r.spawn_error;
    } else if (r.signalled) {
        f.kind = JobFailure::Kind::kSignal;
        f.signal = r.signal;
    } else if (!r.exited || r.exit_code != 0) {
        f.kind = JobFailure::Kind::kExitStatus;
        f.exit_code = r.exit_code;
    } else if (GetFileKind(output) != FileKind::kRegular) {
        f.kind = JobFailure::Kind::kNoOutput;
        f.file = output;
    } else {
        step.ok = true;
        return step;
    }
    step.reason = FormatJobFailure(f);
    return step;
}

// Adds a step's time and memory to a sample's side; false (with the failure recorded) when the
// step did not succeed.
bool Account(const Step& step, const char* name, double& seconds, int64_t& peak,
             BenchSample& sample) {
    // Cost is added before success is tested, so a failed step's time and memory still show in the
    // sample. Times add up, but memory takes the larger value because the programs run one after
    // another: 1.5 s at 4000 KiB and then 2.0 s at 9000 KiB give 3.5 s and 9000 KiB.
    seconds += step.seconds;
    peak = std::max(peak, step.peak_kib);
    if (step.ok) return true;
    sample.failed_step = name;
    sample.reason = step.reason;
    return false;
}

// A fresh folder for one attempt, removed with what is left in it when the object goes.
class AttemptFolder {
  public:
    // The folder name is fixed, so only one attempt may exist at a time in a work_dir. Whatever an
    // earlier attempt left there is removed first, because RunStep accepts a regular file at the
    // output path as proof of success.
    explicit AttemptFolder(const std::string& work_dir) : dir_(work_dir + "/attempt") {
        std::error_code ec;
        fs::remove_all(dir_, ec);
        // Creates a single level only, so work_dir itself must already exist.
        fs::create_directory(dir_, ec);
        error_ = ec;
    }
    // Uses the overload with an error code, since an exception thrown from a destructor would end
    // the program.
    ~AttemptFolder() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // Not copyable: the first copy to be destroyed would delete the folder the other one is still
    // using.
    AttemptFolder(const AttemptFolder&) = delete;
    AttemptFolder& operator=(const AttemptFolder&) = delete;

    std::string File(const std::string& name) const { return dir_ + "/" + name; }
    const std::error_code& error() const { return error_; }

  private:
    std::string dir_;
    std::error_code error_;
};

// One attempt: compression (with the pre-pass), restore (with the post-pass), verification.
// Nothing when it was cancelled.
std::optional<BenchSample> RunAttempt(const BenchSetup& setup, const CliOptions& options,
                                      const BenchVariant& v, const std::string& path) {
    BenchSample sample;
    const AttemptFolder dir(setup.work_dir);
    if (dir.error()) {
        // A missing folder is booked as a failed compression, not returned as nothing, because the
        // caller takes nothing to mean cancelled and would stop the whole run.
        sample.failed_step = "compress";
        sample.reason =
            "cannot make a temporary folder in " + setup.work_dir + ": " + dir.error().message();
        return sample;
    }
    const Program bwt{v.name, setup.arch_dir + (*algos)[Algos::kBwt].exe};
    // A variant with an entry of 0 or more is a catalogue program; otherwise v.program indexes the
    // user's own programs.
    const Program coder = v.entry >= 0 ? Program{v.name, setup.arch_dir + (*algos)[v.entry].exe}
                                       : Program{v.name, options.programs[size_t(v.program)].path};
    const std::string ext = v.entry >= 0 ? (*algos)[v.entry].ext : "archive";
    const CancelFlag* cancel = setup.cancel;

    // What the coder compresses: the user's file itself, or the pre-pass output once v.bwt has
    // redirected it.
    std::string source = path;
    if (v.bwt) {
        source = dir.File("input.bwt");
        const Step s = RunStep(bwt, "e", path, source, cancel);
        if (s.cancelled) return std::nullopt;
        if (!Account(s, "compress", sample.encode_seconds, sample.encode_peak_kib, sample))
            return sample;
    }
    const std::string archive = dir.File("input." + ext);
    const Step enc = RunStep(coder, "e", source, archive, cancel);
    if (enc.cancelled) return std::nullopt;
    if (!Account(enc, "compress", sample.encode_seconds, sample.encode_peak_kib, sample))
        return sample;
    // Set before the restore starts, so a sample whose restore or verification fails still counts
    // as encoded and keeps its archive size.
    sample.encoded = true;
    sample.archive_bytes = GetFileLength(archive);
    // The condition matters: without the pre-pass, source is the user's own input file, and
    // deleting it would destroy it.
    if (v.bwt) DeleteFile(source);

    const std::string restored = dir.File("restored");
    // Where the coder restores to. With BWT this is still the transformed data, which the
    // post-pass turns into the final file; without it, this is already the final file.
    const std::string first = v.bwt ? dir.File("restored.bwt") : restored;
    const Step dec = RunStep(coder, "d", archive, first, cancel);
    if (dec.cancelled) return std::nullopt;
    if (!Account(dec, "restore", sample.decode_seconds, sample.decode_peak_kib, sample))
        return sample;
    if (v.bwt) {
        // Its size is already recorded and the coder has finished reading it, so the space can go
        // to the post-pass.
        DeleteFile(archive);
        const Step post = RunStep(bwt, "d", first, restored, cancel);
        if (post.cancelled) return std::nullopt;
        if (!Account(post, "restore", sample.decode_seconds, sample.decode_peak_kib, sample))
            return sample;
    }
    // Compares with the user's original file, not the pre-pass output, so one check covers the
    // coder and both BWT passes. A returned value is the description of the difference.
    if (const std::optional<std::string> mismatch = VerifyRestored(path, restored)) {
        sample.failed_step = "verify";
        sample.reason = *mismatch;
        return sample;
    }
    sample.verified = true;
    return sample;
}

// The smallest value among verified samples, or 0 when none verified. The flag is needed because 0
// can't double as "nothing yet": starting from 0, std::min would stay at 0. Verified times 2.0 and
// 1.8 with an unverified 0.5 give 1.8.
template <class Get>
double MinOverVerified(const std::vector<BenchSample>& samples, Get get) {
    double best = 0;
    bool any = false;
    for (const BenchSample& s : samples) {
        if (!s.verified) continue;
        best = any ? std::min(best, get(s)) : get(s);
        any = true;
    }
    return best;
}

// The largest value among verified samples, or 0 when none verified.
template <class Get>
int64_t MaxOverVerified(const std::vector<BenchSample>& samples, Get get) {
    int64_t peak = 0;
    for (const BenchSample& s : samples)
        if (s.verified) peak = std::max(peak, get(s));
    return peak;
}

// Returns what follows the first colon, without leading spaces, on the first line that starts with
// key and has a colon. A line "model name : X1" gives "X1". A file that cannot be opened yields no
// lines, so the result is empty, as it is when no line matches.
std::string FirstLineOf(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(key)) continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        return line.substr(start);
    }
    return {};
}

}  // namespace

// The two best times are chosen independently, so the fastest compression and the fastest restore
// may come from different repeats.
double VariantResult::BestEncodeSeconds() const {
    return MinOverVerified(samples, [](const BenchSample& s) { return s.encode_seconds; });
}
double VariantResult::BestDecodeSeconds() const {
    return MinOverVerified(samples, [](const BenchSample& s) { return s.decode_seconds; });
}
int64_t VariantResult::PeakEncodeKib() const {
    return MaxOverVerified(samples, [](const BenchSample& s) { return s.encode_peak_kib; });
}
int64_t VariantResult::PeakDecodeKib() const {
    return MaxOverVerified(samples, [](const BenchSample& s) { return s.decode_peak_kib; });
}
// Takes the size from the first verified repeat; later repeats are not compared with it. No
// verified repeat gives -1, which no real size can be.
int64_t VariantResult::ArchiveBytes() const {
    for (const BenchSample& s : samples)
        if (s.verified) return s.archive_bytes;
    return -1;
}

// file_count is the number of files asked for, so a report that ended early fails the size
// comparison. Each file must also hold a result for every planned variant, and each result must
// have succeeded for the full number of runs.
bool BenchReport::AllSucceeded(size_t file_count) const {
    if (cancelled || files.size() != file_count) return false;
    for (const FileResult& f : files) {
        if (!f.error.empty() || f.variants.size() != plan.size()) return false;
        for (const VariantResult& v : f.variants)
            if (!v.Succeeded(runs)) return false;
    }
    return true;
}

std::vector<BenchVariant> PlanBench(const CliOptions& options) {
    std::vector<BenchVariant> plan;
    // In the mode for both, the two flags are true, so each algorithm appears plain and with BWT.
    const bool want_plain = options.bwt != BwtMode::kYes;
    const bool want_bwt = options.bwt != BwtMode::kNo;
    for (const TestRun& run : PlanFullTest(want_bwt)) {
        // Decode entries are dropped because one attempt already compresses and restores; keeping
        // them would measure each variant twice.
        if (run.decode || (run.bwt ? !want_bwt : !want_plain)) continue;
        if (std::find(options.entries.begin(), options.entries.end(), run.entry) ==
            options.entries.end())
            continue;
        const std::string& name = (*algos)[run.entry].name;
        // Exactly one of the two indexes is valid: catalogue variants carry -1 as program, the
        // user's programs carry -1 as entry. RunAttempt relies on this to find the executable.
        plan.push_back({run.entry, -1, run.bwt, name, name + (run.bwt ? "+BWT" : "")});
    }
    for (size_t i = 0; i < options.programs.size(); ++i) {
        const std::string& name = options.programs[i].name;
        if (want_plain) plan.push_back({-1, int(i), false, name, name});
        if (want_bwt) plan.push_back({-1, int(i), true, name, name + "+BWT"});
    }
    return plan;
}

MachineInfo ReadMachineInfo() {
    MachineInfo m;
    // hardware_concurrency may return 0 when the count is unknown; the result is then 1.
    m.cores = int(std::max(1u, std::thread::hardware_concurrency()));
    m.cpu_model = FirstLineOf("/proc/cpuinfo", "model name");
    // RunBench calls this before it starts any program, so the load is that of the machine before
    // the measurements.
    ReadLoadAverages(m.load);
    m.started_utc = UtcTimestamp();
    return m;
}

// Keeps the order of the arguments and does not remove duplicates, so a file named twice is
// measured twice. On an error the list comes back empty with error set.
std::vector<std::string> CollectInputFiles(const std::vector<std::string>& inputs,
                                           std::string& error) {
    std::vector<std::string> files;
    for (const std::string& input : inputs) {
        const FileKind kind = GetFileKind(input);
        if (kind == FileKind::kRegular) {
            files.push_back(input);
            continue;
        }
        if (kind != FileKind::kDirectory) {
            error = kind == FileKind::kMissing ? "no such file or folder: " + input
                                               : "not a regular file or folder: " + input;
            return {};
        }
        std::vector<std::string> found;
        std::error_code ec;
        fs::recursive_directory_iterator it(input, ec), end;
        // A failed increment sets ec and ends the loop, so a folder that can be read only in part
        // is rejected below instead of being measured incompletely.
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code kind_ec;
            if (it->is_regular_file(kind_ec)) found.push_back(it->path().string());
        }
        if (ec) {
            error = "cannot read the folder " + input + ": " + ec.message();
            return {};
        }
        // Directory iteration has no defined order; sorting makes it repeatable. Only this
        // folder's files are sorted, after those of earlier arguments.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    if (files.empty()) error = "no regular file to measure in the folders given";
    return files;
}

// Counts each byte value in one pass and sums -p * log2(p) over the values that occur. A file
// holding "aabb" has two values at p = 0.5 and gives 1 bit per byte; a file of one repeated byte
// gives 0. On failure bytes and h0 are left untouched.
bool FileEntropy(const std::string& path, int64_t& bytes, double& h0) {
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
        // Skipping absent values avoids 0 * log2(0), which is NaN. It also covers an empty file:
        // no division by a zero total takes place and the entropy is 0.
        if (c == 0) continue;
        const double p = double(c) / double(total);
        h -= p * std::log2(p);
    }
    bytes = total;
    h0 = h;
    return true;
}

BenchReport RunBench(const BenchSetup& setup, const CliOptions& options,
                     const std::vector<std::string>& files, BenchObserver& observer) {
    BenchReport report;
    report.machine = ReadMachineInfo();
    report.runs = options.runs;
    report.plan = PlanBench(options);
    const int runs = options.runs;
    const int variant_count = int(report.plan.size());

    // Progress by input bytes: every attempt on a file weighs its size (at least one byte).
    double total_work = 0;
    std::vector<double> weight;
    for (const std::string& f : files) {
        // With files of 3,000,000 and 1,000,000 bytes, two variants and two runs, the total is
        // 16,000,000, so progress stands at 0.75 once the first file is done.
        weight.push_back(double(std::max<int64_t>(1, GetFileLength(f))));
        total_work += weight.back() * variant_count * runs;
    }
    double done_work = 0;

    for (size_t fi = 0; fi < files.size() && !report.cancelled; ++fi) {
        FileResult& file = report.files.emplace_back();
        file.path = files[fi];
        if (!FileEntropy(file.path, file.bytes, file.h0)) {
            file.error = "cannot read " + VisibleText(file.path) + ": " +
                         std::error_code(errno, std::generic_category()).message();
            if (GetFileKind(file.path) != FileKind::kRegular)
                file.error = "not a regular file any more: " + VisibleText(file.path);
            // All of the unreadable file's planned attempts count as done, otherwise progress
            // could not reach the end.
            done_work += weight[fi] * variant_count * runs;
            observer.FileFinished(file);
            continue;
        }
        for (int vi = 0; vi < variant_count && !report.cancelled; ++vi) {
            VariantResult& result = file.variants.emplace_back();
            result.variant = report.plan[size_t(vi)];
            for (int r = 0; r < runs; ++r) {
                // Catches a cancellation between two attempts; one that arrives while a program
                // runs comes back from RunAttempt as an empty result.
                if (setup.cancel != nullptr && setup.cancel->IsCancelled()) {
                    report.cancelled = true;
                    break;
                }
                observer.AttemptStarted({int(fi), int(files.size()), vi, variant_count, r, runs,
                                         result.variant.label, file.path,
                                         total_work > 0 ? done_work / total_work : 0});
                std::optional<BenchSample> sample =
                    RunAttempt(setup, options, result.variant, file.path);
                if (!sample) {
                    report.cancelled = true;
                    break;
                }
                done_work += weight[fi];
                result.samples.push_back(std::move(*sample));
                // A failure ends this variant's repeats. If the second of five fails, two samples
                // are kept and the weight of the other three is added below.
                if (!result.samples.back().verified) break;
            }
            // No samples means cancellation came before the first attempt finished; the entry is
            // removed so that no variant is reported without a measurement.
            if (result.samples.empty()) file.variants.pop_back();
            // A variant that failed skips its remaining repeats; their share counts as done.
            else if (result.Failed())
                done_work += weight[fi] * double(runs - int(result.samples.size()));
        }
        // Also reached after a cancellation, so the observer receives the variants that did
        // finish.
        observer.FileFinished(file);
    }
    // Read last, so the peak covers this process's work over the whole run, including the
    // verifications.
    report.own_peak_kib = OwnPeakRssKib();
    return report;
}

}  // namespace pb
