// The progress estimate: a start-up cost and per-file votes for a rate per byte, per lane, and
// the samples' foretelling of the files not started.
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

double ProgressEstimate::SampleRate(const Sampled& s) {
    return s.bytes > 0 ? s.seconds / s.bytes : 0;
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
    } else if (!p.HasSample(size_t(lane))) {
        l.future_attempts += attempts;
        l.future_bytes += attempts * p.bytes;
    }
    planned_bytes_ += attempts * p.bytes;
}

void ProgressEstimate::Sample(int lane, int file, double sample_bytes, double seconds,
                              bool measured) {
    if (!measured || lane < 0 || size_t(lane) >= lanes_.size() || file < 0 || sample_bytes < 1 ||
        seconds < 0)
        return;
    FilePlan& p = PlanOf(file);
    if (p.started) return;
    if (p.samples.empty()) {
        p.samples.resize(lanes_.size());
        sampled_.push_back(file);
    }
    if (!p.HasSample(size_t(lane))) {  // its planned work leaves the votes' sums
        Lane& l = lanes_[size_t(lane)];
        l.future_attempts -= p.attempts[size_t(lane)];
        l.future_bytes -= p.attempts[size_t(lane)] * p.bytes;
    }
    p.samples[size_t(lane)] = {sample_bytes, seconds};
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
    } else if (!p.started && !p.HasSample(size_t(lane))) {
        l.future_attempts -= n;
        l.future_bytes -= n * p.bytes;
    }
    planned_bytes_ -= n * p.bytes;
}

void ProgressEstimate::Begin(int file) {
    if (current_ >= 0) {
        const double w = Weight(current_bytes_);
        const FilePlan& done = files_[size_t(current_)];
        for (size_t i = 0; i < lanes_.size(); ++i) {
            Lane& l = lanes_[i];
            if (l.attempts > 0) {
                l.votes += w * l.seconds / l.attempts / current_bytes_;
                l.per_byte_weight += w / current_bytes_;
                l.weight += w;
                if (done.HasSample(i)) {
                    const double start = StartUp(l);
                    l.true_seconds += std::max(0.0, l.seconds / l.attempts - start);
                    l.sample_seconds += SampleRate(done.samples[i]) * current_bytes_;
                }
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
        if (!p.started && !p.HasSample(i)) {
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
    if (known == 0 && sampled_.empty()) return -1;
    const double mean_start = known > 0 ? starts / known : 0,
                 mean_rate = known > 0 ? rates / known : 0;
    const auto start_of = [&](size_t i) { return lanes_[i].ran ? models[i].start : mean_start; };
    const double difficulty =
        expected > 0 ? (spent + kDifficultyEvidence) / (expected + kDifficultyEvidence) : 1;

    // The samples' ratio k per lane over the sampled files finished ("before") and with the
    // file under way ("after"). A lane that has none takes its sample as it is: the lanes'
    // ratios differ up to 4 x (on Silesia LZAri's 1.1-2.1, the BWT variants' 0.5-0.8), so
    // another lane's ratio says less of it than its own sample.
    const FilePlan* now = current_ >= 0 ? &files_[size_t(current_)] : nullptr;
    std::vector<double> true_now(lanes_.size()), sample_now(lanes_.size());
    const auto k_before = [&](size_t i) {
        const Lane& l = lanes_[i];
        return l.sample_seconds > 0 ? l.true_seconds / l.sample_seconds : 1.0;
    };
    double sampled_spent = 0, sampled_expected = 0;
    for (size_t i = 0; i < lanes_.size(); ++i) {
        const Lane& l = lanes_[i];
        true_now[i] = l.true_seconds;
        sample_now[i] = l.sample_seconds;
        if (now != nullptr && now->HasSample(i) && l.attempts > 0) {
            const double start = StartUp(l), rate = SampleRate(now->samples[i]);
            sampled_spent += std::max(0.0, l.seconds - l.attempts * start);
            sampled_expected += l.attempts * k_before(i) * rate * b;
            true_now[i] += std::max(0.0, l.seconds / l.attempts - start);
            sample_now[i] += rate * b;
        }
    }
    const auto k_after = [&](size_t i) {
        return sample_now[i] > 0 ? true_now[i] / sample_now[i] : 1.0;
    };
    const double sampled_difficulty =
        (sampled_spent + kDifficultyEvidence) / (sampled_expected + kDifficultyEvidence);

    double left = 0;
    for (size_t i = 0; i < lanes_.size(); ++i) {
        const Lane& l = lanes_[i];
        const double start = start_of(i);
        if (now != nullptr && now->HasSample(i)) {
            const double rate = SampleRate(now->samples[i]);
            // A lane seen only on this file already runs at this file's own cost.
            const double cost = l.attempts > 0 && l.sample_seconds <= 0
                                    ? std::max(0.0, l.seconds / l.attempts - StartUp(l))
                                    : k_before(i) * rate * b * sampled_difficulty;
            left += l.left * (start + cost);
        } else {
            double now_rate = mean_rate * difficulty;
            if (l.ran) now_rate = l.weight > 0 ? models[i].before * difficulty : models[i].before;
            left += l.left * (start + now_rate * b);
        }
        const double future = l.ran ? models[i].after : mean_rate;
        left += l.future_attempts * start + l.future_bytes * future;
    }
    for (const int f : sampled_) {
        const FilePlan& p = files_[size_t(f)];
        if (p.started) continue;
        for (size_t i = 0; i < lanes_.size(); ++i) {
            if (!p.HasSample(i)) continue;
            const double rate = SampleRate(p.samples[i]);
            left += p.attempts[i] * (start_of(i) + k_after(i) * rate * p.bytes);
        }
    }
    return std::max(0.0, left);
}

double ProgressEstimate::Share() const {
    return planned_bytes_ > 0 ? std::clamp(done_bytes_ / planned_bytes_, 0.0, 1.0) : 0;
}

}  // namespace pb
