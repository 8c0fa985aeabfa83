// The progress estimate: a start-up cost and per-file votes for a rate per byte, per lane.
#include "progress_estimate.h"

#include <algorithm>

namespace pb {

namespace {

constexpr double kSmallFileBytes = 65536;
constexpr size_t kSmallTimesKept = 255;
// A file of this size has half a vote: below it a file's time is mostly its programs' start.
constexpr double kHalfVoteBytes = 1 << 20;
// The file under way's difficulty starts at 1, as if this many seconds of its variants' expected
// time had run so: a program run on a loaded machine varies by tens of milliseconds, so one cheap
// variant done says little of the rest.
constexpr double kDifficultyEvidence = 0.25;

}  // namespace

ProgressEstimate::FilePlan& ProgressEstimate::PlanOf(int file) {
    if (size_t(file) >= files_.size()) files_.resize(size_t(file) + 1);
    FilePlan& p = files_[size_t(file)];
    if (p.attempts.size() < lanes_.size()) p.attempts.resize(lanes_.size(), 0);
    return p;
}

double ProgressEstimate::Weight(double bytes) {
    return bytes / (bytes + kHalfVoteBytes);
}

double ProgressEstimate::StartUp(const Lane& l) {
    if (l.small.empty()) return 0;
    double sum = 0;
    for (const double t : l.small) sum += t;
    return sum / double(l.small.size());
}

void ProgressEstimate::Plan(int lane, int file, double bytes, int attempts) {
    if (lane < 0 || size_t(lane) >= lanes_.size() || file < 0 || attempts <= 0) return;
    FilePlan& p = PlanOf(file);
    p.bytes = std::max(1.0, bytes);
    p.attempts[size_t(lane)] += attempts;
    Lane& l = lanes_[size_t(lane)];
    if (file == current_) {
        l.left += attempts;
    } else {
        l.future_attempts += attempts;
        l.future_bytes += attempts * p.bytes;
    }
    planned_bytes_ += attempts * p.bytes;
}

void ProgressEstimate::Drop(int lane, int file, int attempts) {
    if (lane < 0 || size_t(lane) >= lanes_.size() || file < 0 || size_t(file) >= files_.size())
        return;
    FilePlan& p = PlanOf(file);
    const double n = std::min(double(std::max(0, attempts)), p.attempts[size_t(lane)]);
    p.attempts[size_t(lane)] -= n;
    Lane& l = lanes_[size_t(lane)];
    if (file == current_) {
        l.left = std::max(0.0, l.left - n);
    } else if (!p.started) {
        l.future_attempts -= n;
        l.future_bytes -= n * p.bytes;
    }
    planned_bytes_ -= n * p.bytes;
}

void ProgressEstimate::Begin(int file) {
    if (current_ >= 0) {
        const double w = Weight(current_bytes_);
        for (Lane& l : lanes_) {
            if (l.attempts > 0) {
                l.votes += w * l.seconds / l.attempts / current_bytes_;
                l.per_byte_weight += w / current_bytes_;
                l.weight += w;
            }
            l.attempts = l.seconds = l.left = 0;
        }
    }
    current_ = file;
    FilePlan& p = PlanOf(file);
    current_bytes_ = p.bytes;
    for (size_t i = 0; i < lanes_.size(); ++i) {
        Lane& l = lanes_[i];
        l.left = p.attempts[i];
        if (!p.started) {
            l.future_attempts -= p.attempts[i];
            l.future_bytes -= p.attempts[i] * p.bytes;
        }
    }
    p.started = true;
}

void ProgressEstimate::Done(int lane, int file, double seconds, bool measured) {
    if (lane < 0 || size_t(lane) >= lanes_.size() || file < 0) return;
    if (file != current_) Begin(file);
    FilePlan& p = files_[size_t(file)];
    Lane& l = lanes_[size_t(lane)];
    if (p.attempts[size_t(lane)] >= 1) {
        p.attempts[size_t(lane)] -= 1;
        l.left = std::max(0.0, l.left - 1);
        done_bytes_ += p.bytes;
    }
    if (!measured) return;
    l.attempts += 1;
    l.seconds += seconds;
    l.ran = true;
    if (p.bytes < kSmallFileBytes) {
        if (l.small.size() < kSmallTimesKept) {
            l.small.push_back(seconds);
        } else {
            l.small[l.next_small] = seconds;
            l.next_small = (l.next_small + 1) % kSmallTimesKept;
        }
    }
}

double ProgressEstimate::SecondsLeft() const {
    struct Model {
        double start = 0, before = 0, after = 0;  // rate on the files before, with this one
    };
    std::vector<Model> models(lanes_.size());
    const double b = current_bytes_, w = Weight(b);
    double spent = 0, expected = 0;  // the file under way: its time against its lanes' rates
    double starts = 0, rates = 0;
    int known = 0;
    for (size_t i = 0; i < lanes_.size(); ++i) {
        const Lane& l = lanes_[i];
        if (!l.ran) continue;
        Model& m = models[i];
        m.start = StartUp(l);
        const double mean = l.attempts > 0 ? l.seconds / l.attempts : 0;
        if (l.weight > 0) {
            m.before = std::max(0.0, (l.votes - m.start * l.per_byte_weight) / l.weight);
            m.after = m.before;
            if (l.attempts > 0) {
                m.after =
                    std::max(0.0, (l.votes + w * mean / b - m.start * (l.per_byte_weight + w / b)) /
                                      (l.weight + w));
                spent += std::max(0.0, l.seconds - l.attempts * m.start);
                expected += l.attempts * m.before * b;
            }
        } else {
            m.before = m.after = std::max(0.0, mean - m.start) / b;
        }
        starts += m.start;
        rates += m.after;
        ++known;
    }
    if (known == 0) return -1;
    const double difficulty =
        expected > 0 ? (spent + kDifficultyEvidence) / (expected + kDifficultyEvidence) : 1;
    double left = 0;
    for (size_t i = 0; i < lanes_.size(); ++i) {
        const Lane& l = lanes_[i];
        double start = starts / known, future = rates / known, now = future * difficulty;
        if (l.ran) {
            const Model& m = models[i];
            start = m.start;
            future = m.after;
            // A lane seen only on this file already runs at this file's own rate.
            now = l.weight > 0 ? m.before * difficulty : m.before;
        }
        left += l.future_attempts * start + l.future_bytes * future;
        left += l.left * (start + now * b);
    }
    return std::max(0.0, left);
}

double ProgressEstimate::Share() const {
    return planned_bytes_ > 0 ? std::clamp(done_bytes_ / planned_bytes_, 0.0, 1.0) : 0;
}

}  // namespace pb
