// packbench-cli's measurements: the run plan over the catalogue and the user's programs, the
// sequential loop that times, measures and verifies every round trip, and the machine it ran on.
//
// The loop drives the arch/ programs through RunProcess itself rather than through the jobs: it
// needs sub-millisecond wall times and each program's peak memory, and it writes every archive
// and restored file into a private folder instead of beside the user's file. The plan and the
// byte-for-byte check are the full test's (PlanFullTest, VerifyRestored).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli_options.h"

namespace pb {

class CancelFlag;

// One compressor variant measured on every file: compression then restore.
struct BenchVariant {
    int entry = -1;     // catalogue id, or -1 for a program of the user's
    int program = -1;   // index into CliOptions::programs when entry is -1
    bool bwt = false;   // with the BWT pre-pass and post-pass
    std::string name;   // the catalogue's display name or the user's NAME
    std::string label;  // name, with "+BWT" after it for a BWT variant
};

// The variants in run order: the full test's plan restricted to the chosen entries and BWT
// mode, then each user program plain and (when the mode asks) with BWT.
std::vector<BenchVariant> PlanBench(const CliOptions& options);

// One attempt at a variant on a file: a compression and, when it succeeded, a restore.
struct BenchSample {
    bool encoded = false;   // the compression succeeded and left its archive
    bool verified = false;  // the restore succeeded and gave back exactly the input
    int64_t archive_bytes = 0;
    double encode_seconds = 0;    // wall time of the compressor (and BWT pre-pass)
    double decode_seconds = 0;    // wall time of the decompressor (and BWT post-pass)
    int64_t encode_peak_kib = 0;  // the largest peak resident memory of the programs it ran
    int64_t decode_peak_kib = 0;
    std::string failed_step;  // "compress", "restore" or "verify" when it failed; else empty
    std::string reason;       // the failure's line
};

// A variant's attempts on one file. A failed attempt ends the variant's repeats on that file.
struct VariantResult {
    BenchVariant variant;
    std::vector<BenchSample> samples;  // in the order they ran; cancelled attempts are absent

    bool Failed() const { return !samples.empty() && !samples.back().verified; }
    // Complete: every repeat ran and verified.
    bool Succeeded(int runs) const {
        return int(samples.size()) == runs && !samples.empty() && samples.back().verified;
    }
    // The fastest compression and restore among the verified samples; 0 when there is none.
    double BestEncodeSeconds() const;
    double BestDecodeSeconds() const;
    // The largest peak memory among the verified samples.
    int64_t PeakEncodeKib() const;
    int64_t PeakDecodeKib() const;
    // The archive size of the first verified sample (every program is deterministic); -1 if none.
    int64_t ArchiveBytes() const;
};

struct FileResult {
    std::string path;  // as the command line (and the folder walk) named it
    int64_t bytes = 0;
    double h0 = 0;      // order-0 entropy in bits per byte
    std::string error;  // why the file could not be measured at all; empty when it was
    std::vector<VariantResult> variants;  // in plan order, those that started
};

struct MachineInfo {
    int cores = 0;
    std::string cpu_model;
    double load[3] = {0, 0, 0};  // 1, 5 and 15 minute load averages at the start
    std::string started_utc;     // ISO 8601
};

MachineInfo ReadMachineInfo();

struct BenchReport {
    MachineInfo machine;
    int runs = 1;
    std::vector<BenchVariant> plan;
    std::vector<FileResult> files;  // those that started, in order
    bool cancelled = false;         // stopped on request before the end
    // packbench-cli's own peak resident memory at the end. The kernel counts the starting
    // process's resident size at the exec into a program's peak, so no figure is far below it.
    int64_t own_peak_kib = 0;

    // True when every planned run on every file ran and verified.
    bool AllSucceeded(size_t file_count) const;
};

// The files an input list names: files as given, folders walked recursively for regular files
// (symbolic links to files included, linked folders not entered), each folder's files sorted by
// path byte for byte. Missing inputs or inputs that are neither file nor folder set error.
std::vector<std::string> CollectInputFiles(const std::vector<std::string>& inputs,
                                           std::string& error);

// The order-0 entropy of a file's bytes in bits per byte; false when it cannot be read.
bool FileEntropy(const std::string& path, int64_t& bytes, double& h0);

// Where the loop stands, for a progress line.
struct BenchProgress {
    int file = 0, file_count = 0;  // from 0
    int run = 0, run_count = 0;    // variant index on the file, from 0
    int repeat = 0, repeats = 0;   // from 0
    std::string label;             // the variant
    std::string path;              // the file
    double done = 0;               // share of the whole work done, 0 to 1 (by input bytes)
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
};

// Runs every variant of the plan on every file, one program at a time, runs times each.
// The files are only read. A failure is recorded and the loop goes on with the next variant;
// a cancellation stops it at once, keeping what finished.
BenchReport RunBench(const BenchSetup& setup, const CliOptions& options,
                     const std::vector<std::string>& files, BenchObserver& observer);

}  // namespace pb
