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
// dividing, and a table of the first rank (the byte values seen so far, in ascending order) in
// each bucket of 2^kBucketShift frequency positions, so the decoder finds a byte with one lookup
// and a rare short walk. At each refresh the model that would have coded the last period more
// cheaply (by a decaying sum of the measured code lengths) gives the next table. Every decision
// is made from bytes both sides have seen, so no choice travels in the stream.
//
// A byte whose count is zero in the table's model (never seen, or halved away) is coded as an
// escape, a pseudo-symbol placed after the 256 byte values, followed by the byte in 8 plain bits.
// The escape's frequency follows how often escapes happened, and is 0 once every byte value has a
// count, so it costs nothing on data that uses every value.
//
// Decoding one symbol is a chain of dependent steps (a division, two table loads, a multiply,
// the renormalisation), so a single coder leaves most of the processor idle. Four range coders
// take turns, position j of a block going to coder j % 4, and the decoder runs the four chains
// at once, renormalising without a branch: nci decodes in 0.6 of the time.
//
// The refresh's folds run over all 256 values in fixed loops the compiler vectorises, new values
// are found from the escapes marked as they were decoded, and the encoder builds no decoder
// tables: the refresh had become a third of the decoding time, and this takes 30 % of the
// instructions off decoding xml.
//
// The stream is a series of blocks of kBlock input bytes (the last one shorter, none for an empty
// input): the byte lengths of the four coders' streams as 32-bit little-endian numbers, then the
// four streams. Each block's coders start afresh; the model runs on across blocks. The decoder
// holds one block's streams in memory, so it checks every length against what that many symbols
// can take before it allocates, and that each stream ends exactly where its coder's flush did.
// A block shorter than kSmallBlock is one coder's bytes alone, as the whole stream was in
// version 2; version 2 is still refused as an unsupported version, since its larger files differ.
// Only the last block can be that short, so its stream is the rest of the archive: the decoder
// reads it whole (no more than any encoder writes for it) and checks the flush ends it.
#include "adaptive_arithmetic_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "byte_order.h"
#include "range_coder.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBAA");
constexpr uint8_t kVersion = 3;

constexpr unsigned kSymbols = 256;
constexpr unsigned kTotalBits = 16;
constexpr uint32_t kTotal = uint32_t(1) << kTotalBits;
// The most bytes one stream byte restores: each symbol lowers the range's top kTotalBits bits by
// one at least, from at most kTotal - 1 to below 256 between two byte reads.
constexpr uint32_t kMaxExpansion = kTotal;
static_assert(kMaxExpansion == 65536);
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
    const int z = std::countl_zero(x);
    // The eight bits below the leading one, zeros shifted in where x has fewer.
    const uint32_t m = (x << z) >> 23 & 255;
    return (31 - z) * 256 + kLogFraction[m];
}

// kLogFraction[m] - m, for Log2Count.
constexpr std::array<int16_t, 256> MakeLogFractionLessIndex() {
    std::array<int16_t, 256> t{};
    for (unsigned m = 0; m < 256; ++m) t[m] = int16_t(kLogFraction[m] - int(m));
    return t;
}
constexpr std::array<int16_t, 256> kLogFractionLessIndex = MakeLogFractionLessIndex();

// Log2Fixed(x) for 1 <= x < 2^24, which a float holds exactly: its exponent and the top eight
// bits of its fraction are the index and the fraction's bits Log2Fixed takes apart.
inline int64_t Log2Count(uint32_t x) {
    static_assert(std::numeric_limits<float>::is_iec559);
    const uint32_t bits = std::bit_cast<uint32_t>(float(int32_t(x))) >> 15;
    return int64_t(bits) - 127 * 256 + kLogFractionLessIndex[bits & 255];
}

// What one period brought: the count of each byte value.
struct PeriodCounts {
    std::array<uint32_t, kSymbols> count{};
};

// The decoder counts the bytes of each of its coders in a table of its own: four increments of
// one counter in a row (a run of one byte value) would wait on each other. Escaped values are
// marked, so the values seen for the first time are found without a walk of all 256.
struct PeriodTallies {
    std::array<std::array<uint32_t, kSymbols>, 4> by_lane{};
    std::array<uint64_t, kSymbols / 64> escaped{};  // one bit a value
    void Escaped(unsigned s) { escaped[s >> 6] |= uint64_t(1) << (s & 63); }
};

