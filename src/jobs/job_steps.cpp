// Program runs of the jobs: argument vectors, exit status, signals, missing outputs, the
// temporaries a failed run left and the BWT intermediate's fresh name, as job failures.
#include "job_steps.h"

#include "cancel_flag.h"
#include "file_kind.h"
#include "file_utils.h"
#include "output_temporaries.h"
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
    if (ctx.cancel != nullptr && ctx.cancel->IsCancelled())
        return FailureOf(ctx, algo, JobFailure::Kind::kCancelled);
    const OutputTemporaries temporaries(output);
    const ProcessResult run =
        RunProcess(ctx.arch_dir + algo.exe, {mode, input, output}, ctx.cancel);
    if (run.Succeeded() && !run.cancelled) return std::nullopt;
    temporaries.RemoveNew();
    JobFailure f = FailureOf(ctx, algo, JobFailure::Kind::kNotStarted);
    f.stderr_line = run.stderr_line;
    if (run.cancelled) {
        f.kind = JobFailure::Kind::kCancelled;
    } else if (!run.started) {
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

std::optional<JobFailure> CheckReservedOutput(const JobContext& ctx, const AlgoInfo& algo,
                                              const std::string& output,
                                              const std::optional<FileIdentity>& reservation) {
    const std::optional<FileIdentity> now = IdentityOf(output);
    if (now && !(reservation && *now == *reservation)) return std::nullopt;
    JobFailure f = FailureOf(ctx, algo, JobFailure::Kind::kNoOutput);
    f.file = output;
    return f;
}

std::optional<JobFailure> CheckRegularInput(const std::string& path) {
    if (GetFileKind(path) == FileKind::kRegular) return std::nullopt;
    JobFailure f;
    f.kind = JobFailure::Kind::kNotRegularFile;
    f.file = path;
    return f;
}

std::optional<JobFailure> CheckDurable(const std::string& path, const AlgoInfo& algo,
                                       JobFailure::Kind kind) {
    const int err = FlushToDisk(path);
    if (err == 0) return std::nullopt;
    JobFailure f;
    f.kind = kind;
    f.algorithm = algo.name;
    f.file = path;
    f.os_error = err;
    return f;
}

std::optional<JobFailure> ScratchFile::Create(const std::string& file, const AlgoInfo& algo) {
    const int err = name_.Reserve(file, "bwt");
    if (err == 0) return std::nullopt;
    JobFailure f;
    f.kind = JobFailure::Kind::kIntermediate;
    f.algorithm = algo.name;
    f.file = file;
    f.os_error = err;
    return f;
}

std::optional<JobFailure> ScratchFile::CheckWritten(const JobContext& ctx,
                                                    const AlgoInfo& algo) const {
    if (name_.HoldsOutput()) return std::nullopt;
    JobFailure f = FailureOf(ctx, algo, JobFailure::Kind::kNoOutput);
    f.file = name_.path();
    return f;
}

}  // namespace pb
