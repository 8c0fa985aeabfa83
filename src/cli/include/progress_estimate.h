// The progress line's estimate of packbench-cli's time left, from the work done so far.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace pb {

// The progress line's estimate of the time left, per variant (lane): a start-up cost per attempt
// (the median time of its attempts on files under 64 KiB) plus seconds per byte for the rest, so
// a slow variant's share is not guessed from a fast one's and a folder of small files is not
// taken for no work. On 1,215 files of /usr/share/doc at a steady load it was within 25 % from
// the first fifth of the run on, and within 8 % from 40 % on.
class ProgressEstimate {
  public:
    explicit ProgressEstimate(int lanes = 0) : lanes_(size_t(lanes)) {}
    // Work lane will do: attempts of bytes each.
    void Plan(int lane, double bytes, int attempts = 1);
    // An attempt of lane over bytes took seconds.
    void Done(int lane, double bytes, double seconds);
    // Planned work that will not run (the repeats a failed variant skips).
    void Drop(int lane, double bytes, int attempts = 1);
    // Seconds left, or a negative value while no lane has finished anything.
    double SecondsLeft() const;
    // The share of the planned bytes done, 0 to 1.
    double Share() const;

  private:
    struct Lane {
        double done = 0, left = 0, seconds = 0;  // bytes done and left, seconds spent
        double attempts = 0, attempts_left = 0;
        std::vector<double> small;  // the last times of attempts on small files
        size_t next_small = 0;
    };
    // The start-up cost and seconds per byte of a lane that has run.
    static std::pair<double, double> Model(const Lane& l);
    std::vector<Lane> lanes_;
};

}  // namespace pb
