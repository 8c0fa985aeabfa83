// The progress estimate: a start-up cost and a rate per variant, learned from its attempts.
#include "progress_estimate.h"

#include <algorithm>

namespace pb {

namespace {

constexpr double kSmallFileBytes = 65536;
constexpr size_t kSmallTimesKept = 255;

}  // namespace

void ProgressEstimate::Plan(int lane, double bytes, int attempts) {
    Lane& l = lanes_[size_t(lane)];
    l.left += bytes * attempts;
    l.attempts_left += attempts;
}

void ProgressEstimate::Done(int lane, double bytes, double seconds) {
    Lane& l = lanes_[size_t(lane)];
    l.done += bytes;
    l.left = std::max(0.0, l.left - bytes);
    l.attempts += 1;
    l.attempts_left = std::max(0.0, l.attempts_left - 1);
    l.seconds += seconds;
    if (bytes < kSmallFileBytes) {
        if (l.small.size() < kSmallTimesKept) {
            l.small.push_back(seconds);
        } else {
            l.small[l.next_small] = seconds;
            l.next_small = (l.next_small + 1) % kSmallTimesKept;
        }
    }
}

void ProgressEstimate::Drop(int lane, double bytes, int attempts) {
    Lane& l = lanes_[size_t(lane)];
    l.left = std::max(0.0, l.left - bytes * attempts);
    l.attempts_left = std::max(0.0, l.attempts_left - attempts);
}

std::pair<double, double> ProgressEstimate::Model(const Lane& l) {
    double start = 0;
    if (!l.small.empty()) {
        std::vector<double> times = l.small;
        std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
        start = times[times.size() / 2];
    }
    const double per_byte = std::max(0.0, (l.seconds - start * l.attempts) / l.done);
    return {start, per_byte};
}

double ProgressEstimate::SecondsLeft() const {
    double starts = 0, rates = 0;
    int known = 0;
    for (const Lane& l : lanes_) {
        if (l.attempts == 0) continue;
        const auto [start, per_byte] = Model(l);
        starts += start;
        rates += per_byte;
        ++known;
    }
    if (known == 0) return -1;
    double left = 0;
    for (const Lane& l : lanes_) {
        // A lane that has not run yet takes the mean of those that have.
        const auto [start, per_byte] =
            l.attempts > 0 ? Model(l) : std::make_pair(starts / known, rates / known);
        left += start * l.attempts_left + per_byte * l.left;
    }
    return left;
}

double ProgressEstimate::Share() const {
    double done = 0, all = 0;
    for (const Lane& l : lanes_) {
        done += l.done;
        all += l.done + l.left;
    }
    return all > 0 ? done / all : 0;
}

}  // namespace pb
