// What a compression or decompression job hands back: a measurement, a missing input, or a
// failed run with its reason.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "visible_text.h"

namespace pb {

class CancelFlag;
class InfoPane;
class ProgramRunner;

// Where the jobs find their programs and where they report progress.
struct JobContext {
    // The folder holding the ten programs, ending in '/'. Empty means the folder could not be
    // determined: every job that would run a program then fails instead of guessing a place.
    std::string arch_dir;
    // Receives the progress lines; not owned, must outlive the job.
    InfoPane& info;
    // When set (from any thread), the running program is stopped and the job fails as
    // cancelled; no later program of the job starts. Not owned; null: the job cannot be stopped.
    const CancelFlag* cancel = nullptr;
    // When set, starts every program of the job instead of the job itself (program_run.h); not
    // owned. Null: the job starts "<arch_dir><exe>" with RunProcess.
    ProgramRunner* runner = nullptr;
};

// The context of the running program: arch/ beside its executable (GetArchPath).
JobContext MakeJobContext(InfoPane& info);

// Why a job stopped without a measurement.
struct JobFailure {
    enum class Kind {
        kBadEntry,            // the caller passed no catalogue position (entry holds it)
        kUnknownAlgorithm,    // the archive's last extension names no catalogue entry
        kNoArchFolder,        // the folder of the programs is unknown
        kNotStarted,          // the program could not be started (spawn_error holds errno)
        kExitStatus,          // the program ended with a non-zero status
        kSignal,              // the program was killed by a signal
        kNoOutput,            // the program ended with status 0 but its output does not exist
        kNotRegularFile,      // the source or archive (file) is a folder, FIFO, device or socket
        kIntermediate,        // the BWT intermediate's fresh name could not be made (os_error)
        kNotDurable,          // the archive (file) could not be flushed to disk (os_error), so
                              // the source was kept
        kRestoredNotDurable,  // the restored file (file) could not be flushed to disk
                              // (os_error), so the archive was kept
        kCancelled,           // stopped on request: the running program was ended, none started
        kOutputName,          // no fresh name could be reserved beside the output (file) that
                              // was taken (os_error)
    };
    Kind kind = Kind::kNotStarted;
    std::string algorithm;    // display name of the entry whose run failed; empty when none
    std::string program;      // full path of the program; empty when none ran
    std::string file;         // the path the failure is about: the archive (kUnknownAlgorithm),
                              // the missing output, the refused input, the source of the
                              // intermediate (kIntermediate), the archive (kNotDurable), the
                              // restored file (kRestoredNotDurable)
    std::string extension;    // kUnknownAlgorithm: the last extension, possibly empty
    int entry = -1;           // kBadEntry: the position passed
    int spawn_error = 0;      // kNotStarted
    int exit_code = 0;        // kExitStatus
    int signal = 0;           // kSignal
    int os_error = 0;         // kIntermediate, kNotDurable, kRestoredNotDurable, kOutputName
    std::string stderr_line;  // the first line the program wrote to stderr, possibly empty
};

// One line for the info pane naming the algorithm and the reason, in the window's Russian.
// Always exactly one line: control characters of a path are shown as \n, \r, \t or \xNN.
// A program that ended with one of the contract's failure statuses (3 to 7, CONTRACT.md) gets
// the Russian reason first and its own stderr line after it in parentheses; any other status
// (1, 2, or one the contract does not know) gets "программа <exe> завершилась с кодом <n>: <line>".
std::string FormatJobFailure(const JobFailure& failure);

// The Russian reason for an exit status of the programs' contract; null for a status that has
// none (0, 1 "other", 2 "usage" and any status the contract does not name).
const char* ExitStatusReason(int exit_code);

// The files a job or the full test may be asked to delete.
enum class KeptFile { kSource, kArchive, kRestored };

// The one line for a file that was to be deleted but was kept because what stood at its path
// by then was not the file the run had read or made (saved anew, replaced, written to):
// "Исходный файл изменился во время работы и не удалён: <path>", and so for an archive or a
// restored file.
std::string KeptChangedLine(KeptFile file, const std::string& path);

// The line of a cancelled command.
inline constexpr const char* kCancelledLine = "Операция отменена.";

// A compression's measurement. Sizes in bytes, time in milliseconds.
struct EncodeMeasurement {
    int64_t input_bytes = 0;    // the source's size, also with BWT
    int64_t archive_bytes = 0;  // the archive's size
    int32_t time_ms = 0;        // from the input measurement to the end of the compressor
    std::string archive;        // the archive's path
    // Lines for the info pane after the result: the source when it was to be deleted but
    // changed during the run, and was kept (KeptChangedLine).
    std::vector<std::string> notes;
};

// A decompression's measurement.
struct DecodeMeasurement {
    bool bwt_used = false;  // the BWT post-pass ran
    int32_t time_ms = 0;    // from the decompressor's start to the end of the post-pass
    std::string restored;   // the final restored file (deleted already when asked)
    // Lines for the info pane after the result: the archive or restored file that was to be
    // deleted but changed during the run, and was kept (KeptChangedLine).
    std::vector<std::string> notes;
};

enum class JobOutcome {
    kDone,          // the job ran to its end; measurement() holds what it measured
    kMissingInput,  // nothing exists at the input path; nothing was logged, run or touched
    kFailed,        // a run failed or was refused; failure() holds why; nothing was measured
};

// The result of one job: exactly one of the three outcomes. The measurement exists only when
// the job succeeded, so a failed run can never be read as a measurement of 0 bytes.
template <class Measurement>
class JobResult {
  public:
    static JobResult MissingInput() { return JobResult(Missing{}); }
    static JobResult Failed(JobFailure failure) { return JobResult(std::move(failure)); }
    static JobResult Done(Measurement measurement) { return JobResult(std::move(measurement)); }

    JobOutcome outcome() const {
        if (std::holds_alternative<Measurement>(value_)) return JobOutcome::kDone;
        if (std::holds_alternative<JobFailure>(value_)) return JobOutcome::kFailed;
        return JobOutcome::kMissingInput;
    }
    // Null unless outcome() is kDone.
    const Measurement* measurement() const { return std::get_if<Measurement>(&value_); }
    // Null unless outcome() is kFailed.
    const JobFailure* failure() const { return std::get_if<JobFailure>(&value_); }

  private:
    struct Missing {};
    template <class T>
    explicit JobResult(T&& v) : value_(std::forward<T>(v)) {}

    std::variant<Missing, JobFailure, Measurement> value_;
};

using EncodeResult = JobResult<EncodeMeasurement>;
using DecodeResult = JobResult<DecodeMeasurement>;

}  // namespace pb
