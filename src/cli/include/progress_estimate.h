// The progress line's estimate of packbench-cli's time left, from the work done so far.
#pragma once

#include <cstddef>
#include <vector>

namespace pb {

// The progress line's estimate of the time left. Work is planned per lane (a variant, or the
// null program) and file; each attempt of a lane costs its start-up (the mean time of its last
// attempts on files under 64 KiB) plus its rate per byte. A lane's rate is a vote of the files it
// has finished, each file one vote weighed by bytes / (bytes + 1 MiB): a file's cost per byte is
// a property of the file, so one big cheap file (or a slow first one) does not set the rate for
// every file after it, and a tiny file, all start-up, barely votes. The file under way votes too,
// and its difficulty so far (its lanes' time against their rates on the earlier files, starting
// from 1 as if a quarter second had run so) scales its lanes still to run. A lane not run yet
// takes the mean of those that have. Votes alone foresee no file not started: on Silesia in
// name order the first file alone is known until a fifth of the run, and it is 1.5 x the mean.
// Replayed on recorded runs (bench/progress_replay.py), this takes Silesia from -30 % to -15 %
// at half-way, and 1,242 small files of /usr/share/doc from +60 % to +12 % at the first fifth.
//
// A sample does (Sample): each lane's time on a few pieces of a file, before the run. A lane's
// cost on a sampled file is then its start-up plus k x the sample's seconds per byte x the
// file's bytes, where k is the lane's true/sample ratio over the sampled files it has finished
// (1 for a lane that has none: its own sample says more of it than the other lanes' ratios), and
// the file under way's difficulty against that prediction scales its lanes still to run. Files
// without a sample keep the votes. Replayed on nine recorded Silesia runs, this takes the first
// tenth from -38 ... +64 % to -6 ... +30 %, and each run's worst tenth from 31 ... 66 % to
// 21 ... 32 %.
class ProgressEstimate {
  public:
    explicit ProgressEstimate(int lanes = 0) : lanes_(size_t(lanes)) {}
    // Work lane will do on file (numbered by the caller, from 0): attempts of bytes each.
    void Plan(int lane, int file, double bytes, int attempts = 1);
    // An attempt of lane on file took seconds. A failed one (measured false) is work done but
    // teaches nothing: a program that stops at once, or is stopped at the time limit, says
    // nothing of what the lane costs.
    void Done(int lane, int file, double seconds, bool measured = true);
    // Planned work that will not run (a file that cannot be read, the repeats a failed variant
    // skips).
    void Drop(int lane, int file, int attempts = 1);
    // Before the run: lane took seconds on a sample of sample_bytes cut from file. A failed one
    // (measured false) teaches nothing: the file keeps the votes for that lane.
    void Sample(int lane, int file, double sample_bytes, double seconds, bool measured = true);
    // Seconds left, or a negative value while no lane has finished anything and nothing was
    // sampled.
    double SecondsLeft() const;
    // The share of the planned bytes done, 0 to 1.
    double Share() const;

  private:
    struct Lane {
        std::vector<double> small;  // the last times of attempts on small files
        size_t next_small = 0;
        // Over the files finished: sums of weight x mean seconds / bytes, weight / bytes, weight.
        double votes = 0, per_byte_weight = 0, weight = 0;
        double future_attempts = 0, future_bytes = 0;  // planned on files not started
        double left = 0;                               // attempts left on the file under way
        double attempts = 0, seconds = 0;              // done on the file under way
        // Over the sampled files finished: seconds beyond the start-up per attempt, and what the
        // samples foretold of them (k's numerator and denominator).
        double true_seconds = 0, sample_seconds = 0;
        bool ran = false;
    };
    struct Sampled {
        double bytes = 0, seconds = 0;  // the sample's; bytes 0: none for this lane
    };
    struct FilePlan {
        double bytes = 1;
        std::vector<double> attempts;  // per lane
        std::vector<Sampled> samples;  // per lane; empty when the file was not sampled
        bool started = false;
        bool HasSample(size_t lane) const {
            return lane < samples.size() && samples[lane].bytes > 0;
        }
    };
    FilePlan& PlanOf(int file);
    // The file under way becomes file: the one before casts its votes.
    void Begin(int file);
    static double Weight(double bytes);
    static double StartUp(const Lane& l);
    // The sample's seconds per byte.
    static double SampleRate(const Sampled& s);

    std::vector<Lane> lanes_;
    std::vector<FilePlan> files_;
    std::vector<int> sampled_;  // the files with a sample, in the order they were sampled
    int current_ = -1;
    double current_bytes_ = 1;
    double done_bytes_ = 0, planned_bytes_ = 0;
};

}  // namespace pb
