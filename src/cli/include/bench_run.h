// packbench-cli's measurements: the run plan over the catalogue and the user's programs, the
// sequential loop that times, measures and verifies every round trip, and the machine it ran on.
//
// Each attempt is the jobs' round trip (RunRoundTrip) in a private folder instead of beside the
// user's file, with the loop starting every program itself through RunProcess: it needs
// sub-millisecond wall times, CPU times and each program's peak memory, a time limit and the
// command templates of the user's programs. The plan is the full test's (PlanFullTest).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli_options.h"
#include "progress_estimate.h"

namespace pb {

class CancelFlag;
struct ProcessResult;

// One compressor variant measured on every file: compression then restore.
struct BenchVariant {
    int entry = -1;     // catalogue id, or -1 for a program of the user's
    int program = -1;   // index into CliOptions::programs when entry is -1
    bool bwt = false;   // with the BWT pre-pass and post-pass
    std::string name;   // the catalogue's display name, or NAME with ":LEVEL" for a level
    std::string label;  // name, with "+BWT" after it for a BWT variant
    std::string level;  // a template's level; empty for none
    // The program the variant is a level of (the catalogue's name or NAME): a chart draws one
    // line per group and BWT mode through its levels.
    std::string group;
};

// The variants in run order: the full test's plan restricted to the chosen entries and BWT
// mode, then each user program plain and (when the mode asks) with BWT.
std::vector<BenchVariant> PlanBench(const CliOptions& options);

// One attempt at a variant on a file: a compression and, when it succeeded, a restore.
struct BenchSample {
    bool encoded = false;   // the compression succeeded and left its archive
    bool verified = false;  // the restore succeeded and gave back exactly the input
    int64_t archive_bytes = 0;
    double encode_seconds = 0;  // wall time of the compressor (and BWT pre-pass)
    double decode_seconds = 0;  // wall time of the decompressor (and BWT post-pass)
    // CPU time of the same programs (wait4), in user mode and in the kernel.
    double encode_user_seconds = 0, encode_system_seconds = 0;
    double decode_user_seconds = 0, decode_system_seconds = 0;
    int64_t encode_peak_kib = 0;  // the largest peak resident memory of the programs it ran
    int64_t decode_peak_kib = 0;
    std::string peak_method;     // how the runner measured the peaks ("cgroup", "launcher"...)
    int leftover_processes = 0;  // processes the programs left running, stopped after them
    std::string failed_step;     // "compress", "restore" or "verify" when it failed; else empty
    std::string reason;          // the failure's line, in English, naming the user's file

    double EncodeCpuSeconds() const { return encode_user_seconds + encode_system_seconds; }
    double DecodeCpuSeconds() const { return decode_user_seconds + decode_system_seconds; }
};

// The minimum, the median and the median absolute deviation of some repeats; n = 0 when there
// were none (then all three are 0).
struct Spread {
    int n = 0;
    double min = 0, median = 0, mad = 0;
};
Spread SpreadOf(std::vector<double> values);

// A variant's attempts on one file. A failed attempt ends the variant's repeats on that file.
struct VariantResult {
    BenchVariant variant;
    std::vector<BenchSample> samples;  // counted repeats in the order they ran (no warm-ups)

    bool Failed() const { return !samples.empty() && !samples.back().verified; }
    // Complete: every repeat ran and verified.
    bool Succeeded(int runs) const {
        return int(samples.size()) == runs && !samples.empty() && samples.back().verified;
    }
    // Figures over the verified samples.
    Spread EncodeWall() const;
    Spread DecodeWall() const;
    Spread EncodeCpu() const;
    Spread DecodeCpu() const;
    Spread EncodeUser() const;
    Spread EncodeSystem() const;
    Spread DecodeUser() const;
    Spread DecodeSystem() const;
    double BestEncodeSeconds() const { return EncodeWall().min; }
    double BestDecodeSeconds() const { return DecodeWall().min; }
    // The largest peak memory among the verified samples.
    int64_t PeakEncodeKib() const;
    int64_t PeakDecodeKib() const;
    // The archive size of the first verified sample (every program is deterministic); -1 if none.
    int64_t ArchiveBytes() const;
};

struct FileResult {
    std::string path;         // as the command line (and the folder walk) named it
    int64_t input_bytes = 0;  // -1 when not even its size is known
    double h0 = 0;            // order-0 entropy in bits per byte
    std::string error;        // why the file could not be measured at all; empty when it was
    std::vector<VariantResult> variants;  // in plan order, those that started
    // The start-up floor: wall times of the null program on this file (n = 0: not measured).
    Spread floor;
    std::string floor_error;  // why the null program gave no time, when it was there
};

// The number of programs one step of a variant starts (the BWT pass is one more).
inline int ProgramsPerStep(const BenchVariant& v) {
    return v.bwt ? 2 : 1;
}
// True when a step's time is within 2 x of what starting its programs alone takes, so it
// measures process start more than the algorithm.
bool NearFloor(double seconds, double floor_seconds, int programs);

struct MachineInfo {
    std::string host;  // gethostname
    int cores = 0;
    std::string cpu_model;
    std::string os;                  // the distribution's PRETTY_NAME
    std::string kernel;              // uname: system, release, version, machine
    double load[3] = {0, 0, 0};      // 1, 5 and 15 minute load averages at the start
    double load_end[3] = {0, 0, 0};  // and at the end
    std::string started_utc;         // ISO 8601
    std::string finished_utc;
    std::string workdir;     // the private folder's parent
    std::string workdir_fs;  // its file system type (from /proc/self/mountinfo)
};

MachineInfo ReadMachineInfo();

// The file system type of the mount that holds path ("ext4", "tmpfs"...); empty if unknown.
std::string FileSystemTypeOf(const std::string& path);

// A program the run started: where, and the SHA-256 of its bytes (empty if unreadable).
struct ProgramIdentity {
    std::string role;  // the variant name, "BWT pass" or "null program"
    std::string path;
    std::string sha256;
};

// The progress line's calibration before the run: every lane once on a sample of the largest
// files, timed for the estimate alone and never reported as a measurement.
struct CalibrationInfo {
    bool ran = false;    // it was asked for (the progress line was shown)
    int files = 0;       // files sampled
    int runs = 0;        // attempts made on the samples
    double seconds = 0;  // wall time it took
};

struct BenchReport {
    MachineInfo machine;
    int runs = 1;
    int warmup = 0;
    RunOrder order = RunOrder::kSequential;
    double timeout_seconds = 0;
    std::string version;  // packbench's version as built
    std::vector<BenchVariant> plan;
    std::vector<FileResult> files;  // those that started, in order, and the skipped ones
    std::vector<ProgramIdentity> programs;
    std::string null_program;  // its path when present; empty: no floor measured
    CalibrationInfo calibration;
    bool cancelled = false;    // stopped on request before the end
    // packbench-cli's own peak resident memory at the end. With the "rusage" method the kernel
    // counts the starting process's resident size at the exec into a program's peak.
    int64_t own_peak_kib = 0;

