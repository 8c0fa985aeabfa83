// The full test: the plan of runs, the extremes, verification of every round trip and the
// summary lines.
#include "full_test.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "algos.h"
#include "cancel_flag.h"
#include "compression_jobs.h"
#include "file_compare.h"
#include "file_kind.h"
#include "file_utils.h"
#include "info_pane.h"
#include "job_names.h"
#include "ratio_text.h"

namespace pb {

namespace {

// Compresses and restores one file with every listed algorithm, compares each restored file with
// the input and sums up the extremes. The plan puts each compression directly before its restore,
// and the loop depends on that order: skip_restore and pending_archive carry the outcome of the
// one to the other. Successful runs become rows for the observer and candidates for the extremes,
// while failures are collected and the test goes on. A cancellation ends the loop and puts a
// single line in place of the summary.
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
    // The input is passed first, so failed_second means that the restored file was the one that
    // could not be opened or read.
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

// A cancelled job also reports a failure, so its kind has to be checked to keep the stop out of
// the list of failed runs.
template <class Result>
bool IsCancelled(const Result& result) {
    return result.failure() != nullptr && result.failure()->kind == JobFailure::Kind::kCancelled;
}

void Show(InfoPane& info, const std::vector<std::string>& lines) {
    info.Clear();
    for (const std::string& line : lines) info.AddLine(line);
}

}  // namespace

// Zero and NaN are ignored, so a time of 0 ms never becomes the fastest. Equal values share the
// place: with kMinimum, 40 from A and 40 from B give "A, B", and a later 35 from C leaves only
// "C".
void UpdateExtreme(Extreme& extreme, float value, Keep keep, const std::string& name) {
    if (value == 0.0f || std::isnan(value)) return;
    // A negative value marks an extreme with nothing recorded yet; the first usable value is then
    // taken whichever way keep points.
    const bool recorded = !(extreme.value < 0.0f);
    if (recorded) {
        if (keep == Keep::kMinimum && !(value <= extreme.value)) return;
        if (keep == Keep::kMaximum && !(value >= extreme.value)) return;
    }
    // Only a first, better or equal value gets this far. The tests above let equality through so
    // that ties can be joined here.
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

// Needs the catalogue to exist. Each listed algorithm adds two runs, or four with BWT, so three
// algorithms make 6 or 12 runs. A restore must stay right behind its own compression, because
// RunFullTest remembers only the latest one.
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
    // The suffix keeps the two variants apart in the extremes and the failure list; table rows use
    // the bare name and a separate flag.
    return (*algos)[run.entry].name + (run.bwt ? "(+BWT)" : "");
}

std::vector<std::string> SummaryLines(const Extremes& e) {
    const auto ratio = [](const char* head, const Extreme& x) {
        return std::string(head) + FixedText(double(x.value)) + "% у алгоритма " + x.names;
    };
    const auto time = [](const char* head, const Extreme& x) {
        // The cast drops any fraction, so the line shows whole milliseconds.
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
        // Works on a copy, leaving the recorded reason as it was. Trailing full stops are cut so
        // that the joined reasons read "x; y." with one stop at the very end.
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
    // A missing or non-regular input ends the test before the plan is made, so the observer hears
    // of no run.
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
    // The archive of the last compression while its restore has not finished.
    std::string pending_archive;
    bool skip_restore = false;
    bool cancelled = false;
    for (int i = 0; i < count && !cancelled; ++i) {
        const TestRun& run = plan[size_t(i)];
        const std::string& algo_name = (*algos)[run.entry].name;
        const std::string name = RunName(run);
        // A failed compression is listed once, without a second failure for the restore that had
        // no archive from it. The skipped run is not announced, so the observer sees the index
        // jump.
        if (run.decode && skip_restore) continue;
        // Catches a stop that arrives between runs; one that arrives during a run comes back as
        // the job's own failure.
        if (ctx.cancel != nullptr && ctx.cancel->IsCancelled()) {
            cancelled = true;
            break;
        }
        observer.RunStarted(i, count, run);
        if (!run.decode) {
            // The source is not deleted, since the later runs and every comparison still read it.
            const EncodeResult enc = EncodeFile(ctx, run.entry, path, false, run.bwt);
            const EncodeMeasurement* m = enc.measurement();
            // Set anew by each compression, so a failure affects only the restore that follows it.
            skip_restore = m == nullptr;
            if (m == nullptr) {
                cancelled = IsCancelled(enc);
                if (!cancelled) result.failures.push_back({run, ReasonOf(enc)});
                continue;
            }
            pending_archive = m->archive;
            observer.RowReady({path, algo_name, run.bwt, kCompression, m->input_bytes,
                               m->output_bytes, m->time_ms});
            // An empty input has no ratio and would divide by zero. The ratio is the archive's
            // share in percent, 25 for 250 bytes out of 1000, which is why the best one is the
            // minimum.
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

        const std::string archive = ArchiveName(path, run.entry, run.bwt);
        // Both files are kept by the job: the restored one must survive until the comparison, and
        // the archive until its outcome is known.
        const DecodeResult dec = DecodeFile(ctx, archive, false, false);
        const DecodeMeasurement* m = dec.measurement();
        if (m == nullptr) {
            cancelled = IsCancelled(dec);
            // After a cancellation the archive stays pending and the cleanup below may remove it.
            // After any other failure it is forgotten here and remains on disk, even with
            // delete_archives.
            if (!cancelled) {
                pending_archive.clear();
                result.failures.push_back({run, ReasonOf(dec)});
            }
            continue;
        }
        pending_archive.clear();
        const auto verify_start = std::chrono::steady_clock::now();
        const std::optional<std::string> mismatch = CompareFiles(path, m->restored);
        // The comparison's time is summed on its own and does not enter the times in the rows or
        // the extremes.
        result.verify_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - verify_start).count();
        // Deleted before the mismatch is acted on, so the option also applies to a wrong restore.
        // The archive is removed only after a match.
        if (options.delete_restored) DeleteFile(m->restored);
        if (mismatch) {
            result.failures.push_back({run, *mismatch});
            // A wrong restore gives no row and cannot become the fastest, but the row and extremes
            // of its compression stand.
            continue;
        }
        if (options.delete_archives) DeleteFile(archive);
        observer.RowReady({archive, algo_name, m->bwt_used, kDecompression, -1, -1, m->time_ms});
        const float time = float(m->time_ms);
        UpdateExtreme(ext[kFastestDecode], time, Keep::kMinimum, name);
        UpdateExtreme(ext[kSlowestDecode], time, Keep::kMaximum, name);
    }

    if (cancelled) {
        // Only a stop between a compression and the end of its restore leaves a name here.
        // Archives of earlier pairs were already dealt with in the loop.
        if (options.delete_archives && !pending_archive.empty()) DeleteFile(pending_archive);
        result.outcome = FullTestResult::Outcome::kCancelled;
        result.lines = {kCancelledLine};
    } else {
        result.lines = SummaryLines(ext);
        // The failures follow the six summary lines as one more line, present only when something
        // failed.
        if (!result.failures.empty()) result.lines.push_back(FailedRunsLine(result.failures));
    }
    Show(ctx.info, result.lines);
    return result;
}

}  // namespace pb
