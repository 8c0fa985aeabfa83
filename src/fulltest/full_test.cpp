// The full test: the plan of runs, the extremes, verification of every round trip and the
// summary lines.
#include "full_test.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "algos.h"
#include "cancel_flag.h"
#include "compression_jobs.h"
#include "file_compare.h"
#include "file_identity.h"
#include "file_kind.h"
#include "file_utils.h"
#include "info_pane.h"
#include "job_names.h"
#include "ratio_text.h"

namespace pb {

namespace {

const char* const kMissingInputLine =
    "Невозможно произвести операцию. Исходный файл не существует или нет доступа.";
const char* const kCompression = "Компрессия";
const char* const kDecompression = "Декомпрессия";

// The six extremes' positions, as in the summary.
enum ExtremeIndex {
    kBestRatio,
    kFastestEncode,
    kFastestDecode,
    kWorstRatio,
    kSlowestEncode,
    kSlowestDecode
};

// Nothing when the two files hold the same bytes; otherwise why not, as a reason.
std::optional<std::string> CompareFiles(const std::string& input, const std::string& restored) {
    using Outcome = FileComparison::Outcome;
    const FileComparison c = CompareFileBytes(input, restored);
    switch (c.outcome) {
        case Outcome::kSame:
            return std::nullopt;
        case Outcome::kCannotOpen:
            return "не удалось открыть для сверки " +
                   VisibleText(c.failed_second ? restored : input) + ": " +
                   std::error_code(c.error, std::generic_category()).message();
        case Outcome::kCannotRead:
            return "не удалось прочитать для сверки " +
                   VisibleText(c.failed_second ? restored : input);
        case Outcome::kDifferent:
            break;
    }
    return "восстановленный файл " + VisibleText(restored) + " отличается от исходного";
}

// The reason of a job that did not measure: its failure line, or the missing-input line when
// the file it needed went away during the test.
template <class Result>
std::string ReasonOf(const Result& result) {
    if (const JobFailure* f = result.failure()) return FormatJobFailure(*f);
    return kMissingInputLine;
}

template <class Result>
bool IsCancelled(const Result& result) {
    return result.failure() != nullptr && result.failure()->kind == JobFailure::Kind::kCancelled;
}

void Show(InfoPane& info, const std::vector<std::string>& lines) {
    info.Clear();
    for (const std::string& line : lines) info.AddLine(line);
}

// An output of the test's own: the name the run gives it when nothing stands there, or when the
// test keeps what it writes there (replacing a file of that name is then what the user asked
// for); otherwise, so that the test never deletes a file that was there before it, a fresh name
// beside it ("<name>.test-XXXXXX", or ".packbench-XXXXXX" in its folder when that would be too
// long), reserved with O_EXCL. An empty reservation that no program replaced goes with the
// object; anything written there is the test's to keep or delete.
class TestOutput {
  public:
    TestOutput() = default;
    TestOutput(const TestOutput&) = delete;
    TestOutput& operator=(const TestOutput&) = delete;
    ~TestOutput() {
        if (reservation_ && IdentityOf(path_) == reservation_) DeleteFile(path_);
    }

