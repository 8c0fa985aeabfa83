// Restoring LZ78 archives of format 2, whose bytes after the phrases are range-coded bit by bit.
//
// Format 2: one byte giving the dictionary limit as a power of two (see phrase_code.h), then one
// range-coded stream of pairs. Phrase 0 is the empty phrase; pair n of a dictionary (counted from
// its last reset) is a phrase number below min(1 + n, limit + 1), coded as the bits of its
// phase-in code at equal odds, and the byte that follows it. Each pair defines the next phrase
// (its phrase plus its byte) until the dictionary is full; then the top value, limit, is the
// reset command. The last pair of the stream has no byte when its phrase ends exactly at the
// restored size from the archive header.
//
// The byte is coded bit by bit, high bit first, down a binary tree of adaptive probabilities
// chosen by the byte before it (the phrase's last byte, or for the empty phrase the last byte
// restored). A byte that already extends the phrase in the dictionary can never follow it, so
// both sides keep each phrase's set of defined children, and a branch of the tree whose bytes are
// all children is never taken: the bit that avoids it is not coded.
#include "lz78_version2.h"

#include <algorithm>
#include <array>
#include <vector>

#include "phrase_decoder.h"
#include "range_coder.h"

namespace pb::codec {

namespace {

// Bits at equal odds came in pieces of at most 16; a phrase number's extra phase-in bit as a bit
// at even odds.
constexpr unsigned kDirectPiece = 16;
// Probabilities of a zero bit in 16 bits, moving 1/2^kRate of the way at every coded bit.
constexpr unsigned kProbBits = 16;
constexpr unsigned kRate = 5;

// The bytes that already extend a phrase: one bit per byte value.
struct Children {
    std::array<uint64_t, 4> w{};

    void Add(uint8_t b) { w[b >> 6] |= uint64_t{1} << (b & 63); }
    bool Any() const { return (w[0] | w[1] | w[2] | w[3]) != 0; }
    // True when every byte of [lo, lo + size) is a child; size is a power of two, lo a multiple.
    bool All(unsigned lo, unsigned size) const {
        if (size >= 64) {
            for (unsigned i = lo >> 6; i < (lo + size) >> 6; ++i)
                if (w[i] != ~uint64_t{0}) return false;
            return true;
        }
        const uint64_t ones = (uint64_t{1} << size) - 1;
        return ((w[lo >> 6] >> (lo & 63)) & ones) == ones;
    }
    // The bit at depth d (0 = the top) of a byte below the tree node `node` (1 << d | the bits so
    // far) that is forced by the children: 0 or 1, or -1 when both halves stay open.
    int Forced(unsigned node, unsigned d) const {
        const unsigned half = 128u >> d;
        const unsigned lo = (node - (1u << d)) * 2 * half;
        if (All(lo, half)) return 1;
        if (All(lo + half, half)) return 0;
        return -1;
    }
};

// One tree of 255 adaptive bit probabilities per previous byte.
class ByteModel {
  public:
    ByteModel() : p_(256 * 256, uint16_t{1} << (kProbBits - 1)) {}

    // Bit(p0, d) codes or decodes the bit at depth d (0 = the high bit) and returns it.
    template <class Bit>
    uint8_t Code(uint8_t context, const Children& excluded, Bit&& bit) {
        uint16_t* const t = &p_[size_t{context} << 8];
        const bool any = excluded.Any();
        unsigned node = 1;
        for (unsigned d = 0; d < 8; ++d) {
            const int forced = any ? excluded.Forced(node, d) : -1;
            unsigned b;
            if (forced >= 0) {
                b = unsigned(forced);
            } else {
                uint16_t& p = t[node];
                b = bit(p, d);
                // Toward the top or the bottom without a branch the bits could mislead; the
                // targets keep p0 strictly inside (0, 2^16).
                const int32_t target = b != 0 ? kLow : kHigh;
                p = uint16_t(int32_t(p) + ((target - int32_t(p)) >> kRate));
            }
            node = node * 2 + b;
        }
        return uint8_t(node);
    }

