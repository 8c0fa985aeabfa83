// A stand-in for the full test's core while its library is being written: the same interface,
// plain runs in order, verified round trips, extremes and summary, no cancellation.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "algos.h"
#include "compression_jobs.h"
#include "file_utils.h"
#include "full_test.h"
#include "job_names.h"
#include "ratio_text.h"
#include "window_commands.h"

namespace pb {

// Keeps the best value and the names tied for it. With kMinimum, A at 40 is stored, B at 55 is
// dropped, C at 40 gives "A, C", and D at 35 replaces both with "D".
void UpdateExtreme(Extreme& extreme, float value, Keep keep, const std::string& name) {
    // A run timed at 0 ms therefore never becomes the fastest.
    if (value == 0.0f || std::isnan(value)) return;
    // While the value is still -1 nothing is recorded, so both comparisons are skipped and the
    // first value is accepted whatever keep says.
    if (extreme.value >= 0.0f) {
        if (keep == Keep::kMinimum && !(value <= extreme.value)) return;
        if (keep == Keep::kMaximum && !(value >= extreme.value)) return;
    }
    // An equal value has passed the checks above on purpose, so what differs here is either better
    // or the first, and the old names no longer hold.
    if (value != extreme.value) {
        extreme.names = name;
    } else {
        if (!extreme.names.empty()) extreme.names += ", ";
        extreme.names += name;
    }
    extreme.value = value;
}

// Each restore must directly follow its own compression, because RunFullTest carries the outcome
// of only the latest compression over to the next run.
std::vector<TestRun> PlanFullTest(bool use_bwt) {
    std::vector<TestRun> plan;
    for (const AlgoInfo& a : algos->items()) {
        if (!a.listed) continue;
        plan.push_back({a.id, false, false});
        plan.push_back({a.id, false, true});
        if (use_bwt) {
            plan.push_back({a.id, true, false});
            plan.push_back({a.id, true, true});
        }
    }
    return plan;
}

std::string RunName(const TestRun& run) {
    // The plan stores a.id in entry and it is used here as a position in algos, so ids and
    // positions must agree.
    return (*algos)[run.entry].name + (run.bwt ? "(+BWT)" : "");
}

// The positions in e must match those RunFullTest fills: 0 and 3 hold ratios, 1 and 4 compression
// times, 2 and 5 decompression times.
std::vector<std::string> SummaryLines(const Extremes& e) {
    const auto ratio = [](const char* head, const Extreme& x) {
        return std::string(head) + FixedText(double(x.value)) + "% у алгоритма " + x.names;
    };
    const auto time = [](const char* head, const char* tail, const Extreme& x) {
        return std::string(head) + std::to_string(int(x.value)) + tail + x.names;
    };
    return {
        ratio("Наивысшая степень сжатия ", e[0]),
        time("Наивысшая скорость сжатия ", " мсек. у алгоритма ", e[1]),
        time("Наивысшая скорость декомпрессии ", " мсек. у алгоритма ", e[2]),
        ratio("Низшая степень сжатия ", e[3]),
        time("Низшая скорость сжатия ", " мсек. у алгоритма ", e[4]),
        time("Низшая скорость декомпрессии ", " мсек. у алгоритма ", e[5]),
    };
}

std::string FailedRunsLine(const std::vector<FailedRun>& failures) {
    // The empty string tells RunFullTest to add no line.
    if (failures.empty()) return {};
    std::string line = "Не удались прогоны: ";
    for (size_t i = 0; i < failures.size(); ++i) {
        if (i) line += "; ";
        line += RunName(failures[i].run) + (failures[i].run.decode ? " (декомпрессия)" : "") +
                " — " + failures[i].reason;
    }
    return line;
}

namespace {

// A file that cannot be opened counts as different, so its archive is kept.
bool SameBytes(const std::string& a, const std::string& b) {
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    // Passing both end iterators makes files of unequal length differ, even when one is a prefix
    // of the other.
    return std::equal(std::istreambuf_iterator<char>(fa), {}, std::istreambuf_iterator<char>(fb),
                      {});
}

}  // namespace

FullTestResult RunFullTest(const JobContext& ctx, const FullTestOptions& o,
                           FullTestObserver& observer) {
    FullTestResult result;
    if (!FileExists(o.path)) {
        result.outcome = FullTestResult::Outcome::kMissingInput;
        result.lines = {kMissingInputLine};
        return result;
    }
    const std::vector<TestRun> plan = PlanFullTest(o.use_bwt);
    bool skip_decode = false;
    int64_t in_bytes = 0;
    for (size_t i = 0; i < plan.size(); ++i) {
        const TestRun& run = plan[i];
        const AlgoInfo& a = (*algos)[run.entry];
        // A skipped restore is neither announced nor listed as a failure, so the indexes the
        // observer sees can jump. Running it could pick up an older archive of the same name.
        if (run.decode && skip_decode) continue;
        observer.RunStarted(int(i), int(plan.size()), run);
        if (!run.decode) {
            // The source is kept because later runs compress it again and SameBytes compares
            // against it.
            const EncodeResult r = EncodeFile(ctx, run.entry, o.path, false, run.bwt);
            // Set after every compression, so a success clears the flag left by an earlier
            // failure.
            skip_decode = r.measurement() == nullptr;
            if (!r.measurement()) {
                // A result with neither measurement nor failure means the input vanished after the
                // check at the start.
                result.failures.push_back(
                    {run, r.failure() ? FormatJobFailure(*r.failure()) : kMissingInputLine});
                continue;
            }
            const EncodeMeasurement& m = *r.measurement();
            in_bytes = m.input_bytes;
            observer.RowReady(EncodeStatRow(o.path, a.name, run.bwt, m));
            const std::string name = RunName(run);
            // An empty input has no ratio and would divide by zero; its times are still fed below.
            if (m.input_bytes > 0) {
                // The archive's size as a percentage of the input: 250 bytes from 1000 give 25, so
                // the smallest value is the best compression.
                const float ratio = float(double(m.output_bytes) * 100.0 / double(m.input_bytes));
                UpdateExtreme(result.extremes[0], ratio, Keep::kMinimum, name);
                UpdateExtreme(result.extremes[3], ratio, Keep::kMaximum, name);
            }
            UpdateExtreme(result.extremes[1], float(m.time_ms), Keep::kMinimum, name);
            UpdateExtreme(result.extremes[4], float(m.time_ms), Keep::kMaximum, name);
        } else {
            // Must be built from the same arguments EncodeFile used, or the restore would look for
            // another file.
            const std::string archive = ArchiveName(o.path, run.entry, run.bwt);
            // Both deletions are switched off in the job, since the restored file must still exist
            // for the comparison; the options are applied after it.
            const DecodeResult r = DecodeFile(ctx, archive, false, false);
            if (!r.measurement()) {
                result.failures.push_back(
                    {run, r.failure() ? FormatJobFailure(*r.failure()) : kMissingInputLine});
                continue;
            }
            const DecodeMeasurement& m = *r.measurement();
            const bool same = SameBytes(o.path, m.restored);
            // A mismatched archive stays on disk, while the restored file below goes either way if
            // the option asks.
            if (same && o.delete_archives) DeleteFile(archive);
            if (o.delete_restored) DeleteFile(m.restored);
            if (!same) {
                result.failures.push_back({run, "восстановленный файл отличается от исходного"});
                continue;
            }
            (void)in_bytes;
            // Reached only after the bytes matched, so a wrong restore gives no row and its time
            // cannot enter the extremes.
            observer.RowReady(DecodeStatRow(archive, m));
            const std::string name = RunName(run);
            UpdateExtreme(result.extremes[2], float(m.time_ms), Keep::kMinimum, name);
            UpdateExtreme(result.extremes[5], float(m.time_ms), Keep::kMaximum, name);
        }
    }
    result.lines = SummaryLines(result.extremes);
    const std::string failed = FailedRunsLine(result.failures);
    if (!failed.empty()) result.lines.push_back(failed);
    return result;
}

}  // namespace pb
