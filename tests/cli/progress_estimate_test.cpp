// The progress line's estimate on scripted runs: every attempt's time is made up, so the time
// really left is known at each step and no test waits on a clock.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "progress_estimate.h"

using namespace pb;

namespace {

constexpr double kMB = 1e6;

// A run made up as a real one goes: every file's size and difficulty, every lane's start-up and
// seconds per byte on a file of difficulty 1; an attempt costs start + rate x difficulty x bytes.
struct ScriptedRun {
    std::string name;
    std::vector<double> bytes, difficulty;  // per file
    std::vector<double> start, rate;        // per lane
    int attempts = 1;                       // per lane and file
    bool interleaved = false;
    int failing_lane = -1, failing_file = -1;  // fails its first attempt there; the rest drops
    // Checked at the tenths of the time from this share to until_share (and, with a failing lane,
    // from its failure on: nothing could foresee it).
    double from_share = 0.3, until_share = 0.8;
    double tolerance = 0.25;
    // The calibration: every lane's time on a sample of every file of at least a MB, as the run
    // would give it; a lane's sample costs sample_ratio x its true cost per byte, off by up to
    // 10 % from file to file. A lane with no ratio (0) has no sample.
    std::vector<double> sample_ratio = {};
    // Without the samples the estimate is off by more than the tolerance at this share: they are
    // what foresees the files not started (0: not checked).
    double off_without_samples_at = 0;
};

constexpr double kSampleBytes = 512 * 1024;

void SampleAll(ProgressEstimate& e, const ScriptedRun& run) {
    for (int f = 0; f < int(run.bytes.size()); ++f) {
        if (run.bytes[size_t(f)] < 1e6) continue;
        for (int l = 0; l < int(run.sample_ratio.size()); ++l) {
            if (run.sample_ratio[size_t(l)] <= 0) continue;
            const double noise = 1 + 0.1 * (((f + l) % 3) - 1);
            e.Sample(l, f, kSampleBytes,
                     run.start[size_t(l)] + run.sample_ratio[size_t(l)] * noise *
                                                run.rate[size_t(l)] * run.difficulty[size_t(f)] *
                                                kSampleBytes);
        }
    }
}

struct Attempt {
    int lane, file;
    double seconds;
    bool failed = false;
    int drop = 0;  // attempts of this lane on this file that will not run after it
};

std::vector<Attempt> AttemptsOf(const ScriptedRun& run) {
    std::vector<Attempt> out;
    const int lanes = int(run.rate.size());
    for (int f = 0; f < int(run.bytes.size()); ++f) {
        std::vector<bool> failed(size_t(lanes), false);
        const auto one = [&](int lane, int a) {
            if (failed[size_t(lane)]) return;
            const double s = run.start[size_t(lane)] + run.rate[size_t(lane)] *
                                                           run.difficulty[size_t(f)] *
                                                           run.bytes[size_t(f)];
            Attempt at{lane, f, s};
            if (lane == run.failing_lane && f == run.failing_file) {
                failed[size_t(lane)] = true;
                at.seconds = run.start[size_t(lane)] + 0.01;
                at.failed = true;
                at.drop = run.attempts - a - 1;
            }
            out.push_back(at);
        };
        if (run.interleaved) {
            for (int a = 0; a < run.attempts; ++a)
                for (int l = 0; l < lanes; ++l) one(l, a);
        } else {
            for (int l = 0; l < lanes; ++l)
                for (int a = 0; a < run.attempts; ++a) one(l, a);
        }
    }
    return out;
}

void PlanAll(ProgressEstimate& e, const ScriptedRun& run) {
    for (int f = 0; f < int(run.bytes.size()); ++f)
        for (int l = 0; l < int(run.rate.size()); ++l)
            e.Plan(l, f, run.bytes[size_t(f)], run.attempts);
}

// Silesia's shape: eight files of 5 to 34 MB, the first 1.5 x slower per byte than the mean and
// the largest the cheapest, one lane costing ten times the others. Learned from the bytes done
// (every file's seconds over all the bytes), the cheap large file would have set the rate for the
// dear files after it: -30 % at half-way. Here every file votes, and the file under way's
// difficulty so far scales its lanes still to run.
const std::vector<double> kSilesiaBytes = {10.2 * kMB, 10.0 * kMB, 33.6 * kMB, 6.2 * kMB,
                                           10.1 * kMB, 6.6 * kMB,  8.5 * kMB,  5.3 * kMB};
const std::vector<double> kSilesiaDifficulty = {1.5, 1.05, 0.6, 1.55, 1.05, 1.4, 1.3, 0.85};

TEST(ProgressEstimate, ScriptedRunsStayNearTheTimeLeft) {
    const std::vector<double> silesia_rates = {0.02e-6, 0.06e-6, 0.05e-6, 0.4e-6};
    const std::vector<ScriptedRun> runs = {
        {"a slow first file, then a large cheap one",
         kSilesiaBytes,
         kSilesiaDifficulty,
         {0, 0, 0, 0},
         silesia_rates,
         4},
        {"the same, round-robin over the lanes",
         kSilesiaBytes,
         kSilesiaDifficulty,
         {0, 0, 0, 0},
         silesia_rates,
         4,
         true},
        // The costly lane fails at once on the large file: its time there is no rate, and its
        // repeats there are not waited for.
        {"a lane failing on the large file",
         kSilesiaBytes,
         kSilesiaDifficulty,
         {0, 0, 0, 0},
         silesia_rates,
         4,
         false,
         3,
         2},
        // Many small files: each attempt costs its programs' start whatever its bytes, so the
        // rate must not be taken from files where the start is nearly all.
        {"small files, all start-up",
         std::vector<double>(200, 2000),
         std::vector<double>(200, 1.0),
         {0.004, 0.008},
         {0.02e-6, 0.4e-6},
         1,
         false,
         -1,
         -1,
         0.1,
         0.05},
        {"small files and a few large ones",
         {3000, 40000, 2e6, 9000, 500, 1.5e6, 70000, 3000, 20000, 3e6, 800, 12000},
         std::vector<double>(12, 1.0),
         {0.004, 0.006, 0.005},
         {0.02e-6, 0.1e-6, 0.5e-6},
         3},
        // The calibration: the samples show the rest is cheaper than the slow first file, so
        // the estimate holds from the first tenth on.
        {"a slow first file that the samples reveal",
         kSilesiaBytes,
         kSilesiaDifficulty,
         {0.001, 0.001, 0.001, 0.001},
         silesia_rates,
         4,
         false,
         -1,
         -1,
         0.1,
         0.9,
         0.25,
         {1.3, 0.8, 1.1, 1.2},
         0.1},
        {"the same, round-robin over the lanes",
         kSilesiaBytes,
         kSilesiaDifficulty,
         {0.001, 0.001, 0.001, 0.001},
         silesia_rates,
         4,
         true,
         -1,
         -1,
         0.1,
         0.9,
         0.25,
         {1.3, 0.8, 1.1, 1.2},
         0.1},
        // A lane whose samples failed keeps the votes; the others still foresee the files.
        {"a lane without a sample",
         kSilesiaBytes,
         kSilesiaDifficulty,
         {0, 0, 0, 0},
         silesia_rates,
         4,
         false,
         -1,
         -1,
         0.1,
         0.9,
         0.25,
         {1.3, 0, 1.1, 1.2}},
        // The costly lane fails at once on the large file after a good sample: nothing foresaw it,
        // and from then on the estimate holds again.
        {"a lane failing on the large file after its sample",
         kSilesiaBytes,
         kSilesiaDifficulty,
         {0, 0, 0, 0},
         silesia_rates,
         4,
         false,
         3,
         2,
         0.1,
         0.9,
         0.25,
         {1.3, 0.8, 1.1, 1.2}},
    };
    for (const ScriptedRun& run : runs) {
        SCOPED_TRACE(run.name);
        ProgressEstimate e(int(run.rate.size()));
        PlanAll(e, run);
        if (run.sample_ratio.empty()) {
            EXPECT_LT(e.SecondsLeft(), 0) << "nothing to go by before the first attempt";
        }
        SampleAll(e, run);
        const std::vector<Attempt> attempts = AttemptsOf(run);
        double total = 0;
        for (const Attempt& a : attempts) total += a.seconds;
        if (run.off_without_samples_at > 0) {
            ProgressEstimate blind(int(run.rate.size()));
            PlanAll(blind, run);
            double elapsed = 0;
            for (const Attempt& a : attempts) {
                if (elapsed + a.seconds >= run.off_without_samples_at * total) {
                    const double really = total - elapsed;
                    EXPECT_GT(std::abs(blind.SecondsLeft() - really), run.tolerance * really)
                        << "the case is no test of the samples";
                    break;
                }
                blind.Done(a.lane, a.file, a.seconds, !a.failed);
                if (a.drop > 0) blind.Drop(a.lane, a.file, a.drop);
                elapsed += a.seconds;
            }
        }
        // As the progress line shows it: the estimate made when the running attempt started,
        // less the time since, at every tenth of the run.
        double elapsed = 0;
        int tenth = 1;
        bool foreseeable = run.failing_lane < 0;
        for (const Attempt& a : attempts) {
            const double guess = e.SecondsLeft();
            for (; tenth < 10 && tenth * total / 10 < elapsed + a.seconds; ++tenth) {
                const double at = tenth * total / 10, really = total - at;
                if (!foreseeable || at < run.from_share * total - 1e-9 ||
                    at > run.until_share * total + 1e-9)
                    continue;
                EXPECT_NEAR(std::max(0.0, guess - (at - elapsed)), really, run.tolerance * really)
                    << "at " << tenth * 10 << " % of the run";
            }
            e.Done(a.lane, a.file, a.seconds, !a.failed);
            if (a.drop > 0) e.Drop(a.lane, a.file, a.drop);
            foreseeable = foreseeable || a.failed;
            elapsed += a.seconds;
        }
        EXPECT_NEAR(e.SecondsLeft(), 0, 1e-9) << "nothing left once all has run";
        EXPECT_NEAR(e.Share(), 1, 1e-12);
    }
}

// A fast and a slow variant over the same bytes: the estimate is the sum of each one's own rate
// times its bytes left, where the overall share would be far off; a lane not run yet takes the
// mean of those that ran, and dropped work is not waited for.
TEST(ProgressEstimate, WeighsEachVariantByItsOwnRate) {
    ProgressEstimate e(2);
    for (int f = 0; f < 10; ++f) {
        e.Plan(0, f, kMB);
        e.Plan(1, f, kMB);
    }
    e.Done(0, 0, 0.01);  // fast: 10 ms a file
    e.Done(1, 0, 1.0);   // slow: 1 s a file
    EXPECT_NEAR(e.Share(), 0.1, 1e-12);
    EXPECT_NEAR(e.SecondsLeft(), 9 * 0.01 + 9 * 1.0, 1e-9);

    ProgressEstimate f(2);
    f.Plan(0, 0, kMB, 2);
    f.Plan(1, 0, kMB);
    f.Done(0, 0, 0.5);
    EXPECT_NEAR(f.SecondsLeft(), 0.5 + 0.5, 1e-9);
    f.Drop(1, 0);
    EXPECT_NEAR(f.SecondsLeft(), 0.5, 1e-9);
}

// The file under way is half as hard as the one before on the lane done so far: its other lane
// is expected at about half its earlier time, not at its full rate.
TEST(ProgressEstimate, TheFileUnderWayScalesItsLanesStillToRun) {
    ProgressEstimate e(2);
    for (int f = 0; f < 2; ++f) {
        e.Plan(0, f, 10 * kMB);
        e.Plan(1, f, 10 * kMB);
    }
    e.Done(0, 0, 10.0);
    e.Done(1, 0, 40.0);
    EXPECT_NEAR(e.SecondsLeft(), 10.0 + 40.0, 1e-9) << "the next file as the one done";
    e.Done(0, 1, 5.0);
    EXPECT_NEAR(e.SecondsLeft(), 20.0, 0.5);
}

// Small files cost their programs' start whatever their size: five more of them are not
// estimated as nearly nothing because their bytes are few, and a large file's bytes are not
// charged at the small files' seconds per byte.
TEST(ProgressEstimate, CountsEachAttemptsStart) {
    ProgressEstimate e(1);
    for (int f = 0; f < 10; ++f) e.Plan(0, f, 1000);
    e.Plan(0, 10, kMB);
    e.Plan(0, 11, kMB);
    for (int f = 0; f < 5; ++f) e.Done(0, f, 0.01);
    EXPECT_NEAR(e.SecondsLeft(), 5 * 0.01 + 2 * 0.01, 1e-9)
        << "no rate per byte yet beyond the start";
    e.Done(0, 10, 0.11);  // 10 ms to start, 0.1 s over the bytes
    EXPECT_NEAR(e.SecondsLeft(), 5 * 0.01 + (0.01 + 0.1), 1e-3);
    EXPECT_GT(e.SecondsLeft(), 5 * 0.01);
}

// A file that cannot be read drops all its planned work; work planned for a lane that never
// runs (no null program) is no work; out-of-range lanes and files are ignored; an attempt that
// failed at once is no measure of the lane.
TEST(ProgressEstimate, DroppedAndUnknownWorkIsNotWaitedFor) {
    ProgressEstimate e(2);
    for (int f = 0; f < 3; ++f) e.Plan(0, f, kMB);
    e.Drop(0, 1);
    e.Drop(1, 1);  // planned nothing
    e.Drop(5, 1);
    e.Plan(-1, 0, kMB);
    e.Done(7, 0, 100);
    EXPECT_LT(e.SecondsLeft(), 0);
    e.Done(0, 0, 2.0);
    EXPECT_NEAR(e.SecondsLeft(), 2.0, 1e-9) << "only the third file is left";
    EXPECT_NEAR(e.Share(), 0.5, 1e-12);
    e.Done(0, 2, 2.0);
    EXPECT_NEAR(e.SecondsLeft(), 0, 1e-9);
    EXPECT_NEAR(e.Share(), 1, 1e-12);

    ProgressEstimate f(1);
    for (int file = 0; file < 3; ++file) f.Plan(0, file, kMB, 2);
    f.Done(0, 0, 1.0);
    f.Done(0, 0, 1.0);
    f.Done(0, 1, 0.001, false);
    f.Drop(0, 1, 1);
    EXPECT_NEAR(f.SecondsLeft(), 2 * 1.0, 1e-9) << "the last file at the first one's rate";
    EXPECT_NEAR(f.Share(), 3.0 / 5, 1e-12);
}

// Samples of the files not started foretell them before any is done: at first as they are,
// then scaled by what the lane really took against its sample; a lane not run yet keeps its own
// sample as it is.
TEST(ProgressEstimate, SamplesForetellTheFilesNotStarted) {
    ProgressEstimate e(2);
    for (int f = 0; f < 3; ++f) e.Plan(0, f, kMB);
    e.Plan(1, 2, kMB);
    // Samples of a tenth of the files: file 2 costs four times file 0 per byte.
    e.Sample(0, 0, 0.1 * kMB, 0.01);
    e.Sample(0, 1, 0.1 * kMB, 0.02);
    e.Sample(0, 2, 0.1 * kMB, 0.04);
    e.Sample(1, 2, 0.1 * kMB, 0.03);
    EXPECT_NEAR(e.SecondsLeft(), 0.1 + 0.2 + 0.4 + 0.3, 1e-9) << "each file at its sample's rate";
    e.Done(0, 0, 0.2);  // twice what its sample foretold
    EXPECT_NEAR(e.SecondsLeft(), 2 * (0.2 + 0.4) + 0.3, 1e-9);
    e.Done(0, 1, 0.2);  // the ratio is now (0.2 + 0.2) / (0.1 + 0.2)
    EXPECT_NEAR(e.SecondsLeft(), 0.4 / 0.3 * 0.4 + 0.3, 1e-9);
    e.Done(1, 2, 0.6);
    e.Done(0, 2, 0.4);
    EXPECT_NEAR(e.SecondsLeft(), 0, 1e-9);
}

// A failed sample, or one of a file already under way, is as if there were none: the file keeps
// the votes of the files finished.
TEST(ProgressEstimate, AFailedSampleTeachesNothing) {
    ProgressEstimate sampled(1), plain(1);
    for (ProgressEstimate* e : {&sampled, &plain})
        for (int f = 0; f < 3; ++f) e->Plan(0, f, kMB, 2);
    sampled.Sample(0, 1, 0.1 * kMB, 5.0, false);
    sampled.Sample(0, 2, 0.1 * kMB, 0.001, false);
    for (ProgressEstimate* e : {&sampled, &plain}) e->Done(0, 0, 1.0);
    sampled.Sample(0, 0, 0.1 * kMB, 9.0);  // under way: too late to foretell it
    EXPECT_NEAR(sampled.SecondsLeft(), plain.SecondsLeft(), 1e-12);
    EXPECT_NEAR(plain.SecondsLeft(), 5 * 1.0, 1e-9);
    for (ProgressEstimate* e : {&sampled, &plain}) {
        e->Done(0, 0, 1.0);
        e->Done(0, 1, 3.0);
    }
    EXPECT_NEAR(sampled.SecondsLeft(), plain.SecondsLeft(), 1e-12);
    for (ProgressEstimate* e : {&sampled, &plain}) e->Drop(0, 2, 2);
    EXPECT_NEAR(sampled.SecondsLeft(), (3.0 + 0.25) / (1.0 + 0.25), 1e-9)
        << "file 1's second attempt at the difficulty its first showed";
}

// Work dropped from a sampled file is not waited for.
TEST(ProgressEstimate, DroppedWorkOfASampledFileIsNotWaitedFor) {
    ProgressEstimate e(1);
    for (int f = 0; f < 3; ++f) e.Plan(0, f, kMB, 2);
    for (int f = 0; f < 3; ++f) e.Sample(0, f, 0.1 * kMB, 0.1);
    EXPECT_NEAR(e.SecondsLeft(), 6 * 1.0, 1e-9);
    e.Drop(0, 1, 2);
    EXPECT_NEAR(e.SecondsLeft(), 4 * 1.0, 1e-9);
    e.Done(0, 0, 1.0);
    e.Drop(0, 0, 1);
    EXPECT_NEAR(e.SecondsLeft(), 2 * 1.0, 1e-9);
}

}  // namespace
