// One-pass adaptive order-0 arithmetic coding: two count models and a switch between them.
//
// Each byte is coded with the frequencies of one of two order-0 count models that see the same
// bytes. The slow model adds 1 per byte and halves its counts when their total would pass the
// range coder's limit of 2^16, so it remembers some 50,000 bytes: on data whose statistics hold
// still it stays within a fraction of a percent of the order-0 entropy. The fast model adds 32
// per byte and so halves every 1,000 to 2,000 bytes, following data whose statistics drift.
// Both sides estimate what each model would have paid for the recent bytes (a decaying sum of
// code lengths) and code the next byte with the cheaper one, so no choice travels in the stream.
//
// A byte whose count is zero in the coding model (never seen, or halved away) is coded as an
// escape, the model's 257th symbol, followed by the byte in 8 plain bits. Once every byte value
// has a count the escape's frequency is 0 and costs nothing.
//
// An empty input has an empty stream; otherwise the stream is the range coder's bytes.
#include "adaptive_arithmetic_codec.h"

#include <array>
#include <bit>

#include "range_coder.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBAA");
constexpr uint8_t kVersion = 1;

constexpr unsigned kSymbols = 256;
// One below the coder's limit, so that every count and cumulative count fits 16 bits.
constexpr uint32_t kTotalLimit = RangeEncoder::kMaxTotal - 1;
// Per-byte increments of the two models, and the decay of the cost difference (1/2^kDecayShift
// per byte), chosen by measuring the corpus.
constexpr uint32_t kSlowIncrement = 1;
constexpr uint32_t kFastIncrement = 32;
constexpr unsigned kDecayShift = 7;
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

// log2(x) in 1/256 bit for 1 <= x <= 2^16, good to about 1/256 bit.
inline int32_t Log2Fixed(uint32_t x) {
    const int e = std::bit_width(x) - 1;
    const uint32_t m = e >= 8 ? (x >> (e - 8)) & 255 : (x << (8 - e)) & 255;
    return e * 256 + kLogFraction[m];
}

// Counts of the 256 byte values with an escape for those at zero, and their cumulative sums.
//
// The cumulative sums are kept in two levels of 16: the start of each block of 16 byte values,
// and the start of each value within its block. A lookup is two loads, an update adds to 16 + 16
// entries and a search counts 16 + 16 comparisons; the fixed-length loops compile to a few
// vector instructions, with no data-dependent branch.
class CountModel {
  public:
    explicit CountModel(uint32_t increment) : increment_(increment) {}

    uint32_t Count(unsigned s) const { return uint32_t(count_[s]); }
    // Sum of the byte counts; the escape occupies [Sum(), Total()).
    uint32_t Sum() const { return sum_; }
    uint32_t Escape() const { return escape_; }
    uint32_t Total() const { return sum_ + escape_; }

    // Sum of the counts of the byte values below s.
    uint32_t Below(unsigned s) const { return uint32_t(block_start_[s / kLane]) + inner_start_[s]; }
    // The byte value whose range holds v (v < Sum()), and the start of that range.
    unsigned Find(uint32_t v, uint32_t& start) const {
        // The last block, then the last value in it, whose start is at most v; an empty block
        // or a zero count shares its start with the next, so it is never the last such one.
        const uint16_t sv = uint16_t(v);
        uint16_t below = 0;
        for (unsigned j = 0; j < kLane; ++j) below += block_start_[j] <= sv;
        const unsigned b = unsigned(below - 1);
        const uint16_t w = uint16_t(sv - block_start_[b]);
        const uint16_t* inner = &inner_start_[b * kLane];
        uint16_t at = 0;
        for (unsigned k = 0; k < kLane; ++k) at += inner[k] <= w;
        const unsigned s = b * kLane + unsigned(at - 1);
        start = uint32_t(block_start_[b]) + inner[at - 1];
        return s;
    }
    // Code length of s in 1/256 bit, escape and plain bits included.
    int32_t Cost(unsigned s) const {
        const int32_t t = Log2Fixed(Total());
        return count_[s] != 0 ? t - Log2Fixed(uint32_t(count_[s])) : t + 8 * 256;
    }