// Counts of the 256 byte values and of escapes; a count model as both sides hold it.
struct CountModel {
    std::array<uint32_t, kSymbols> count{};
    uint32_t escapes = 0;
    uint32_t sum = 0;   // of count[]
    unsigned seen = 0;  // byte values with a count

    // The code length of a byte value, and of an escaped one, in 1/256 bit.
    struct Prices {
        int64_t log_total;
        int64_t escape;
    };
    Prices Price() const {
        const uint32_t esc = seen < kSymbols ? std::max<uint32_t>(escapes, 1) : 0;
        const int64_t log_total = Log2Fixed(std::max<uint32_t>(sum + esc, 1));
        return {log_total, (esc != 0 ? log_total - Log2Fixed(esc) : log_total) + 8 * 256};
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

// The coding table built from one model: frequencies totalling kTotal, the escape's range
// [escape_start, kTotal), and for the decoder the same ranges by rank (the byte values that ever
// occurred, in ascending order) with the first rank of each bucket.
struct CodingTable {
    std::array<uint32_t, kSymbols> start{};
    std::array<uint32_t, kSymbols> freq{};  // 0 for a value the table cannot code
    uint32_t escape_start = 0;
    std::array<uint32_t, kSymbols + 1> rank_start{};  // rank_start[ranks] == escape_start
    std::array<uint8_t, kSymbols> rank_symbol{};
    std::array<uint8_t, kBuckets + 64> bucket{};  // spare for the filling stores

    // values: the byte values that ever occurred, ascending; every other value has no count.
    // The rank tables and buckets are built only for a decoder (ranked); rank_symbol is the
    // caller's to keep equal to values.
    void Build(const CountModel& m, const uint8_t* values, unsigned ranks, bool ranked) {
        // Every byte value with a count keeps a frequency of at least 1; the rounding error goes
        // to the most frequent one, which can absorb it at the least cost.
        const uint32_t esc = m.seen < kSymbols ? std::max<uint32_t>(m.escapes, 1) : 0;
        const uint64_t total = uint64_t(m.sum) + esc;
        if (m.sum == 0) {
            freq.fill(0);
            escape_start = 0;
            rank_start.fill(0);
            bucket.fill(0);
            return;
        }
        const uint64_t scale = (uint64_t(kTotal) << 40) / total;  // 2^56 / total: no overflow
        uint32_t used = 0, top_count = 0;
        unsigned top = values[0];  // the first value with the top count
        for (unsigned r = 0; r < ranks; ++r) {
            const unsigned s = values[r];
            const uint32_t c = m.count[s];
            const uint32_t f = uint32_t((c * scale + (uint64_t(1) << 39)) >> 40);
            const uint32_t g = f == 0 ? uint32_t(c != 0) : f;
            freq[s] = g;
            used += g;
            top = c > top_count ? s : top;
            top_count = std::max(top_count, c);
        }
        uint32_t esc_freq = 0;
        if (esc != 0) {
            esc_freq = std::max<uint32_t>(uint32_t((esc * scale + (uint64_t(1) << 39)) >> 40), 1);
        }
        // Both sums are within 257 of kTotal, and the top count holds at least 1/257 of it.
        freq[top] = uint32_t(int64_t(freq[top]) + int64_t(kTotal) - used - esc_freq);
        // Values never seen have no frequency; the encoder never looks up their start.
        uint32_t at = 0;
        if (!ranked) {
            for (unsigned r = 0; r < ranks; ++r) {
                const unsigned s = values[r];
                start[s] = at;
                at += freq[s];
            }
            escape_start = at;
            return;
        }
        // A decoder finds values by rank and never looks up start[].
        uint32_t first = 0;  // the first bucket whose first position lies in the rank's range
        uint64_t eight = 0;  // the rank in each of eight bytes
        for (unsigned r = 0; r < ranks; ++r, eight += 0x0101010101010101u) {
            rank_start[r] = at;
            at += freq[values[r]];
            const uint32_t end = (at + (1u << kBucketShift) - 1) >> kBucketShift;
            // Most values cover a few buckets at most: eight a store, with no test, then 64 a
            // round; the overshoot lands in buckets the next ranks (or the escape's clearing)
            // overwrite.
            std::memcpy(&bucket[first], &eight, 8);
            if (end > first + 8) [[unlikely]] {
                for (uint32_t b = first + 8; b < end; b += 64) {
                    for (unsigned k = 0; k < 64; k += 8) std::memcpy(&bucket[b + k], &eight, 8);
                }
            }
            first = end;
        }
        rank_start[ranks] = at;
        escape_start = at;
        // Buckets inside the escape's range (from first on) are never looked up.
        if (first < kBuckets) std::memset(&bucket[first], 0, kBuckets - first);
    }
};

// Both models, the period's counts, and the schedule of refreshes.
class Model {
  public:
    // ranked: the tables are for a decoder, which finds symbols by rank.
    explicit Model(bool ranked) : ranked_(ranked) {
        table_.Build(slow_, values_.data(), 0, ranked_);
    }

    const CodingTable& Table() const { return table_; }
    // Bytes to code with the current table before the next Refresh().
    uint32_t PeriodLeft() const { return left_; }
    // Counts a byte coded with the current table, and an escaped one.
    void Count(unsigned s) {
        ++tallies_.by_lane[0][s];
        --left_;
    }
    void CountEscaped(unsigned s) {
        tallies_.Escaped(s);
        Count(s);
    }
    // The same in bulk: the decoder adds to the period's counts itself (in lanes lanes of the
    // tallies, 1 to 4; never fewer than before), then reports how many.
    PeriodTallies& Tallies(unsigned lanes) {
        lanes_ = std::max(lanes_, lanes);
        return tallies_;
    }
    void Counted(uint32_t n) { left_ -= n; }

    // Folds the period into both models and builds the next table.
    void Refresh() {
        // A value seen for the first time was escaped.
        uint64_t fresh = 0;
        for (unsigned w = 0; w < kSymbols / 64; ++w) {
            tallies_.escaped[w] &= ~seen_[w];
            fresh |= tallies_.escaped[w];
        }
        if (fresh != 0) AddNewValues();
        // Values never seen have no count in either model and none in the period, so they add
        // nothing to any sum: while every value seen is below 128 (text), half the loop will do.
        if (values_[ranks_ - 1] < 128) {
            Fold<128>();
        } else {
            Fold<kSymbols>();
        }
        if (slow_.sum > kSlowLimit) slow_.Halve();
        table_.Build(advantage_ > 0 ? fast_ : slow_, values_.data(), ranks_, ranked_);
        position_ += length_;
        length_ = uint32_t(std::clamp<uint64_t>(position_ >> kGrowShift, kFirstPeriod, kPeriod));
        left_ = length_;
    }

  private:
    // Sums the period's tallies of values below n, clears them, and folds them into both models.
    template <unsigned n>
    void Fold() {
        auto& l = tallies_.by_lane;
        if (lanes_ == 1) {
            for (unsigned s = 0; s < n; ++s) period_.count[s] = l[0][s];
            std::memset(l[0].data(), 0, n * sizeof(l[0][0]));
        } else {
            for (unsigned s = 0; s < n; ++s)
                period_.count[s] = l[0][s] + l[1][s] + l[2][s] + l[3][s];
            for (auto& lane : l) std::memset(lane.data(), 0, n * sizeof(lane[0]));
        }
        advantage_ += CostDifference() - (advantage_ >> kDecayShift) - kFastMargin;
        uint32_t slow_escapes = 0, fast_escapes = 0;
        uint32_t slow_sum = 0, fast_sum = 0, slow_seen = 0, fast_seen = 0;
        for (unsigned s = 0; s < n; ++s) {
            const uint32_t c = period_.count[s];
            const uint32_t cs = slow_.count[s], cf = fast_.count[s];
            slow_escapes += cs == 0 ? c : 0;
            fast_escapes += cf == 0 ? c : 0;
            const uint32_t ns = cs + c, nf = (cf >> 1) + (c << kFastGain);
            slow_.count[s] = ns;
            fast_.count[s] = nf;
            slow_sum += ns;
            fast_sum += nf;
            slow_seen += ns != 0;
            fast_seen += nf != 0;
        }
        slow_.escapes += slow_escapes;
        fast_.escapes = (fast_.escapes >> 1) + (fast_escapes << kFastGain);
        slow_.sum = slow_sum;
        slow_.seen = slow_seen;
        fast_.sum = fast_sum;
        fast_.seen = fast_seen;
    }

    // Takes the period's new values (the escaped ones not seen before) into the ranks, keeping
    // them in ascending order.
    void AddNewValues() {
        unsigned n = 0;
        for (unsigned w = 0; w < kSymbols / 64; ++w) {
            seen_[w] |= tallies_.escaped[w];
            tallies_.escaped[w] = 0;
            for (uint64_t bits = seen_[w]; bits != 0; bits &= bits - 1) {
                values_[n++] = uint8_t(w * 64 + unsigned(std::countr_zero(bits)));
            }
        }
        ranks_ = n;
        table_.rank_symbol = values_;
    }

    // What the slow model would have paid for the period's bytes minus what the fast one would
    // have, in 1/256 bit, had each coded them.
    int64_t CostDifference() const {
        const CountModel::Prices ps = slow_.Price(), pf = fast_.Price();
        // The values the period holds, gathered without a branch a value.
        std::array<uint8_t, kSymbols> live;
        unsigned n = 0;
        for (unsigned r = 0; r < ranks_; ++r) {
            const unsigned s = values_[r];
            live[n] = uint8_t(s);
            n += period_.count[s] != 0;
        }
        int64_t diff = 0;
        for (unsigned i = 0; i < n; ++i) {
            const unsigned s = live[i];
            const uint32_t k = period_.count[s];
            const uint32_t cs = slow_.count[s], cf = fast_.count[s];
            // Counts stay below 2^18: the slow model's total is halved past kSlowLimit, the fast
            // model's keeps under 2 * kPeriod << kFastGain.
            const int64_t each_slow = cs != 0 ? ps.log_total - Log2Count(cs) : ps.escape;
            const int64_t each_fast = cf != 0 ? pf.log_total - Log2Count(cf) : pf.escape;
            diff += (each_slow - each_fast) * k;
        }
        return diff;
    }

    bool ranked_;
    std::array<uint8_t, kSymbols> values_{};      // the byte values seen so far, ascending
    std::array<uint64_t, kSymbols / 64> seen_{};  // one bit a value, for the values seen so far
    unsigned lanes_ = 1;                          // of the tallies in use
    unsigned ranks_ = 0;                          // how many
    CountModel slow_;
    CountModel fast_;
    CodingTable table_;
    PeriodTallies tallies_;
    PeriodCounts period_;    // the tallies summed
    int64_t advantage_ = 0;  // decaying sum of slow cost minus fast cost
    uint32_t length_ = kFirstPeriod;
    uint64_t position_ = 0;
    uint32_t left_ = kFirstPeriod;
};

// Input bytes per block. Each block restarts both range coders: 8 bytes of lengths and about 10
// of coder flushes, 0.002% of a block of text.
constexpr size_t kBlock = size_t{1} << 20;
constexpr unsigned kStreams = 4;
// A block shorter than this (a small file, or the tail of a large one) has a single coder and no
// lengths: four coders would add 28 bytes where decoding takes no time worth saving.
constexpr size_t kSmallBlock = size_t{1} << 16;
// A stream of count symbols is at most 3 bytes a symbol (16 bits for an escape, 8 plain bits)
// plus the coder's flush; anything longer no encoder writes.
constexpr uint64_t MaxStreamSize(uint64_t count) {
    return 3 * count + count / 64 + 16;
}
// Zero bytes after a stream held in memory, so a run can read past a stream's end without a
// bounds check; more than a run can read (3 bytes a symbol, a period at most).
constexpr size_t kStreamSlack = 4 * kPeriod + 16;

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    // The model is large; keep it off the stack.
    auto model = std::make_unique<Model>(false);
    for (uint64_t done = 0; done < size;) {
        const size_t n = size_t(std::min<uint64_t>(kBlock, size - done));
        // A small block has one coder writing straight into the stream; a full one has four,
        // each into a buffer of its own.
        const bool small = n < kSmallBlock;
        const unsigned lanes = small ? 1 : kStreams;
        std::array<MemorySink, kStreams> sinks;
        std::vector<std::unique_ptr<ByteWriter>> writers;
        std::vector<RangeEncoder> rc;
        for (unsigned k = 0; k < lanes; ++k) {
            if (small) {
                rc.emplace_back(out);
            } else {
                writers.push_back(std::make_unique<ByteWriter>(sinks[k]));
                rc.emplace_back(*writers.back());
            }
        }
        for (size_t j = 0; j < n;) {
            const size_t avail = in.Available();
            if (avail == 0) return Status::kInputChanged;
            const size_t take = std::min(avail, n - j);
            const uint8_t* p = in.Data();
            for (size_t i = 0; i < take;) {
                const size_t run = std::min<size_t>(take - i, model->PeriodLeft());
                const CodingTable& t = model->Table();
                for (const size_t end = i + run; i < end; ++i, ++j) {
                    const unsigned s = p[i];
                    RangeEncoder& r = rc[j & (lanes - 1)];
                    if (t.freq[s] != 0) {
                        r.EncodeShift(t.start[s], t.freq[s], kTotalBits);
                        model->Count(s);
                    } else {
                        r.EncodeShift(t.escape_start, kTotal - t.escape_start, kTotalBits);
                        r.EncodeDirect(s, 8);
                        model->CountEscaped(s);
                    }
                }
                if (model->PeriodLeft() == 0) model->Refresh();
            }
            in.Skip(take);
        }
        for (RangeEncoder& r : rc) r.Finish();
        if (!small) {
            for (const auto& w : writers) {
                if (const Status s = w->Flush(); s != Status::kOk) return s;
            }
            for (MemorySink& sink : sinks) out.PutU32(uint32_t(sink.bytes().size()));
            for (MemorySink& sink : sinks) out.Write(sink.bytes().data(), sink.bytes().size());
        }
        done += n;
    }
    return out.status();
}

// Range decoding of one stream held in memory, step for step as RangeDecoder decodes what
// RangeEncoder wrote; the hot loop keeps two of these in registers.
struct SpanDecoder {
    const uint8_t* pos;
    uint32_t code;
    uint32_t range;

