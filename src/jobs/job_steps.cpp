// Program runs of the jobs: argument vectors, exit status, signals, missing outputs, the
// temporaries a failed run left and the BWT intermediate's fresh name, as job failures.
#include "job_steps.h"

#include "cancel_flag.h"
#include "file_kind.h"
#include "file_utils.h"
#include "info_pane.h"
#include "output_temporaries.h"
#include "process_runner.h"
#include "program_run.h"

namespace pb {

namespace {

// The program path is set only when ctx has an arch folder, so a kNoArchFolder failure names the
// algorithm alone. The two parts are joined without a separator: arch_dir must end in '/', the way
// GetArchPath builds it.
JobFailure FailureOf(const JobContext& ctx, const AlgoInfo& algo, JobFailure::Kind kind) {
    JobFailure f;
    f.kind = kind;
    f.algorithm = algo.name;
    if (!ctx.arch_dir.empty()) f.program = ctx.arch_dir + algo.exe;
    return f;
}

}  // namespace

JobFailure FileFailure(JobFailure::Kind kind, const AlgoInfo& algo, const std::string& file,
                       int os_error) {
    // program stays unset here, because these failures come from the job's own file operations and
    // not from a run.
    JobFailure f;
    f.kind = kind;
    f.algorithm = algo.name;
    f.file = file;
    f.os_error = os_error;
    return f;
}

std::string LeftoverProcessesLine(const std::string& exe, int count) {
    return "Предупреждение: программа " + exe + " оставила работающими процессы (" +
           std::to_string(count) + "); они остановлены.";
}

std::optional<JobFailure> RunArchProgram(const JobContext& ctx, const AlgoInfo& algo,
                                         const char* mode, const std::string& input,
                                         const std::string& output) {
    // Tested before the cancel flag, so a cancelled job without an arch folder still reports
    // kNoArchFolder.
    if (ctx.arch_dir.empty()) return FailureOf(ctx, algo, JobFailure::Kind::kNoArchFolder);
    if (ctx.cancel != nullptr && ctx.cancel->IsCancelled())
        return FailureOf(ctx, algo, JobFailure::Kind::kCancelled);
    // Must be built before the program starts: it has to know which temporaries already stood
    // beside output to tell them from the ones this run leaves.
    const OutputTemporaries temporaries(output);
    // A runner in ctx takes the place of RunProcess. It is handed the entry and the three
    // arguments, but not ctx.cancel.
    const ProcessResult run = ctx.runner != nullptr ? ctx.runner->Run(algo, mode, input, output)
                                                    : RunProcess(ctx.arch_dir + algo.exe,
                                                                 {mode, input, output}, ctx.cancel);
    const ProgramEnd end = ProgramEndOf(run);
    // Stands before the success return so that a successful run is warned about too; a cancelled
    // run gets no line.
    if (run.leftover_processes > 0 && !run.cancelled)
        ctx.info.AddLine(LeftoverProcessesLine(algo.exe, run.leftover_processes));
    if (end == ProgramEnd::kSucceeded) return std::nullopt;
    temporaries.RemoveNew();
    // kNotStarted is only the starting value: its own case keeps it and adds spawn_error, the
    // other cases overwrite it.
    JobFailure f = FailureOf(ctx, algo, JobFailure::Kind::kNotStarted);
    f.stderr_line = run.stderr_line;
    switch (end) {
        // Success has returned above; the label lets the switch name each value ProgramEndOf can
        // return.
        case ProgramEnd::kSucceeded:
        case ProgramEnd::kCancelled:
            f.kind = JobFailure::Kind::kCancelled;
            break;
        case ProgramEnd::kNotStarted:
            f.spawn_error = run.spawn_error;
            break;
        case ProgramEnd::kTimedOut:  // the jobs set no time limit; a runner's is a stop
        case ProgramEnd::kSignalled:
            f.kind = JobFailure::Kind::kSignal;
            f.signal = run.signal;
            break;
        case ProgramEnd::kUnknownEnd:
        case ProgramEnd::kExitStatus:
            f.kind = JobFailure::Kind::kExitStatus;
            f.exit_code = run.exit_code;
            break;
    }
    return f;
}

std::optional<JobFailure> CheckOutput(const JobContext& ctx, const AlgoInfo& algo,
                                      const std::string& output) {
    // Presence is enough: an empty file or a dangling link passes, since FileExists uses lstat.
    if (FileExists(output)) return std::nullopt;
    JobFailure f = FailureOf(ctx, algo, JobFailure::Kind::kNoOutput);
    f.file = output;
    return f;
}

std::optional<JobFailure> CheckReservedOutput(const JobContext& ctx, const AlgoInfo& algo,
                                              const std::string& output,
                                              const std::optional<FileIdentity>& reservation) {
    const std::optional<FileIdentity> now = IdentityOf(output);
    // With reservation A, finding A again or nothing at all means kNoOutput, while finding B means
    // the program replaced it. Without a reservation, whatever has an identity passes.
    if (now && !(reservation && *now == *reservation)) return std::nullopt;
    JobFailure f = FailureOf(ctx, algo, JobFailure::Kind::kNoOutput);
    f.file = output;
    return f;
}

std::optional<JobFailure> CheckRegularInput(const std::string& path) {
    // A path that vanished in the meantime is kMissing and fails here as well.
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
    return FileFailure(kind, algo, path, err);
}

Intermediate::~Intermediate() {
    // Only the fixed name is deleted here; a fresh one is left to the destructor of fresh_. The
    // result is ignored, as the program may never have written the file.
    if (!fixed_.empty()) DeleteFile(fixed_);
}

std::optional<JobFailure> Intermediate::Make(const std::string& file, const std::string& fixed,
                                             const AlgoInfo& algo) {
    // Nothing is created or checked under a fixed name, so it must be free beforehand: HoldsOutput
    // would take an older file there for the program's output.
    if (!fixed.empty()) {
        fixed_ = fixed;
        return std::nullopt;
    }
    const int err = fresh_.Reserve(file, "bwt");
    if (err == 0) return std::nullopt;
    // The failure names file, the one the fresh name was to stand beside, because no intermediate
    // name exists yet.
    return FileFailure(JobFailure::Kind::kIntermediate, algo, file, err);
}

bool Intermediate::HoldsOutput() const {
    // A fresh name exists as an empty file from Make on, so mere existence proves nothing there
    // and the reservation itself has to be asked.
    return fixed_.empty() ? fresh_.HoldsOutput() : FileExists(fixed_);
}

std::optional<JobFailure> CheckIntermediateWritten(const JobContext& ctx, const AlgoInfo& algo,
                                                   const Intermediate& intermediate) {
    if (intermediate.HoldsOutput()) return std::nullopt;
    JobFailure f = FailureOf(ctx, algo, JobFailure::Kind::kNoOutput);
    f.file = intermediate.path();
    return f;
}

}  // namespace pb
