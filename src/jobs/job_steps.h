// Running one arch/ program inside a job and judging how it ended (internal to the jobs).
#pragma once

#include <optional>
#include <string>

#include "algos.h"
#include "file_identity.h"
#include "job_result.h"
#include "scratch_file.h"

namespace pb {

// The two lines around a BWT pass, in either direction.
inline constexpr const char* kBwtStart = "BWT-преобразование...";
inline constexpr const char* kBwtDone = "BWT-преобразование завершено.";

// Runs the entry's program as "<exe> mode input output", waiting for it to end (or stopping it
// when ctx.cancel is set). Nothing when it exited with status 0; otherwise why it failed. Runs
// nothing when ctx has no arch folder or the job was cancelled already. After a failed run it
// removes the temporary files ("<output>.tmp-XXXXXX") that the program left beside output and
// that were not there before it started.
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

// The BWT intermediate of a job: a fresh name beside a file, reserved so that it can never
// replace or be mistaken for a file of the user's ("<file>.bwt-XXXXXX", see ScratchName), and
// removed with whatever stands under it when the object goes.
class ScratchFile {
  public:
    // Reserves the name beside file; kIntermediate (for algo) when that is impossible.
    std::optional<JobFailure> Create(const std::string& file, const AlgoInfo& algo);
    const std::string& path() const { return name_.path(); }
    // Nothing when a program has written the intermediate; kNoOutput (for algo) when the name
    // still holds the empty reservation (or nothing at all).
    std::optional<JobFailure> CheckWritten(const JobContext& ctx, const AlgoInfo& algo) const;

  private:
    ScratchName name_;
};

}  // namespace pb