    // Lines a report shows at its top: what it was merged from, the machines it ran on.
    std::vector<std::string> notes;

    // True when every planned run on every file ran and verified.
    bool AllSucceeded(size_t file_count) const;
    // The peak methods the samples used, in first-seen order.
    std::vector<std::string> PeakMethods() const;
};

// An input the walk could not take: an unreadable folder or file.
struct SkippedInput {
    std::string path;
    int64_t bytes = -1;  // its size when stat could tell, else -1
    std::string reason;
};

// What an input list names.
struct CollectedInputs {
    std::vector<std::string> files;       // to measure, each file once
    std::vector<SkippedInput> skipped;    // in walk order
    std::vector<std::string> duplicates;  // "X is the same file as Y" lines
};

// The files an input list names: files as given, folders walked recursively for regular files
// (symbolic links to files included, linked folders not entered), each folder's files sorted by
// path byte for byte. A file reached twice (another path, a link, a hard link) is taken once.
// An unreadable folder or file below an input is skipped and listed; a missing input, or one
// that is neither file nor folder, sets error.
CollectedInputs CollectInputs(const std::vector<std::string>& inputs, std::string& error);

// The shard-th (from 1) of shards parts of files, in their order: the files go, largest first
// (ties by path), each to the part with the fewest bytes so far (ties to the lower part), so
// the parts are balanced by bytes and the same on every machine for the same sizes. bytes are
// the files' sizes, in the order of files.
std::vector<size_t> ShardOf(const std::vector<std::string>& files,
                            const std::vector<int64_t>& bytes, int shard, int shards);

// CollectInputs' files alone.
std::vector<std::string> CollectInputFiles(const std::vector<std::string>& inputs,
                                           std::string& error);

// The order-0 entropy of a file's bytes in bits per byte; false when it cannot be read.
bool FileEntropy(const std::string& path, int64_t& input_bytes, double& h0);

// Where the loop stands, for a progress line.
struct BenchProgress {
    int file = 0, file_count = 0;  // from 0
    int run = 0, run_count = 0;    // variant index on the file, from 0
    int repeat = 0, repeats = 0;   // from 0, warm-ups first
    bool warmup = false;           // the attempt is a warm-up, not counted
    std::string label;             // the variant
    std::string path;              // the file
    double done = 0;               // share of the whole work done, 0 to 1 (by input bytes)
    double seconds_left = -1;      // the estimate; negative while there is none
    bool calibration = false;      // a run on a sample before the run; file counts the samples
};

class BenchObserver {
  public:
    virtual ~BenchObserver() = default;
    // An attempt is about to start.
    virtual void AttemptStarted(const BenchProgress& progress) = 0;
    // Every variant of a file has finished (or the loop was stopped during it).
    virtual void FileFinished(const FileResult& file) = 0;
};

struct BenchSetup {
    std::string arch_dir;  // the catalogue's programs, ending in '/'
    std::string work_dir;  // a private folder the loop may fill; each attempt cleans up after it
    const CancelFlag* cancel = nullptr;  // stops the running program and the loop
    std::string null_program;            // the null program's path; empty: no floor
    // Run every lane once on a sample of the largest files first, for the progress estimate
    // alone (PlanCalibration); only worth it when a progress line shows the estimate.
    bool calibrate = false;
};

// The failure line of one program run judged by the contract (exit status 0 and the output
// there), in English; empty when it succeeded. program is the file name shown. An exit status is
// explained by the contract's meanings only for a contract program (not a template's tool).
std::string ProgramFailureText(const ProcessResult& r, const std::string& program,
                               bool output_exists, double timeout_seconds, bool contract = true);

// Runs every variant of the plan on every file, one program at a time: per variant and file
// options.warmup uncounted attempts and options.runs counted ones, in options.order. The files
// are only read. A failure is recorded and the loop goes on with the next variant; a
// cancellation stops it at once, keeping what finished. skipped inputs are listed as files that
// could not be measured.
BenchReport RunBench(const BenchSetup& setup, const CliOptions& options,
                     const std::vector<std::string>& files, BenchObserver& observer,
                     const std::vector<SkippedInput>& skipped = {});

}  // namespace pb
