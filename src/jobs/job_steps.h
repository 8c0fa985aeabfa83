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

// A fresh private folder beside a file for a job's BWT intermediate, so the intermediate can
// never replace or be mistaken for a file of the user's. Named "<file>.bwt-XXXXXX" (or
// ".packbench-XXXXXX" in the same folder when that name would be too long), made with mkdtemp,
// and removed with whatever it holds when the object goes.
class WorkFolder {
  public:
    WorkFolder() = default;
    ~WorkFolder();
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    // Makes the folder beside file; kWorkFolder (for algo) when that is impossible.
    std::optional<JobFailure> Create(const std::string& file, const AlgoInfo& algo);
    // The intermediate's path inside the folder.
    std::string Intermediate() const { return dir_ + "/intermediate.bwt"; }

  private:
    std::string dir_;
};

// Flushes path and the folder entry that names it to disk. 0 on success, otherwise errno.
int FlushToDisk(const std::string& path);

}  // namespace pb
