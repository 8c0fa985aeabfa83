// Running one arch/ program inside a job and judging how it ended (internal to the jobs).
#pragma once

#include <optional>
#include <string>

#include "algos.h"
#include "compression_jobs.h"
#include "file_identity.h"
#include "job_result.h"
#include "scratch_file.h"

namespace pb {

// A failure of kind about file for algo, with the errno os_error (kIntermediate, kNotDurable,
// kRestoredNotDurable, kOutputName).
JobFailure FileFailure(JobFailure::Kind kind, const AlgoInfo& algo, const std::string& file,
                       int os_error);

// The two lines around a BWT pass, in either direction.
inline constexpr const char* kBwtStart = "BWT-преобразование...";
inline constexpr const char* kBwtDone = "BWT-преобразование завершено.";

// The warning after a run whose program left count processes of its group running; the runner
// has stopped them.
std::string LeftoverProcessesLine(const std::string& exe, int count);

// Runs the entry's program as "<exe> mode input output", waiting for it to end (or stopping it
// when ctx.cancel is set). Nothing when it exited with status 0; otherwise why it failed. Runs
// nothing when ctx has no arch folder or the job was cancelled already. After a failed run it
// removes the temporary files ("<output>.tmp-XXXXXX") that the program left beside output and
// that were not there before it started. Processes the program left running are stopped, and
// ctx.info gets LeftoverProcessesLine, whether the run succeeded or not.
std::optional<JobFailure> RunArchProgram(const JobContext& ctx, const AlgoInfo& algo,
                                         const char* mode, const std::string& input,
                                         const std::string& output);

// Nothing when output exists; otherwise the failure of the entry's program that should have
// made it.
std::optional<JobFailure> CheckOutput(const JobContext& ctx, const AlgoInfo& algo,
                                      const std::string& output);

// CheckOutput for an output the caller reserved (reservation: the empty file's identity before
// the run, as IdentityOf gave it): also kNoOutput when that file still stands there unchanged.
std::optional<JobFailure> CheckReservedOutput(const JobContext& ctx, const AlgoInfo& algo,
                                              const std::string& output,
                                              const std::optional<FileIdentity>& reservation);

// Nothing when path is a regular file, kNotRegularFile when it is anything else that exists.
// The caller has found that something exists there. Never opens path.
std::optional<JobFailure> CheckRegularInput(const std::string& path);

// Nothing when path (and its folder entry) reached the disk; otherwise a failure of kind
// (kNotDurable or kRestoredNotDurable) naming path. Called before a job deletes the file path was
// made from, so that a crash or power cut cannot take both.
std::optional<JobFailure> CheckDurable(const std::string& path, const AlgoInfo& algo,
                                       JobFailure::Kind kind);

// A job's BWT intermediate: by default a ScratchName beside the file it comes from
// ("<file>.bwt-XXXXXX"), which can never replace or be mistaken for a file of the user's; or a
// fixed name the caller gives in a private folder of its own. Whatever stands under it goes when
// the object goes. Not copyable, as the ScratchName it holds.
class Intermediate {
  public:
    ~Intermediate();

    // Takes fixed as the name when it is not empty; otherwise reserves a fresh name beside
    // file, kIntermediate (for algo) when that is impossible.
    std::optional<JobFailure> Make(const std::string& file, const std::string& fixed,
                                   const AlgoInfo& algo);
    const std::string& path() const { return fixed_.empty() ? fresh_.path() : fixed_; }
    // True when a program has written the intermediate (for a fresh name: replaced the empty
    // reservation).
    bool HoldsOutput() const;

  private:
    ScratchName fresh_;
    std::string fixed_;
};

// Nothing when a program has written the intermediate; kNoOutput (for algo) when the name still
// holds the empty reservation (or nothing at all).
std::optional<JobFailure> CheckIntermediateWritten(const JobContext& ctx, const AlgoInfo& algo,
                                                   const Intermediate& intermediate);

// The jobs for an algorithm given whole (a catalogue entry or a caller's program), with the BWT
// intermediate under bwt_name when that is not empty: EncodeFileTo and DecodeFileAs stand on them.
EncodeResult EncodeWith(const JobContext& ctx, const AlgoInfo& algo, const std::string& source,
                        const JobOutput& archive, bool delete_source, bool use_bwt,
                        const std::string& bwt_name);
DecodeResult DecodeWith(const JobContext& ctx, const AlgoInfo& algo, bool bwt_used,
                        const std::string& archive, const JobOutput& restored_out,
                        bool delete_archive, bool delete_restored, const std::string& bwt_name);

}  // namespace pb