    void Update(unsigned s) {
        if (count_[s] == 0) ++seen_;
        const uint16_t inc = uint16_t(increment_);
        count_[s] = uint16_t(count_[s] + inc);
        const unsigned b = s / kLane, k = s % kLane;
        for (unsigned j = 0; j < kLane; ++j) block_start_[j] += j > b ? inc : 0;
        uint16_t* inner = &inner_start_[b * kLane];
        for (unsigned i = 0; i < kLane; ++i) inner[i] += i > k ? inc : 0;
        sum_ += increment_;
        escape_ = seen_ < kSymbols ? 1 : 0;
        if (Total() > kTotalLimit) Halve();
    }

  private:
    static constexpr unsigned kLane = 16;

    void Halve() {
        uint32_t acc = 0;
        seen_ = 0;
        for (unsigned b = 0; b < kSymbols / kLane; ++b) {
            block_start_[b] = uint16_t(acc);
            uint32_t in_block = 0;
            for (unsigned k = 0; k < kLane; ++k) {
                uint16_t& c = count_[b * kLane + k];
                c = uint16_t(c >> 1);
                inner_start_[b * kLane + k] = uint16_t(in_block);
                in_block += c;
                seen_ += c != 0;
            }
            acc += in_block;
        }
        sum_ = acc;
        escape_ = seen_ < kSymbols ? 1 : 0;
    }

    uint32_t increment_;
    // Every count and start is below the total, which kTotalLimit keeps within 16 bits.
    alignas(64) std::array<uint16_t, kSymbols> count_{};
    alignas(64) std::array<uint16_t, kSymbols / kLane> block_start_{};
    alignas(64) std::array<uint16_t, kSymbols> inner_start_{};
    uint32_t sum_ = 0;
    uint32_t escape_ = 1;
    unsigned seen_ = 0;
};

// The two models and the running estimate of which one codes better now.
struct SwitchedModel {
    CountModel slow{kSlowIncrement};
    CountModel fast{kFastIncrement};
    int32_t advantage = 0;  // decaying sum of slow cost minus fast cost
    bool use_fast = false;

    const CountModel& Current() const { return use_fast ? fast : slow; }
    void Update(unsigned s) {
        // The choice lags one byte behind the costs, which takes the cost arithmetic off the
        // decoder's path from one byte to the next; on the corpus the lag costs nothing.
        use_fast = advantage > 0;
        advantage += slow.Cost(s) - fast.Cost(s) - (advantage >> kDecayShift);
        slow.Update(s);
        fast.Update(s);
    }
};

Status Encode(ByteReader& in, ByteWriter& out, uint64_t) {
    SwitchedModel model;
    RangeEncoder rc(out);
    bool any = false;
    for (size_t n; (n = in.Available()) != 0; in.Skip(n)) {
        const uint8_t* p = in.Data();
        any = true;
        for (size_t i = 0; i < n; ++i) {
            const unsigned s = p[i];
            const CountModel& m = model.Current();
            if (m.Count(s) != 0) {
                rc.Encode(m.Below(s), m.Count(s), m.Total());
            } else {
                rc.Encode(m.Sum(), m.Escape(), m.Total());
                rc.EncodeDirect(s, 8);
            }
            model.Update(s);
        }
    }
    if (any) rc.Finish();
    return out.status();
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size == 0) return Status::ok;
    SwitchedModel model;
    RangeDecoder rc(in);
    for (uint64_t left = size; left != 0;) {
        const size_t n = left < kOutChunk ? size_t(left) : kOutChunk;
        uint8_t* dst = out.Reserve(n);
        for (size_t i = 0; i < n; ++i) {
            const CountModel& m = model.Current();
            const uint32_t v = rc.GetFreq(m.Total());
            unsigned s;
            if (v >= m.Sum()) {
                rc.Decode(m.Sum(), m.Escape());
                s = rc.DecodeDirect(8);
                // An encoder escapes only bytes the model cannot code.
                if (m.Count(s) != 0) return Status::corrupt;
            } else {
                uint32_t start;
                s = m.Find(v, start);
                rc.Decode(start, m.Count(s));
            }
            if (in.Overrun()) return Status::truncated;
            if (rc.Corrupt()) return Status::corrupt;
            dst[i] = uint8_t(s);
            model.Update(s);
        }
        out.Commit(n);
        left -= n;
    }
    const Status s = rc.Finish();
    return s != Status::ok ? s : out.status();
}

}  // namespace

const Codec kAdaptiveArithmeticCodec{"Arithmetic adaptive", kMagic, kVersion, Encode, Decode};

}  // namespace pb::codec
