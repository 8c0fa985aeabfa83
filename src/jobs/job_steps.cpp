// Program runs of the jobs: argument vectors, exit status, signals and missing outputs.
#include "job_steps.h"

#include <vector>

#include "file_utils.h"
#include "process_runner.h"

namespace pb {

namespace {

JobFailure FailureOf(const JobContext& ctx, const AlgoInfo& algo, JobFailure::Kind kind) {
    JobFailure f;
    f.kind = kind;
    f.algorithm = algo.name;
    if (!ctx.arch_dir.empty()) f.program = ctx.arch_dir + algo.exe;
    return f;
}

}  // namespace

std::optional<JobFailure> RunArchProgram(const JobContext& ctx, const AlgoInfo& algo,
                                         const char* mode, const std::string& input,
                                         const std::string& output) {
    if (ctx.arch_dir.empty()) return FailureOf(ctx, algo, JobFailure::Kind::kNoArchFolder);
    const ProcessResult run = RunProcess(ctx.arch_dir + algo.exe, {mode, input, output});
    if (run.Succeeded()) return std::nullopt;
    JobFailure f = FailureOf(ctx, algo, JobFailure::Kind::kNotStarted);
    f.stderr_line = run.stderr_line;
    if (!run.started) {
        f.spawn_error = run.spawn_error;
    } else if (run.signalled) {
        f.kind = JobFailure::Kind::kSignal;
        f.signal = run.signal;
    } else {
        // Ended by exit with a non-zero status, or its status could not be read at all.
        f.kind = JobFailure::Kind::kExitStatus;
        f.exit_code = run.exit_code;
    }
    return f;
}

std::optional<JobFailure> CheckOutput(const JobContext& ctx, const AlgoInfo& algo,
                                      const std::string& output) {
    if (FileExists(output)) return std::nullopt;
    JobFailure f = FailureOf(ctx, algo, JobFailure::Kind::kNoOutput);
    f.file = output;
    return f;
}

}  // namespace pb
