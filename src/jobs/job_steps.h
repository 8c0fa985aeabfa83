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

// Runs the entry's program as "<exe> mode input output", waiting for it to end. Nothing when it
// exited with status 0; otherwise why it failed. Runs nothing when ctx has no arch folder.
std::optional<JobFailure> RunArchProgram(const JobContext& ctx, const AlgoInfo& algo,
                                         const char* mode, const std::string& input,
                                         const std::string& output);

// Nothing when output exists; otherwise the failure of the entry's program that should have
// made it.
std::optional<JobFailure> CheckOutput(const JobContext& ctx, const AlgoInfo& algo,
                                      const std::string& output);

}  // namespace pb
