// Running one arch/ program inside a job and judging how it ended (internal to the jobs).
#pragma once

#include <optional>
#include <string>

#include "algos.h"
#include "job_result.h"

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

// Nothing when path is a regular file, kNotRegularFile when it is anything else that exists.
// The caller has found that something exists there. Never opens path.
std::optional<JobFailure> CheckRegularInput(const std::string& path);

// A fresh name beside a file for a job's BWT intermediate, reserved by creating an empty file
// there with O_EXCL (mkstemp), so the intermediate can never replace or be mistaken for a file of
// the user's. Named "<file>.bwt-XXXXXX", or ".packbench-XXXXXX" in the same folder when that name
// would be too long. Whatever then stands under the name is removed when the object goes.
// A file rather than a private folder: removing a folder costs 0.4-5 ms on a filesystem mounted
// with online discard, more than the rest of a run's bookkeeping together.
class ScratchFile {
  public:
    ScratchFile() = default;
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    // Reserves the name beside file; kIntermediate (for algo) when that is impossible.
    std::optional<JobFailure> Create(const std::string& file, const AlgoInfo& algo);
    const std::string& path() const { return path_; }
    // Nothing when a program has written the intermediate; kNoOutput (for algo) when the name
    // still holds the empty reservation (or nothing at all).
    std::optional<JobFailure> CheckWritten(const JobContext& ctx, const AlgoInfo& algo) const;

  private:
    std::string path_;
    unsigned long long dev_ = 0;
    unsigned long long ino_ = 0;
};

// Flushes path and the folder entry that names it to disk. 0 on success, otherwise errno.
int FlushToDisk(const std::string& path);

}  // namespace pb
