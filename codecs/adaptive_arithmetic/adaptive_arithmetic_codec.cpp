// One-pass adaptive order-0 arithmetic coding: two count models, refreshed coding tables.
//
// Two order-0 count models see every byte. The slow model adds the bytes' counts and halves them
// when their total passes kSlowLimit, so it remembers some 100,000 bytes and stays within a
// fraction of a percent of the order-0 entropy on data whose statistics hold still. The fast
// model halves its counts after every period, so it follows data whose statistics drift.
//
// Bytes are not coded with the live counts: that would cost a division and a search per byte.
// Instead both sides turn one model's counts into a coding table every period (kPeriod bytes;
// shorter periods at the start, so small inputs are not coded with an empty table for long):
// frequencies quantised to a total of exactly 2^16, so the range coder shifts instead of
// dividing, and a table of the first byte value in each bucket of 2^kBucketShift frequency
// positions, so the decoder finds a byte with one lookup and a short walk. At each refresh the
// model that would have coded the last period more cheaply (by a decaying sum of the measured
// code lengths) gives the next table. Every decision is made from bytes both sides have seen, so
// no choice travels in the stream.
//
// A byte whose count is zero in the table's model (never seen, or halved away) is coded as an
// escape, a pseudo-symbol placed after the 256 byte values, followed by the byte in 8 plain bits.
// The escape's frequency follows how often escapes happened, and is 0 once every byte value has a
// count, so it costs nothing on data that uses every value.
//
// An empty input has an empty stream; otherwise the stream is the range coder's bytes.
#include "adaptive_arithmetic_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "range_coder.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBAA");
constexpr uint8_t kVersion = 2;

constexpr unsigned kSymbols = 256;
constexpr unsigned kTotalBits = 16;
constexpr uint32_t kTotal = uint32_t(1) << kTotalBits;
constexpr unsigned kBucketShift = 4;
constexpr unsigned kBuckets = kTotal >> kBucketShift;

// Chosen by measuring the corpus. The period trades refresh work against how stale the table
// is: 256 bytes halve the speed, 2048 lose on drifting files such as xml. A period is
// 1/2^kGrowShift of the bytes coded so far, between kFirstPeriod and kPeriod, so small files (obj1:
// 7% larger with 1024 from the start) get fresh tables while they need them.
constexpr uint32_t kPeriod = 1024;
constexpr uint32_t kFirstPeriod = 16;
constexpr unsigned kGrowShift = 6;
// The slow model halves its counts when their total passes this.
constexpr uint32_t kSlowLimit = uint32_t(1) << 17;
// The fast model weighs each byte by 2^kFastGain, and halves every period.
constexpr unsigned kFastGain = 4;
// The decay of the cost difference between the models (1/2^kDecayShift per period), and what the
// fast model must save per period (in 1/256 bit) to be chosen: without it, nci, whose periods
// the two models code about equally well, switched on noise and lost 1.4%.
constexpr unsigned kDecayShift = 5;
constexpr int64_t kFastMargin = 16 * 256;
constexpr size_t kOutChunk = size_t{1} << 14;

// log2(1 + m/256) in 1/256 bit.
constexpr std::array<uint8_t, 256> MakeLogFraction() {
    std::array<uint8_t, 256> t{};
    // A constexpr log2 is not available; use the series of the natural logarithm.
    for (unsigned m = 0; m < 256; ++m) {
        const double x = double(m) / 256.0;  // ln(1 + x) for 0 <= x < 1 via atanh series
        const double y = x / (2.0 + x);
        double term = y, sum = 0.0;
        for (int k = 1; k < 60; k += 2) {
            sum += term / k;
            term *= y * y;
        }
        const double bits = 2.0 * sum / 0.69314718055994530942;
        t[m] = uint8_t(bits * 256.0 + 0.5 > 255.0 ? 255 : unsigned(bits * 256.0 + 0.5));
    }
    return t;
}
constexpr std::array<uint8_t, 256> kLogFraction = MakeLogFraction();

// log2(x) in 1/256 bit for x >= 1, good to about 1/256 bit.
inline int64_t Log2Fixed(uint32_t x) {
    const int e = std::bit_width(x) - 1;
    const uint32_t m = e >= 8 ? (x >> (e - 8)) & 255 : (x << (8 - e)) & 255;
    return e * 256 + kLogFraction[m];
}

