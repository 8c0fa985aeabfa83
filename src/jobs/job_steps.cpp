// Program runs of the jobs: argument vectors, exit status, signals, missing outputs, the
// temporaries a failed run left, the BWT intermediate's fresh name and flushing an archive to
// disk.
#include "job_steps.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "cancel_flag.h"
#include "file_kind.h"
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

// The folder part of path ("." when it has none) and its last component.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const size_t sep = path.find_last_of('/');
    if (sep == std::string::npos) return {".", path};
    return {sep == 0 ? "/" : path.substr(0, sep), path.substr(sep + 1)};
}

// The names in folder of the form "<name>.tmp-XXXXXX": a program's temporary for output name.
std::set<std::string> TemporariesOf(const std::string& folder, const std::string& name) {
    std::set<std::string> found;
    const std::string prefix = name + ".tmp-";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return found;
    while (const dirent* e = readdir(dir)) {
        const std::string entry = e->d_name;
        if (entry.size() == prefix.size() + 6 && entry.compare(0, prefix.size(), prefix) == 0)
            found.insert(entry);
    }
    closedir(dir);
    return found;
}

// Removes the regular files in folder that are not in keep; leaves anything else alone.
void RemoveTemporaries(const std::string& folder, const std::string& name,
                       const std::set<std::string>& keep) {
    for (const std::string& entry : TemporariesOf(folder, name)) {
        if (keep.count(entry) != 0) continue;
        const std::string path = folder + "/" + entry;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
}

}  // namespace

std::optional<JobFailure> RunArchProgram(const JobContext& ctx, const AlgoInfo& algo,
                                         const char* mode, const std::string& input,
                                         const std::string& output) {
    if (ctx.arch_dir.empty()) return FailureOf(ctx, algo, JobFailure::Kind::kNoArchFolder);
    if (ctx.cancel != nullptr && ctx.cancel->IsCancelled())
        return FailureOf(ctx, algo, JobFailure::Kind::kCancelled);
    const auto [folder, name] = SplitPath(output);
    const std::set<std::string> before = TemporariesOf(folder, name);
    const ProcessResult run =
        RunProcess(ctx.arch_dir + algo.exe, {mode, input, output}, ctx.cancel);
    if (run.Succeeded() && !run.cancelled) return std::nullopt;
    RemoveTemporaries(folder, name, before);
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

std::optional<JobFailure> CheckRegularInput(const std::string& path) {
    if (GetFileKind(path) == FileKind::kRegular) return std::nullopt;
    JobFailure f;
    f.kind = JobFailure::Kind::kNotRegularFile;
    f.file = path;
    return f;
}

ScratchFile::~ScratchFile() {
    if (!path_.empty()) unlink(path_.c_str());
}

std::optional<JobFailure> ScratchFile::Create(const std::string& file, const AlgoInfo& algo) {
    std::string templ = file + ".bwt-XXXXXX";
    int fd = mkstemp(templ.data());
    if (fd < 0 && errno == ENAMETOOLONG) {
        templ = SplitPath(file).first + "/.packbench-XXXXXX";
        fd = mkstemp(templ.data());
    }
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
        close(fd);
        path_ = templ;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return std::nullopt;
    }
    JobFailure f;
    f.kind = JobFailure::Kind::kIntermediate;
    f.algorithm = algo.name;
    f.file = file;
    f.os_error = errno;
    if (fd >= 0) {
        close(fd);
        unlink(templ.c_str());
    }
    return f;
}

std::optional<JobFailure> ScratchFile::CheckWritten(const JobContext& ctx,
                                                    const AlgoInfo& algo) const {
    struct stat st {};
    if (lstat(path_.c_str(), &st) == 0 &&
        !(st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == 0))
        return std::nullopt;
    JobFailure f = FailureOf(ctx, algo, JobFailure::Kind::kNoOutput);
    f.file = path_;
    return f;
}

int FlushToDisk(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    if (err != 0) return err;
    const int dir = open(SplitPath(path).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    err = fsync(dir) == 0 ? 0 : errno;
    close(dir);
    return err;
}

}  // namespace pb
