// The full test: every listed algorithm compressed and restored, plainly and after the BWT
// pre-pass, each round trip verified, with the six extremes and the summary lines.
//
// No Qt: the window and packbench-cli drive it and show its rows and lines.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "job_result.h"
#include "stat_table.h"

namespace pb {

// One extreme of the summary: the best value so far and the names of the runs that reached it.
// A negative value means nothing was recorded yet.
struct Extreme {
    float value = -1.0f;
    std::string names;  // joined by ", " in the order of the runs
};

enum class Keep { kMinimum, kMaximum };

// Feeds one run's value: exactly 0 and NaN are ignored; otherwise a better value (or the first)
// makes the run's name the only one, an equal value appends ", " and the name.
void UpdateExtreme(Extreme& extreme, float value, Keep keep, const std::string& name);

// The six extremes in the order of the summary: best ratio, fastest compression, fastest
// decompression, worst ratio, slowest compression, slowest decompression.
using Extremes = std::array<Extreme, 6>;

// One round trip of the plan: a catalogue entry, plainly or after the BWT pre-pass.
struct PlannedTrip {
    int entry = 0;     // catalogue id
    bool bwt = false;  // with the BWT pre-pass and post-pass
};

// The round trips in order: for every listed entry in id order the plain one and, when use_bwt,
// the one with BWT (9 or 18 trips).
std::vector<PlannedTrip> PlanFullTest(bool use_bwt);

// One half of a round trip, as the progress and the failures name it: each trip is two runs, its
// compression and then its restore (18 or 36 runs).
struct TestRun {
    int entry = 0;        // catalogue id
    bool bwt = false;     // with the BWT pre-pass (compression) or its archive (decompression)
    bool decode = false;  // the restore of the compression just before it
};

// The run's name in the summary: the entry's name, with "(+BWT)" after it for a BWT run.
std::string RunName(const TestRun& run);

struct FullTestOptions {
    std::string path;             // the input file
    bool use_bwt = true;          // also every algorithm after the BWT pre-pass
    bool delete_archives = true;  // each restore deletes the archive it restored
    bool delete_restored = true;  // each restore deletes the file it restored
};

// What the test tells its caller while it runs, on the thread that runs it.
class FullTestObserver {
  public:
    virtual ~FullTestObserver() = default;
    // Run index (from 0) of count is about to start.
    virtual void RunStarted(int index, int count, const TestRun& run) = 0;
    // A finished, successful (and for a restore, verified) run's row for the table.
    virtual void RowReady(const StatRow& row) = 0;
};

// A run that gave no row, and why (one info-pane line's worth, no line break).
struct FailedRun {
    TestRun run;
    std::string reason;
};

struct FullTestResult {
    enum class Outcome {
        kDone,          // every run was tried; lines holds the summary
        kMissingInput,  // nothing at the path: no run started, lines holds the one error line
        kCancelled,     // stopped on request: rows of finished runs were given, lines says so
        kRefusedInput,  // the path is a folder, FIFO, device or socket: no run started, lines
                        // holds the one error line
    };
    Outcome outcome = Outcome::kDone;
    Extremes extremes;
    std::vector<FailedRun> failures;  // in run order
    // The info pane's contents at the end: the six summary lines and, when runs failed, one
    // line naming them; or the missing-input (or refused-input) line; or the cancellation line.
    // After the summary or the cancellation line, one line per file kept because it changed.
    std::vector<std::string> lines;
    // Seconds spent comparing restored files with the input (not part of any run's time).
    double verify_seconds = 0;
};

// Runs the whole test through the jobs with ctx (its cancel flag stops it between and inside
// runs). The input is never deleted. A compression that fails is not followed by its restore;
// a restore whose result differs from the input byte for byte is a failed run.
//
// The info pane: cleared at the start, the jobs' progress lines while the test runs, and at
// the end cleared again and filled with exactly result.lines (so the caller shows nothing
// more). Each restore is verified before its archive and restored file are deleted as the
// options ask; a failed or mismatched run keeps its archive (and a mismatched restore its
// restored file unless delete_restored). A cancelled test also removes, when delete_archives,
// the archive of a compression whose restore it did not finish; nothing else it made is left.
//
// The test never deletes a file that was there before it: where an archive's or restored
// file's name is taken and the options say that file goes, the run writes to a fresh name
// beside it ("<name>.test-XXXXXX", reserved with O_EXCL) and its row still bears the name;
// where they say it stays, the run replaces what bore the name, as asked. A file it made is
// deleted only while it is still that file; one saved anew under its name meanwhile is kept,
// and a line after the summary (or the cancellation line) says so.
FullTestResult RunFullTest(const JobContext& ctx, const FullTestOptions& options,
                           FullTestObserver& observer);

// The full test's check of one round trip: nothing when restored holds exactly the bytes of
// input, otherwise why not, as the line's reason (the files differ, or one cannot be read).
std::optional<std::string> VerifyRestored(const std::string& input, const std::string& restored);

// The six summary lines for extremes, in their stored formats.
std::vector<std::string> SummaryLines(const Extremes& extremes);

// The line naming the failed runs with their reasons; empty when there are none.
std::string FailedRunsLine(const std::vector<FailedRun>& failures);

}  // namespace pb