// What one period brought: the count of each byte value.
struct PeriodCounts {
    std::array<uint32_t, kSymbols> count{};
};

// Counts of the 256 byte values and of escapes; a count model as both sides hold it.
struct CountModel {
    std::array<uint32_t, kSymbols> count{};
    uint32_t escapes = 0;
    uint32_t sum = 0;   // of count[]
    unsigned seen = 0;  // byte values with a count

    // What the model would have paid for the period's bytes, in 1/256 bit, had it coded them.
    int64_t Cost(const PeriodCounts& p) const {
        const uint32_t esc = seen < kSymbols ? std::max<uint32_t>(escapes, 1) : 0;
        const int64_t log_total = Log2Fixed(std::max<uint32_t>(sum + esc, 1));
        const int64_t escape_cost = (esc != 0 ? log_total - Log2Fixed(esc) : log_total) + 8 * 256;
        int64_t cost = 0;
        for (unsigned s = 0; s < kSymbols; ++s) {
            if (p.count[s] == 0) continue;
            const int64_t each = count[s] != 0 ? log_total - Log2Fixed(count[s]) : escape_cost;
            cost += each * p.count[s];
        }
        return cost;
    }
    void Recount() {
        sum = 0;
        seen = 0;
        for (const uint32_t c : count) {
            sum += c;
            seen += c != 0;
        }
    }
    void Halve() {
        for (uint32_t& c : count) c >>= 1;
        escapes >>= 1;
        Recount();
    }
};

// The coding table built from one model: frequencies totalling kTotal, their starts, the escape's
// range [escape_start, kTotal), and the first byte value of each bucket.
struct CodingTable {
    std::array<uint32_t, kSymbols + 1> start{};  // start[256] == escape_start
    std::array<uint32_t, kSymbols> freq{};
    uint32_t escape_start = 0;
    std::array<uint8_t, kBuckets> bucket{};

    void Build(const CountModel& m) {
        // Every byte value with a count keeps a frequency of at least 1; the rounding error goes
        // to the most frequent one, which can absorb it at the least cost.
        const uint32_t esc = m.seen < kSymbols ? std::max<uint32_t>(m.escapes, 1) : 0;
        const uint64_t total = uint64_t(m.sum) + esc;
        if (m.sum == 0) {
            freq.fill(0);
            start.fill(0);
            escape_start = 0;
            bucket.fill(0);
            return;
        }
        const uint64_t scale = (uint64_t(kTotal) << 40) / total;  // 2^56 / total: no overflow
        uint32_t used = 0;
        unsigned top = 0;
        for (unsigned s = 0; s < kSymbols; ++s) {
            const uint32_t c = m.count[s];
            uint32_t f = uint32_t((c * scale + (uint64_t(1) << 39)) >> 40);
            if (c != 0 && f == 0) f = 1;
            freq[s] = f;
            used += f;
            if (c > m.count[top]) top = s;
        }
        uint32_t esc_freq = 0;
        if (esc != 0) {
            esc_freq = std::max<uint32_t>(uint32_t((esc * scale + (uint64_t(1) << 39)) >> 40), 1);
        }
        // Both sums are within 257 of kTotal, and the top count holds at least 1/257 of it.
        freq[top] = uint32_t(int64_t(freq[top]) + int64_t(kTotal) - used - esc_freq);
        uint32_t at = 0;
        for (unsigned s = 0; s < kSymbols; ++s) {
            start[s] = at;
            // The buckets whose first position lies in [at, at + freq).
            const uint32_t first = (at + (1u << kBucketShift) - 1) >> kBucketShift;
            at += freq[s];
            const uint32_t end = (at + (1u << kBucketShift) - 1) >> kBucketShift;
            if (end > first) std::memset(&bucket[first], int(s), end - first);
        }
        start[kSymbols] = at;
        escape_start = at;
        // Buckets inside the escape's range are never looked up; give them the last value.
        const uint32_t first = (at + (1u << kBucketShift) - 1) >> kBucketShift;
        if (first < kBuckets) std::memset(&bucket[first], int(top), kBuckets - first);
    }
};

// Both models, the period's counts, and the schedule of refreshes.
class Model {
  public:
    Model() { table_.Build(slow_); }

    const CodingTable& Table() const { return table_; }
    // Bytes to code with the current table before the next Refresh().
    uint32_t PeriodLeft() const { return left_; }
    // Counts a byte coded with the current table.
    void Count(unsigned s) {
        ++period_.count[s];
        --left_;
    }

