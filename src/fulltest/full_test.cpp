// The full test: the plan of round trips, each run by the jobs' round trip beside the file, the
// extremes, the failed runs' reasons and the summary lines.
#include "full_test.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "algos.h"
#include "cancel_flag.h"
#include "file_compare.h"
#include "file_kind.h"
#include "info_pane.h"
#include "ratio_text.h"
#include "round_trip.h"

namespace pb {

namespace {

// The six extremes' positions, as in the summary.
enum ExtremeIndex {
    // These values index the six-element Extremes array, so adding one means enlarging the array
    // and extending SummaryLines too.
    kBestRatio,
    kFastestEncode,
    kFastestDecode,
    kWorstRatio,
    kSlowestEncode,
    kSlowestDecode
};

// Nothing when the comparison c of input and restored found the same bytes; otherwise why not,
// as a reason.
std::optional<std::string> ComparisonReason(const FileComparison& c, const std::string& input,
                                            const std::string& restored) {
    using Outcome = FileComparison::Outcome;
    // Only kSame yields no reason. For the two failed outcomes failed_second picks which of the
    // two files the text names.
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
    // Reached by kDifferent through its break, and by any outcome without a case, so an unhandled
    // outcome reads as a mismatch and never as success.
    return "восстановленный файл " + VisibleText(restored) + " отличается от исходного";
}

// The reason of a half that did not measure: its failure line, or the missing-input line when
// the file it needed went away during the test.
std::string ReasonOf(const std::optional<JobFailure>& failure) {
    return failure ? FormatJobFailure(*failure) : std::string(kMissingInputLine);
}

void Show(InfoPane& info, const std::vector<std::string>& lines) {
    info.Clear();
    for (const std::string& line : lines) info.AddLine(line);
}

}  // namespace

void UpdateExtreme(Extreme& extreme, float value, Keep keep, const std::string& name) {
    // A run timed at 0 ms would otherwise hold the minimum for good. A NaN stored first would also
    // stick, because every later comparison with it is false.
    if (value == 0.0f || std::isnan(value)) return;
    // The starting value of -1 marks an empty extreme, so the first real value skips both
    // comparisons below.
    const bool recorded = !(extreme.value < 0.0f);
    if (recorded) {
        // Ties pass this test on purpose. With a minimum of 40, a value of 50 returns here, 40
        // goes on to be appended and 30 goes on to replace the names.
        if (keep == Keep::kMinimum && !(value <= extreme.value)) return;
        if (keep == Keep::kMaximum && !(value >= extreme.value)) return;
    }
    // The first recorded value also takes this branch, since it differs from the initial -1.
    if (value != extreme.value) {
        extreme.names = name;
    } else {
        if (!extreme.names.empty()) extreme.names += ", ";
        extreme.names += name;
    }
    extreme.value = value;
}

std::optional<std::string> VerifyRestored(const std::string& input, const std::string& restored) {
    return ComparisonReason(CompareFileBytes(input, restored), input, restored);
}

std::vector<PlannedTrip> PlanFullTest(bool use_bwt) {
    std::vector<PlannedTrip> plan;
    for (const AlgoInfo& a : Catalogue().items()) {
        if (!a.listed) continue;
        // The plain trip comes directly before its BWT twin, and RunFullTest derives the run
        // indexes from this order.
        plan.push_back({a.id, false});
        if (use_bwt) plan.push_back({a.id, true});
    }
    return plan;
}

// The decode flag does not enter the name, so a compression and its restore are listed under the
// same one. The entry must be a valid catalogue position.
std::string RunName(const TestRun& run) {
    return Catalogue()[run.entry].name + (run.bwt ? "(+BWT)" : "");
}

std::vector<std::string> SummaryLines(const Extremes& e) {
    const auto ratio = [](const char* head, const Extreme& x) {
        return std::string(head) + FixedText(double(x.value)) + "% у алгоритма " + x.names;
    };
    const auto time = [](const char* head, const Extreme& x) {
        // The stored times come from whole milliseconds, so the conversion back to an integer
        // drops no fraction.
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
        // A copy is trimmed because reasons are joined by "; " and the line gets its own full
        // stop: "a." and "b." come out as "a; b." after their run names.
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
    // The path is examined once up front, so a bad input gives one line instead of the same
    // failure for each planned run.
    if (kind != FileKind::kRegular) {
        if (kind == FileKind::kMissing) {
            result.outcome = FullTestResult::Outcome::kMissingInput;
            result.lines = {kMissingInputLine};
        } else {
            // The refusal is worded by the same formatter as a job's failure, though no job was
            // started.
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
    const std::vector<PlannedTrip> plan = PlanFullTest(options.use_bwt);
    // Each trip counts as two runs, so 9 trips announce 18 runs and trip t owns the indexes 2t and
    // 2t+1.
    const int count = 2 * int(plan.size());
    std::vector<std::string> notes;
    bool cancelled = false;
    // Each trip's compression row and extremes, and the start of its restore.
    class Halves : public RoundTripObserver {
      public:
        // The object keeps references to RunFullTest's own arguments and result, so it must not
        // outlive that call.
        Halves(const JobContext& ctx, const std::string& path, FullTestObserver& observer,
               Extremes& ext)
            : ctx_(ctx), path_(path), observer_(observer), ext_(ext) {}
        // Must be called before each round trip: Compressed takes the run's name, its row and the
        // next index from what is stored here.
        void Start(int index, int count, const TestRun& compress) {
            index_ = index;
            count_ = count;
            run_ = compress;
            observer_.RunStarted(index, count, compress);
        }
        // Called with the measurement of a finished compression, before its restore. The row and
        // the compression extremes therefore stand even if the restore or the verification fails
        // later.
        bool Compressed(const EncodeMeasurement& m) override {
            const std::string name = RunName(run_);
            observer_.RowReady(CompressionRow(path_, Catalogue()[run_.entry].name, run_.bwt,
                                              m.input_bytes, m.archive_bytes, m.time_ms));
            // An empty input has no ratio, so it feeds only the time extremes.
            if (m.input_bytes > 0) {
                // Computed in double and narrowed once, so both ratio extremes receive the
                // identical float and ties are judged on that value.
                const float ratio = float(double(m.archive_bytes) * 100.0 / double(m.input_bytes));
                UpdateExtreme(ext_[kBestRatio], ratio, Keep::kMinimum, name);
                UpdateExtreme(ext_[kWorstRatio], ratio, Keep::kMaximum, name);
            }
            const float time_ms = float(m.time_ms);
            UpdateExtreme(ext_[kFastestEncode], time_ms, Keep::kMinimum, name);
            UpdateExtreme(ext_[kSlowestEncode], time_ms, Keep::kMaximum, name);
            // Asked only after the row is given, so a cancelled test still shows the compression
            // that finished. Returning false also skips the announcement of the restore.
            if (ctx_.cancel != nullptr && ctx_.cancel->IsCancelled()) return false;
            // The restore takes the index after its compression: for the fourth trip the
            // compression is run 6 and this is run 7.
            observer_.RunStarted(index_ + 1, count_, {run_.entry, run_.bwt, true});
            return true;
        }

      private:
        const JobContext& ctx_;
        const std::string& path_;
        FullTestObserver& observer_;
        Extremes& ext_;
        int index_ = 0, count_ = 0;
        TestRun run_;
    } halves(ctx, path, observer, ext);

    for (size_t t = 0; t < plan.size(); ++t) {
        const TestRun compress{plan[t].entry, plan[t].bwt, false};
        const TestRun restore{plan[t].entry, plan[t].bwt, true};
        // A null cancel pointer means the test cannot be stopped. The check comes before Start, so
        // no run is announced that will not be tried.
        if (ctx.cancel != nullptr && ctx.cancel->IsCancelled()) {
            cancelled = true;
            break;
        }
        halves.Start(2 * int(t), count, compress);
        // The fields are filled by position, so this list must follow the order in which
        // RoundTripRequest declares them.
        const RoundTripRequest request{&Catalogue()[compress.entry], path, compress.bwt,
                                       RoundTripNaming::kBesideFile, {},   options.delete_archives,
                                       options.delete_restored};
        const RoundTripResult trip = RunRoundTrip(ctx, request, halves);
        result.verify_seconds += trip.verify_seconds;
        // Collected before the cancellation check, so the notes of a trip that was cut short still
        // reach the final lines.
        notes.insert(notes.end(), trip.notes.begin(), trip.notes.end());
        if (trip.cancelled) {
            cancelled = true;
            break;
        }
        // A failed trip is recorded and the loop goes on with the next one; only cancellation ends
        // the test early.
        switch (trip.failed) {
            case RoundTripStep::kCompress:
                result.failures.push_back({compress, ReasonOf(trip.failure)});
                break;
            case RoundTripStep::kRestore:
                result.failures.push_back({restore, ReasonOf(trip.failure)});
                break;
            case RoundTripStep::kVerify:
                // A mismatch is charged to the restore. The dereference relies on the comparison
                // not being kSame, the one outcome for which ComparisonReason returns nothing.
                result.failures.push_back(
                    {restore, *ComparisonReason(trip.comparison, path, trip.decoded.restored)});
                break;
            case RoundTripStep::kNone: {
                const DecodeMeasurement& m = trip.decoded;
                // The restore's row waits until here, after verification, so a restore with wrong
                // bytes gives neither a row nor a time extreme.
                observer.RowReady(RestoreRow(trip.archive_name, Catalogue()[restore.entry].name,
                                             m.bwt_used, m.time_ms));
                const std::string name = RunName(restore);
                const float time_ms = float(m.time_ms);
                UpdateExtreme(ext[kFastestDecode], time_ms, Keep::kMinimum, name);
                UpdateExtreme(ext[kSlowestDecode], time_ms, Keep::kMaximum, name);
                break;
            }
        }
    }

    // A cancelled test shows no summary, since the extremes would cover only part of the plan. The
    // failures and extremes gathered so far stay in the result.
    if (cancelled) {
        result.outcome = FullTestResult::Outcome::kCancelled;
        result.lines = {kCancelledLine};
    } else {
        result.lines = SummaryLines(ext);
        if (!result.failures.empty()) result.lines.push_back(FailedRunsLine(result.failures));
    }
    // The notes go last under either outcome, after the summary or the cancellation line.
    result.lines.insert(result.lines.end(), notes.begin(), notes.end());
    // Show clears the pane first, which removes the progress lines the jobs left there.
    Show(ctx.info, result.lines);
    return result;
}

}  // namespace pb