    [[gnu::always_inline]] void Normalize() {
        while (range < RangeEncoder::kTop) {
            code = code << 8 | *pos++;
            range <<= 8;
        }
    }
    // The next symbol under table t; bad turns nonzero on a value no encoder writes.
    // Escaped values are marked in tally.
    [[gnu::always_inline]] unsigned Symbol(const CodingTable& t, PeriodTallies& tally,
                                           uint32_t& bad) {
        range >>= kTotalBits;
        const uint32_t v = code / range;
        // Values past kTotal (no encoder writes them) take the escape's path too, so the common
        // path needs no test of its own: escape_start <= kTotal.
        if (v >= t.escape_start) [[unlikely]]
            return Escape(t, v, tally, bad);
        unsigned r = t.bucket[v >> kBucketShift];
        const uint32_t* edge = &t.rank_start[r];  // the rank's start, then the next one's
        uint32_t next = edge[1];
        if (v >= next) [[unlikely]] {
            do next = (++edge)[1];
            while (v >= next);
            r = unsigned(edge - t.rank_start.data());
        }
        const uint32_t start = edge[0];
        code -= start * range;
        range *= next - start;
        // range >= 2^8 now (a frequency of at least 1 times range >> 16), so at most two bytes
        // come in; taking them without a branch keeps mispredictions from stalling all four coders.
        const unsigned shift = unsigned(__builtin_clz(range)) & 24;  // 8 bits a byte; range != 0
        const uint64_t in = LoadBE32(pos);  // the next four bytes, first one highest
        code = uint32_t((uint64_t(code) << 32 | in) << shift >> 32);
        range <<= shift;
        pos += shift >> 3;
        return t.rank_symbol[r];
    }
    [[gnu::always_inline]] unsigned Escape(const CodingTable& t, uint32_t v, PeriodTallies& tally,
                                           uint32_t& bad) {
        if (v >= kTotal) {
            // Keeps the state one a later symbol can divide by; the block is refused anyway.
            bad = 1;
            range = 0xFFFFFFFFu;
            return 0;
        }
        code -= t.escape_start * range;
        range *= kTotal - t.escape_start;
        Normalize();
        unsigned s = 0;
        for (int k = 0; k < 8; ++k) {
            range >>= 1;
            const unsigned bit = code >= range ? 1 : 0;
            if (bit) code -= range;
            s = s << 1 | bit;
            Normalize();
        }
        // An encoder escapes only bytes the table cannot code.
        bad |= t.freq[s] != 0;
        tally.Escaped(s);
        return s;
    }
};

// One block's streams, read into memory with zero slack after each.
struct BlockStreams {
    ByteBuffer bytes;
    std::array<const uint8_t*, kStreams> begin;
    std::array<const uint8_t*, kStreams> end;
};

Status ReadBlock(ByteReader& in, size_t n, std::unique_ptr<BlockStreams>& block) {
    std::array<uint64_t, kStreams> size;
    uint64_t total = 0;
    for (unsigned k = 0; k < kStreams; ++k) {
        size[k] = in.GetU32();
        // Stream k codes the symbols at positions k, k + kStreams, ... of the block.
        const uint64_t count = (n + kStreams - 1 - k) / kStreams;
        if (size[k] < 4 || size[k] > MaxStreamSize(count)) return Status::kCorrupt;
        total += size[k] + kStreamSlack;
    }
    if (in.Overrun()) return Status::kTruncated;
    if (!block || block->bytes.size() < total) {
        block = std::make_unique<BlockStreams>(BlockStreams{ByteBuffer(size_t(total)), {}, {}});
    }
    uint8_t* p = block->bytes.data();
    for (unsigned k = 0; k < kStreams; ++k) {
        in.ReadExact(p, size_t(size[k]));
        std::memset(p + size[k], 0, kStreamSlack);
        block->begin[k] = p;
        block->end[k] = p + size[k];
        p += size[k] + kStreamSlack;
    }
    return in.Overrun() ? Status::kTruncated : Status::kOk;
}

// A small block: one coder, whose stream is the rest of the archive (only the last block can be
// small). It is read into memory whole, so the symbol step is the one the full blocks use.
Status DecodeSmallBlock(ByteReader& in, ByteWriter& out, size_t n, Model& model) {
    const size_t most = size_t(MaxStreamSize(n));
    ByteBuffer stream(most + 1 + kStreamSlack);
    // One byte more than any encoder writes tells a stream too long from one that fits.
    const size_t size = in.ReadSome(stream.data(), most + 1);
    if (size > most) return Status::kCorrupt;
    std::memset(stream.data() + size, 0, kStreamSlack);
    const uint8_t* const p = stream.data();
    const uint8_t* const stream_end = p + size;
    SpanDecoder d{p + 4, LoadBE32(p), 0xFFFFFFFFu};
    uint32_t bad = 0;
    for (size_t j = 0; j < n;) {
        const size_t chunk = std::min(n - j, kOutChunk);
        uint8_t* const dst = out.Reserve(chunk);
        for (size_t i = 0; i < chunk;) {
            const size_t run = std::min<size_t>(chunk - i, model.PeriodLeft());
            const CodingTable& t = model.Table();
            PeriodTallies& tally = model.Tallies(1);
            for (const size_t end = i + run; i < end; ++i) {
                const unsigned s = d.Symbol(t, tally, bad);
                dst[i] = uint8_t(s);
                ++tally.by_lane[0][s];
            }
            model.Counted(uint32_t(run));
            // A run reads at most 3 bytes a symbol, within the slack; past the stream's end,
            // the archive is short.
            if (d.pos > stream_end) return Status::kTruncated;
            if (bad != 0) return Status::kCorrupt;
            if (model.PeriodLeft() == 0) model.Refresh();
        }
        out.Commit(chunk);
        j += chunk;
    }
    // The coder's flush ends the archive.
    return d.pos == stream_end ? Status::kOk : Status::kCorrupt;
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    auto model = std::make_unique<Model>(true);
    std::unique_ptr<BlockStreams> block;
    for (uint64_t left = size; left != 0;) {
        const size_t n = size_t(std::min<uint64_t>(kBlock, left));
        if (n < kSmallBlock) {
            if (const Status s = DecodeSmallBlock(in, out, n, *model); s != Status::kOk) return s;
            left -= n;
            continue;
        }
        if (const Status s = ReadBlock(in, n, block); s != Status::kOk) return s;
        std::array<SpanDecoder, kStreams> d;
        for (unsigned k = 0; k < kStreams; ++k) {
            const uint8_t* const p = block->begin[k];
            d[k] = {p + 4, uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3],
                    0xFFFFFFFFu};
        }
        uint32_t bad = 0;
        size_t j = 0;  // symbols of the block decoded; symbol j belongs to stream j % kStreams
        while (j < n) {
            const size_t chunk = std::min(n - j, kOutChunk);
            uint8_t* const dst = out.Reserve(chunk);
            for (size_t i = 0; i < chunk;) {
                const size_t run = std::min<size_t>(chunk - i, model->PeriodLeft());
                const CodingTable& t = model->Table();
                PeriodTallies& tally = model->Tallies(kStreams);
                // The stream of the run's first symbol, and the three after it, in registers.
                const unsigned first = unsigned(j % kStreams);
                SpanDecoder a = d[first], b = d[(first + 1) % kStreams],
                            c = d[(first + 2) % kStreams], e = d[(first + 3) % kStreams];
                uint8_t* o = dst + i;
                uint8_t* const o_end = o + run;
                for (; o_end - o >= 4; o += 4) {
                    const unsigned s0 = a.Symbol(t, tally, bad);
                    o[0] = uint8_t(s0);
                    ++tally.by_lane[0][s0];
                    const unsigned s1 = b.Symbol(t, tally, bad);
                    o[1] = uint8_t(s1);
                    ++tally.by_lane[1][s1];
                    const unsigned s2 = c.Symbol(t, tally, bad);
                    o[2] = uint8_t(s2);
                    ++tally.by_lane[2][s2];
                    const unsigned s3 = e.Symbol(t, tally, bad);
                    o[3] = uint8_t(s3);
                    ++tally.by_lane[3][s3];
                }
                // Up to three left, for the coders in turn (no pointers: the four stay in
                // registers).
                if (o < o_end) {
                    const unsigned s0 = a.Symbol(t, tally, bad);
                    *o++ = uint8_t(s0);
                    ++tally.by_lane[0][s0];
                    if (o < o_end) {
                        const unsigned s1 = b.Symbol(t, tally, bad);
                        *o++ = uint8_t(s1);
                        ++tally.by_lane[1][s1];
                        if (o < o_end) {
                            const unsigned s2 = c.Symbol(t, tally, bad);
                            *o++ = uint8_t(s2);
                            ++tally.by_lane[2][s2];
                        }
                    }
                }
                i += run;
                d[first] = a;
                d[(first + 1) % kStreams] = b;
                d[(first + 2) % kStreams] = c;
                d[(first + 3) % kStreams] = e;
                j += run;
                model->Counted(uint32_t(run));
                if (bad != 0) return Status::kCorrupt;
                for (unsigned k = 0; k < kStreams; ++k) {
                    if (d[k].pos > block->end[k]) return Status::kCorrupt;
                }
                if (model->PeriodLeft() == 0) model->Refresh();
            }
            out.Commit(chunk);
        }
        // Each stream must end exactly where the encoder's flush ended it.
        for (unsigned k = 0; k < kStreams; ++k) {
            if (d[k].pos != block->end[k]) return Status::kCorrupt;
        }
        left -= n;
    }
    return out.status();
}

}  // namespace

const Codec kAdaptiveArithmeticCodec{"Arithmetic adaptive", kMagic, kVersion, Encode, Decode,
                                     kMaxExpansion};

}  // namespace pb::codec