    // Folds the period into both models and builds the next table.
    void Refresh() {
        advantage_ +=
            slow_.Cost(period_) - fast_.Cost(period_) - (advantage_ >> kDecayShift) - kFastMargin;
        uint32_t slow_escapes = 0, fast_escapes = 0;
        for (unsigned s = 0; s < kSymbols; ++s) {
            const uint32_t c = period_.count[s];
            slow_escapes += slow_.count[s] == 0 ? c : 0;
            fast_escapes += fast_.count[s] == 0 ? c : 0;
            slow_.count[s] += c;
            fast_.count[s] = (fast_.count[s] >> 1) + (c << kFastGain);
        }
        slow_.escapes += slow_escapes;
        fast_.escapes = (fast_.escapes >> 1) + (fast_escapes << kFastGain);
        slow_.Recount();
        fast_.Recount();
        if (slow_.sum > kSlowLimit) slow_.Halve();
        table_.Build(advantage_ > 0 ? fast_ : slow_);
        period_ = PeriodCounts{};
        position_ += length_;
        constexpr unsigned grow = 6;
        length_ = uint32_t(std::clamp<uint64_t>(position_ >> grow, kFirstPeriod, kPeriod));
        left_ = length_;
    }

  private:
    CountModel slow_;
    CountModel fast_;
    CodingTable table_;
    PeriodCounts period_;
    int64_t advantage_ = 0;  // decaying sum of slow cost minus fast cost
    uint32_t length_ = kFirstPeriod;
    uint64_t position_ = 0;
    uint32_t left_ = kFirstPeriod;
};

Status Encode(ByteReader& in, ByteWriter& out, uint64_t) {
    // The model is large; keep it off the stack.
    auto model = std::make_unique<Model>();
    RangeEncoder rc(out);
    bool any = false;
    for (size_t n; (n = in.Available()) != 0; in.Skip(n)) {
        const uint8_t* p = in.Data();
        any = true;
        for (size_t i = 0; i < n;) {
            const size_t run = std::min<size_t>(n - i, model->PeriodLeft());
            const CodingTable& t = model->Table();
            for (const size_t end = i + run; i < end; ++i) {
                const unsigned s = p[i];
                if (t.freq[s] != 0) {
                    rc.EncodeShift(t.start[s], t.freq[s], kTotalBits);
                } else {
                    rc.EncodeShift(t.escape_start, kTotal - t.escape_start, kTotalBits);
                    rc.EncodeDirect(s, 8);
                }
                model->Count(s);
            }
            if (model->PeriodLeft() == 0) model->Refresh();
        }
    }
    if (any) rc.Finish();
    return out.status();
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size == 0) return Status::ok;
    auto model = std::make_unique<Model>();
    RangeDecoder rc(in);
    for (uint64_t left = size; left != 0;) {
        const size_t n = left < kOutChunk ? size_t(left) : kOutChunk;
        uint8_t* dst = out.Reserve(n);
        for (size_t i = 0; i < n;) {
            const size_t run = std::min<size_t>(n - i, model->PeriodLeft());
            const CodingTable& t = model->Table();
            for (const size_t end = i + run; i < end; ++i) {
                const uint32_t v = rc.GetFreqShift(kTotalBits);
                unsigned s;
                if (v >= t.escape_start) {
                    rc.Decode(t.escape_start, kTotal - t.escape_start);
                    s = rc.DecodeDirect(8);
                    // An encoder escapes only bytes the table cannot code.
                    if (t.freq[s] != 0) return Status::corrupt;
                } else {
                    s = t.bucket[v >> kBucketShift];
                    while (v >= t.start[s + 1]) ++s;
                    rc.Decode(t.start[s], t.freq[s]);
                }
                dst[i] = uint8_t(s);
                model->Count(s);
            }
            // A run is at most one period long, so a truncated stream is caught within it.
            if (in.Overrun()) return Status::truncated;
            if (rc.Corrupt()) return Status::corrupt;
            if (model->PeriodLeft() == 0) model->Refresh();
        }
        out.Commit(n);
        left -= n;
    }
    const Status s = rc.Finish();
    return s != Status::ok ? s : out.status();
}

}  // namespace

const Codec kAdaptiveArithmeticCodec{
    "Arithmetic adaptive", kMagic, kVersion, Encode, Decode, 65536};

}  // namespace pb::codec