  private:
    static constexpr int32_t kLow = 1 << kRate;
    static constexpr int32_t kHigh = (1 << kProbBits) - kLow;
    std::vector<uint16_t> p_;
};

inline uint32_t GetBits(RangeDecoder& rc, unsigned n) {
    uint32_t v = 0;
    while (n != 0) {
        const unsigned k = std::min(n, kDirectPiece);
        n -= k;
        const uint32_t piece = rc.GetFreqShift(k);
        rc.Decode(piece, 1);
        v = v << k | piece;
    }
    return v;
}

uint32_t GetPhrase(RangeDecoder& rc, const PhaseIn& c) {
    const uint32_t x = GetBits(rc, c.bits);
    if (x < c.shorter) return x;
    return (x << 1 | rc.DecodeBitAtBranchless<1>(1)) - c.shorter;
}

}  // namespace

Status DecodeLz78Version2(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size == 0) return Status::kOk;
    uint32_t limit = 0;
    if (const Status s = GetCodeLimit(in, limit); s != Status::kOk) return s;
    // Every pair restores at least one byte, so no more phrases than that can be defined, and
    // none is longer than the dictionary.
    const uint32_t entries = uint32_t(std::min<uint64_t>(limit, size + 1));
    PhraseDictionary dict(entries, 1, limit);
    PhraseHistory history(out, size_t(std::min<uint64_t>(size, kPhraseHistoryBytes)), entries);
    std::vector<Children> children(entries);
    // Each phrase's last byte, the context of the byte after it. Taken from the restored output,
    // it would wait for the phrase's copy from the history (a cache miss every pair, on the
    // chain from one pair to the next): restoring took 40% longer.
    std::vector<uint8_t> ends(entries);
    ByteModel model;
    RangeDecoder rc(in);

    uint32_t next = 1;
    uint8_t last = 0;
    uint64_t produced = 0;
    bool last_pair_had_byte = false;
    while (produced < size) {
        last_pair_had_byte = false;
        const uint32_t c = dict.TakeCode(GetPhrase(rc, dict.alphabet().code()));
        if (in.Overrun()) return Status::kTruncated;
        if (c == PhraseDictionary::kReset) {
            children[0] = Children{};
            next = 1;
            continue;
        }
        const uint32_t n = dict.Length(c);
        const uint64_t left = size - produced;
        if (n > left) return Status::kCorrupt;
        uint8_t* const dst = history.Reserve(n + 1);
        dict.Restore(history, dst, c, n);
        if (n == left) {  // the last pair, without a byte
            history.Commit(n);
            produced += n;
            break;
        }
        if (n != 0) last = ends[c];
        const uint8_t b = model.Code(last, children[c], [&rc](uint32_t p0, unsigned) {
            return rc.DecodeBitAtBranchless<kProbBits>(p0);
        });
        if (in.Overrun()) return Status::kTruncated;
        dst[n] = b;
        last = b;
        if (next < limit) {
            children[c].Add(b);
            children[next] = Children{};  // what a reset left there
            ends[next] = b;
            ++next;
        }
        const uint64_t at = history.Position();
        dict.Define(c, b, n + 1, at);
        dict.Seen(c, at);
        history.Commit(n + 1);
        produced += n + 1;
        last_pair_had_byte = true;
    }
    history.Flush();
    // The encoder of this format could follow the last pair, when it had a byte and the
    // dictionary was full, with the reset command; such an archive restores too.
    if (last_pair_had_byte && next >= limit && !in.AtEnd()) {
        if (GetPhrase(rc, dict.alphabet().code()) != limit) return Status::kCorrupt;
        if (in.Overrun()) return Status::kTruncated;
    }
    return rc.Finish();
}

}  // namespace pb::codec