    // Chooses the output for name; 0, or errno when no fresh name could be reserved.
    int Choose(const std::string& name, bool will_delete) {
        path_ = name;
        struct stat st {};
        if (!will_delete || (lstat(name.c_str(), &st) != 0 && errno == ENOENT)) return 0;
        std::string templ = name + ".test-XXXXXX";
        int fd = mkstemp(templ.data());
        if (fd < 0 && errno == ENAMETOOLONG) {
            templ = SplitPath(name).first + "/.packbench-XXXXXX";
            fd = mkstemp(templ.data());
        }
        if (fd < 0) return errno;
        close(fd);
        path_ = templ;
        reservation_ = IdentityOf(path_);
        return 0;
    }
    JobOutput output() const { return {path_, reservation_.has_value()}; }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::optional<FileIdentity> reservation_;
};

// The failure of a run whose output could not be given a fresh name.
JobFailure OutputNameFailure(const TestRun& run, const std::string& name, int err) {
    JobFailure f;
    f.kind = JobFailure::Kind::kOutputName;
    f.algorithm = (*algos)[run.entry].name;
    f.file = name;
    f.os_error = err;
    return f;
}

// Deletes a file the test made, unless another one (or it, changed) stands there by now: then
// the line that says so goes to notes.
void DeleteMade(const std::string& path, const std::optional<FileIdentity>& made, KeptFile kind,
                std::vector<std::string>& notes) {
    if (!DeleteIfUnchanged(path, made)) notes.push_back(KeptChangedLine(kind, path));
}

}  // namespace

void UpdateExtreme(Extreme& extreme, float value, Keep keep, const std::string& name) {
    if (value == 0.0f || std::isnan(value)) return;
    const bool recorded = !(extreme.value < 0.0f);
    if (recorded) {
        if (keep == Keep::kMinimum && !(value <= extreme.value)) return;
        if (keep == Keep::kMaximum && !(value >= extreme.value)) return;
    }
    if (value != extreme.value) {
        extreme.names = name;
    } else {
        if (!extreme.names.empty()) extreme.names += ", ";
        extreme.names += name;
    }
    extreme.value = value;
}

std::optional<std::string> VerifyRestored(const std::string& input, const std::string& restored) {
    return CompareFiles(input, restored);
}

std::vector<TestRun> PlanFullTest(bool use_bwt) {
    std::vector<TestRun> plan;
    for (const AlgoInfo& a : algos->items()) {
        if (!a.listed) continue;
        plan.push_back({a.id, false, false});
        plan.push_back({a.id, false, true});
        if (!use_bwt) continue;
        plan.push_back({a.id, true, false});
        plan.push_back({a.id, true, true});
    }
    return plan;
}

std::string RunName(const TestRun& run) {
    return (*algos)[run.entry].name + (run.bwt ? "(+BWT)" : "");
}

std::vector<std::string> SummaryLines(const Extremes& e) {
    const auto ratio = [](const char* head, const Extreme& x) {
        return std::string(head) + FixedText(double(x.value)) + "% у алгоритма " + x.names;
    };
    const auto time = [](const char* head, const Extreme& x) {
        return std::string(head) + DecimalText(int64_t(x.value)) + " мсек. у алгоритма " + x.names;
    };
    return {
        ratio("Наивысшая степень сжатия ", e[kBestRatio]),
        time("Наивысшая скорость сжатия ", e[kFastestEncode]),
        time("Наивысшая скорость декомпрессии ", e[kFastestDecode]),
        ratio("Низшая степень сжатия ", e[kWorstRatio]),
        time("Низшая скорость сжатия ", e[kSlowestEncode]),
        time("Низшая скорость декомпрессии ", e[kSlowestDecode]),
    };
}

std::string FailedRunsLine(const std::vector<FailedRun>& failures) {
    if (failures.empty()) return {};
    std::string line = "Ошибки: ";
    for (size_t i = 0; i < failures.size(); ++i) {
        const FailedRun& f = failures[i];
        std::string reason = f.reason;
        while (!reason.empty() && reason.back() == '.') reason.pop_back();
        if (i > 0) line += "; ";
        line += RunName(f.run) + (f.run.decode ? " (декомпрессия): " : " (компрессия): ") + reason;
    }
    return line + ".";
}

FullTestResult RunFullTest(const JobContext& ctx, const FullTestOptions& options,
                           FullTestObserver& observer) {
    FullTestResult result;
    ctx.info.Clear();
    const std::string& path = options.path;
    const FileKind kind = GetFileKind(path);
    if (kind != FileKind::kRegular) {
        if (kind == FileKind::kMissing) {
            result.outcome = FullTestResult::Outcome::kMissingInput;
            result.lines = {kMissingInputLine};
        } else {
            JobFailure f;
            f.kind = JobFailure::Kind::kNotRegularFile;
            f.file = path;
            result.outcome = FullTestResult::Outcome::kRefusedInput;
            result.lines = {FormatJobFailure(f)};
        }
        Show(ctx.info, result.lines);
        return result;
    }

    Extremes& ext = result.extremes;
    const std::vector<TestRun> plan = PlanFullTest(options.use_bwt);
    const int count = int(plan.size());
    // The archive of the last compression while its restore has not finished, and the file
    // that compression made there.
    std::optional<TestOutput> archive_out;
    std::optional<FileIdentity> archive_made;
    bool pending = false;
    std::vector<std::string> notes;
    bool skip_restore = false;
    bool cancelled = false;
    for (int i = 0; i < count && !cancelled; ++i) {
        const TestRun& run = plan[size_t(i)];
        const std::string& algo_name = (*algos)[run.entry].name;
        const std::string name = RunName(run);
        if (run.decode && skip_restore) continue;
        if (ctx.cancel != nullptr && ctx.cancel->IsCancelled()) {
            cancelled = true;
            break;
        }
        observer.RunStarted(i, count, run);
        // The name the Part gives this run's archive; the row bears it wherever the run wrote.
        const std::string archive = ArchiveName(path, run.entry, run.bwt);
        if (!run.decode) {
            archive_out.emplace();
            pending = false;
            if (const int err = archive_out->Choose(archive, options.delete_archives)) {
                archive_out.reset();
                skip_restore = true;
                result.failures.push_back(
                    {run, FormatJobFailure(OutputNameFailure(run, archive, err))});
                continue;
            }
            const EncodeResult enc =
                EncodeFileTo(ctx, run.entry, path, archive_out->output(), false, run.bwt);
            const EncodeMeasurement* m = enc.measurement();
            skip_restore = m == nullptr;
            if (m == nullptr) {
                archive_out.reset();
                cancelled = IsCancelled(enc);
                if (!cancelled) result.failures.push_back({run, ReasonOf(enc)});
                continue;
            }
            pending = true;
            archive_made = IdentityOf(m->archive);
            observer.RowReady({path, algo_name, run.bwt, kCompression, m->input_bytes,
                               m->output_bytes, m->time_ms});
            if (m->input_bytes > 0) {
                const float ratio = float(double(m->output_bytes) * 100.0 / double(m->input_bytes));
                UpdateExtreme(ext[kBestRatio], ratio, Keep::kMinimum, name);
                UpdateExtreme(ext[kWorstRatio], ratio, Keep::kMaximum, name);
            }
            const float time = float(m->time_ms);
            UpdateExtreme(ext[kFastestEncode], time, Keep::kMinimum, name);
            UpdateExtreme(ext[kSlowestEncode], time, Keep::kMaximum, name);
            continue;
        }

        const std::string archive_file = archive_out ? archive_out->path() : archive;
        TestOutput restored_out;
        const std::string restored_name = FinalRestoredName(archive);
        if (const int err = restored_out.Choose(restored_name, options.delete_restored)) {
            pending = false;
            archive_out.reset();
            result.failures.push_back(
                {run, FormatJobFailure(OutputNameFailure(run, restored_name, err))});
            continue;
        }
        const DecodeResult dec =
            DecodeFileAs(ctx, archive_file, archive, restored_out.output(), false, false);
        const DecodeMeasurement* m = dec.measurement();
        if (m == nullptr) {
            cancelled = IsCancelled(dec);
            if (!cancelled) {
                pending = false;
                archive_out.reset();
                result.failures.push_back({run, ReasonOf(dec)});
            }
            continue;
        }
        pending = false;
        const std::optional<FileIdentity> restored_made = IdentityOf(m->restored);
        const auto verify_start = std::chrono::steady_clock::now();
        const std::optional<std::string> mismatch = CompareFiles(path, m->restored);
        result.verify_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - verify_start).count();
        if (options.delete_restored)
            DeleteMade(m->restored, restored_made, KeptFile::kRestored, notes);
        if (mismatch) {
            archive_out.reset();
            result.failures.push_back({run, *mismatch});
            continue;
        }
        if (options.delete_archives)
            DeleteMade(archive_file, archive_made, KeptFile::kArchive, notes);
        archive_out.reset();
        observer.RowReady({archive, algo_name, m->bwt_used, kDecompression, -1, -1, m->time_ms});
        const float time = float(m->time_ms);
        UpdateExtreme(ext[kFastestDecode], time, Keep::kMinimum, name);
        UpdateExtreme(ext[kSlowestDecode], time, Keep::kMaximum, name);
    }

    if (cancelled) {
        if (options.delete_archives && pending && archive_out)
            DeleteMade(archive_out->path(), archive_made, KeptFile::kArchive, notes);
        archive_out.reset();
        result.outcome = FullTestResult::Outcome::kCancelled;
        result.lines = {kCancelledLine};
    } else {
        result.lines = SummaryLines(ext);
        if (!result.failures.empty()) result.lines.push_back(FailedRunsLine(result.failures));
    }
    result.lines.insert(result.lines.end(), notes.begin(), notes.end());
    Show(ctx.info, result.lines);
    return result;
}

}  // namespace pb
