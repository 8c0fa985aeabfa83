// LZAri: an LZSS parse whose tokens are coded bit by bit with adaptive probabilities.
//
// Each token starts with an is-match bit. A literal is coded as an 8-bit tree under the top bits
// of the byte before it; right after a match it is coded against the byte one distance back
// (which it differs from, or the match would have gone on) until its bits part. A match is
// either a repeat of the last distance (one is-rep bit and a length) or a new distance: a length
// and then a distance slot (the distance's bit length and the bit below its top bit) under a
// context of the length, followed by the distance's lower bits, adaptively for short distances
// and in the lowest four bits, plainly in between. The contexts of the is-match and is-rep bits
// are the kinds of the last two tokens.
//
// The stream is the range coder's bytes and has no end marker: the decoder stops after the size
// the header gives. An empty input has an empty stream.
#include "lzari_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "lz_history.h"
#include "match_finder.h"
#include "range_coder.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBLA");
constexpr uint8_t kVersion = 2;

// Window and parsing effort, chosen by measuring the corpus against gzip -6's speed. The window
// stops at 512 KiB because the hash chains and the buffer of a larger one leave the cache: with a
// 4 MiB window the archives shrink by under 1% and compression runs 2 to 10 times slower.
// Matches with a new distance start at 4 bytes: shorter ones rarely pay for their distance and
// hashing four bytes keeps the candidates few.
// Candidates come from the finder's buckets of 16 newest positions under 2^16 hashes, not from
// hash chains: a chain walk is a queue of cache misses, a bucket's candidates are fetched
// together. Against chains of 16 under 2^18 hashes: x-ray compresses in 3.1 s instead of 4.8,
// dickens in 1.5 s instead of 2.2, for archives 0.1-0.25% larger; 8 ways were barely faster on
// x-ray and 3.4% larger on dickens.
constexpr uint32_t kWindow = kLzariWindow;
constexpr unsigned kHashBits = 16;
constexpr unsigned kBucketWays = 16;
constexpr uint32_t kMinMatch = 4;      // shortest match with a new distance
constexpr uint32_t kMinRep = 2;        // shortest repeat of the last distance
constexpr uint32_t kMaxMatch = 273;    // kMinRep + 8 + 8 + 256 - 1
constexpr uint32_t kMaxChain = 16;     // bucket ways looked at per search
constexpr uint32_t kNiceLength = 128;  // a match this long ends a search at once
constexpr uint32_t kLazyLength = 32;   // a match this long is taken without looking further
// Effort where matches are rare: after kQuietAfter literals in a row a search looks at only
// kQuietChain ways, until the next match. It pays on data of short, scattered matches such as
// x-ray (a sixth less time there); elsewhere archives change by well under 0.5%, mostly smaller.
constexpr uint32_t kQuietAfter = 16;
constexpr uint32_t kQuietChain = 4;
// Matches shorter than this are weighed against their bytes as literals.
constexpr uint32_t kPricedLength = 8;

constexpr unsigned kLiteralContextBits = 3;  // top bits of the previous byte
constexpr unsigned kSlotBits = 6;
constexpr unsigned kAlignBits = 4;
constexpr unsigned kFirstPlainSlot = 14;  // slots from here code kAlignBits bits adaptively
constexpr unsigned kLengthStates = 4;     // distance slots are coded per length 2, 3, 4, 5+

// An adaptive bit: the probability of a zero in the low 16 bits, and above them how often it has
// been updated (counted up to where the rate settles). A fresh bit learns fast (about as 1 /
// (updates + 2)) and settles at the final rate, so small inputs pay little for learning and large
// ones get a steady estimate. Sixteen bits of probability matter: with twelve, a bit that is almost
// always the same still costs about 0.01 bit, which on data of nearly only literals is several
// tenths of a percent. Literal bits settle at a slower rate than the rest: they are many and their
// statistics drift slowly, so a steadier estimate pays (on a uniform alphabet it halves the excess
// over the static code); token and length bits follow the parse's changing mix faster.
using Prob = uint32_t;
constexpr unsigned kProbBits = 16;
constexpr uint32_t kProbOne = uint32_t(1) << kProbBits;
constexpr uint32_t kProbMask = kProbOne - 1;
constexpr Prob kProbInit = kProbOne / 2;
// The shift of an update after n earlier ones: 1, 2, 2, 3 (n = 3 .. 6), 4 (7 .. 14) and so on up
// to the final shift, which is reached after 2^(final - 1) - 1 updates and kept.
template <unsigned Final>
[[gnu::always_inline]] inline void Adapt(Prob& p, unsigned bit) {
    constexpr unsigned kSettled = (1u << (Final - 1)) - 1;
    const unsigned n = p >> kProbBits;
    const unsigned shift = unsigned(std::bit_width(n + 1));
    uint32_t q = p & kProbMask;
    if (bit != 0) {
        q -= q >> shift;
    } else {
        q += (kProbOne - q) >> shift;
    }
    p = q | (std::min(n + 1, kSettled) << kProbBits);
}
constexpr unsigned kFinalShift = 5;         // token, length and distance bits
constexpr unsigned kLiteralFinalShift = 6;  // literal bits

template <size_t N>
std::array<Prob, N> FreshProbs() {
    std::array<Prob, N> a;
    a.fill(kProbInit);
    return a;
}

// The slot of a distance less one: its bit length and the bit below its top bit.
unsigned DistanceSlot(uint32_t d) {
    if (d < 4) return d;
    const unsigned n = unsigned(std::bit_width(d)) - 1;
    return 2 * n + ((d >> (n - 1)) & 1);
}

// Token kinds, and the state made of the last two.
enum Kind : unsigned { kLiteral = 0, kMatch = 1, kRep = 2 };
constexpr unsigned kStates = 9;

// Lengths from kMinRep: 8 short ones, 8 middle ones, then 256 long ones.
struct LengthModel {
    Prob choice = kProbInit;
    Prob choice2 = kProbInit;
    std::array<Prob, 8> low = FreshProbs<8>();
    std::array<Prob, 8> mid = FreshProbs<8>();
    std::array<Prob, 256> high = FreshProbs<256>();
};

// Everything both sides adapt, in the same way.
struct Model {
    std::array<Prob, kStates* 4> is_match = FreshProbs<kStates * 4>();
    std::array<Prob, kStates> is_rep = FreshProbs<kStates>();
    std::array<Prob, (256u << kLiteralContextBits)> literal =
        FreshProbs<(256u << kLiteralContextBits)>();
    std::array<Prob, (512u << kLiteralContextBits)> matched_literal =
        FreshProbs<(512u << kLiteralContextBits)>();
    LengthModel match_length;
    LengthModel rep_length;
    std::array<Prob, (kLengthStates << kSlotBits)> slot =
        FreshProbs<(kLengthStates << kSlotBits)>();
    // Reverse trees for the extra bits of slots 4 .. kFirstPlainSlot - 1 (up to 5 bits each).
    std::array<Prob, kFirstPlainSlot* 32> short_extra = FreshProbs<kFirstPlainSlot * 32>();
    std::array<Prob, (1u << kAlignBits)> align = FreshProbs<(1u << kAlignBits)>();

    unsigned state = 0;  // previous kind * 3 + the one before
    uint32_t rep = 0;    // the last distance, 0 before the first match

    void Push(Kind k) { state = k * 3 + state / 3; }
    bool AfterMatch() const { return state / 3 != kLiteral; }
    static unsigned LiteralContext(uint8_t prev) { return prev >> (8 - kLiteralContextBits); }
};

// Code lengths in 1/16 bit of a bit whose probability is p / 2^16, by p / 64.
class PriceTable {
  public:
    PriceTable() {
        for (unsigned i = 0; i < kSize; ++i)
            price_[i] = uint16_t(-std::log2((double(i) * 64 + 32) / double(kProbOne)) * 16 + 0.5);
    }
    uint32_t Bit(Prob p, unsigned bit) const {
        const uint32_t q = p & kProbMask;
        return price_[(bit ? kProbOne - q : q) >> 6];
    }

  private:
    static constexpr unsigned kSize = kProbOne / 64;
    std::array<uint16_t, kSize> price_{};
};

class Encoder {
  public:
    explicit Encoder(ByteWriter& out) : rc_(out) {}

    // What a match would cost now, and what the same bytes would cost as literals (roughly: the
    // literal trees under their previous bytes, as if no match came before).
    uint32_t MatchPrice(uint64_t pos, uint32_t length, uint32_t distance) const {
        uint32_t price = price_.Bit(m_.is_match[m_.state * 4 + (pos & 3)], 1) +
                         price_.Bit(m_.is_rep[m_.state], 0) + LengthPrice(m_.match_length, length);
        const uint32_t d = distance - 1;
        const unsigned slot = DistanceSlot(d);
        const unsigned ls = std::min<uint32_t>(length - kMinRep, kLengthStates - 1);
        price += TreePrice(&m_.slot[ls << kSlotBits], kSlotBits, slot);
        // Extra bits priced as plain ones: close enough for a choice.
        if (slot >= 4) price += (slot / 2 - 1) * 16;
        return price;
    }
    uint32_t LiteralsPrice(uint64_t pos, const uint8_t* p, uint32_t n, uint8_t prev) const {
        uint32_t price = 0;
        for (uint32_t k = 0; k < n; ++k) {
            // After the first literal the state is the literal-after-literal one.
            price += price_.Bit(m_.is_match[(k == 0 ? m_.state : 0) * 4 + ((pos + k) & 3)], 0);
            price += TreePrice(&m_.literal[Model::LiteralContext(prev) << 8], 8, p[k]);
            prev = p[k];
        }
        return price;
    }

    // prev: the byte before; against: the byte one rep distance back (used after a match).
    void Literal(uint64_t pos, uint8_t b, uint8_t prev, uint8_t against) {
        Put(m_.is_match[m_.state * 4 + (pos & 3)], 0);
        const unsigned ctx = Model::LiteralContext(prev);
        Prob* const plain = &m_.literal[ctx << 8];
        unsigned node = 1;
        int i = 7;
        if (m_.AfterMatch()) {
            Prob* const matched = &m_.matched_literal[ctx << 9];
            for (; i >= 0; --i) {
                const unsigned mbit = (against >> i) & 1, bit = (b >> i) & 1;
                Put<kLiteralFinalShift>(matched[(mbit << 8) + node], bit);
                node = node * 2 + bit;
                if (bit != mbit) {
                    --i;
                    break;
                }
            }
        }
        for (; i >= 0; --i) {
            const unsigned bit = (b >> i) & 1;
            Put<kLiteralFinalShift>(plain[node], bit);
            node = node * 2 + bit;
        }
        m_.Push(kLiteral);
    }

    void Match(uint64_t pos, uint32_t length, uint32_t distance) {
        Put(m_.is_match[m_.state * 4 + (pos & 3)], 1);
        Put(m_.is_rep[m_.state], 0);
        Length(m_.match_length, length);
        const uint32_t d = distance - 1;
        const unsigned slot = DistanceSlot(d);
        const unsigned ls = std::min<uint32_t>(length - kMinRep, kLengthStates - 1);
        Tree(&m_.slot[ls << kSlotBits], kSlotBits, slot);
        if (slot >= 4) {
            const unsigned extra = slot / 2 - 1;
            const uint32_t low = d - ((2 | (slot & 1)) << extra);
            if (slot < kFirstPlainSlot) {
                ReverseTree(&m_.short_extra[slot * 32], extra, low);
            } else {
                rc_.EncodeDirect(low >> kAlignBits, extra - kAlignBits);
                ReverseTree(m_.align.data(), kAlignBits, low & ((1u << kAlignBits) - 1));
            }
        }
        m_.rep = distance;
        m_.Push(kMatch);
    }

    void Rep(uint64_t pos, uint32_t length) {
        Put(m_.is_match[m_.state * 4 + (pos & 3)], 1);
        Put(m_.is_rep[m_.state], 1);
        Length(m_.rep_length, length);
        m_.Push(kRep);
    }

    uint32_t rep() const { return m_.rep; }
    bool AfterMatch() const { return m_.AfterMatch(); }
    void Finish() { rc_.Finish(); }

  private:
    void Tree(Prob* probs, unsigned nbits, uint32_t v) {
        unsigned node = 1;
        for (int i = int(nbits) - 1; i >= 0; --i) {
            const unsigned bit = (v >> i) & 1;
            Put(probs[node], bit);
            node = node * 2 + bit;
        }
    }
    void ReverseTree(Prob* probs, unsigned nbits, uint32_t v) {
        unsigned node = 1;
        for (unsigned i = 0; i < nbits; ++i) {
            const unsigned bit = (v >> i) & 1;
            Put(probs[node], bit);
            node = node * 2 + bit;
        }
    }
    void Length(LengthModel& lm, uint32_t length) {
        const uint32_t l = length - kMinRep;
        if (l < 8) {
            Put(lm.choice, 0);
            Tree(lm.low.data(), 3, l);
        } else if (l < 16) {
            Put(lm.choice, 1);
            Put(lm.choice2, 0);
            Tree(lm.mid.data(), 3, l - 8);
        } else {
            Put(lm.choice, 1);
            Put(lm.choice2, 1);
            Tree(lm.high.data(), 8, l - 16);
        }
    }

    template <unsigned Final = kFinalShift>
    [[gnu::always_inline]] void Put(Prob& p, unsigned bit) {
        rc_.EncodeBitAtBranchless<kProbBits>(p & kProbMask, bit);
        Adapt<Final>(p, bit);
    }
    uint32_t TreePrice(const Prob* probs, unsigned nbits, uint32_t v) const {
        uint32_t price = 0;
        unsigned node = 1;
        for (int i = int(nbits) - 1; i >= 0; --i) {
            const unsigned bit = (v >> i) & 1;
            price += price_.Bit(probs[node], bit);
            node = node * 2 + bit;
        }
        return price;
    }
    uint32_t LengthPrice(const LengthModel& lm, uint32_t length) const {
        const uint32_t l = length - kMinRep;
        if (l < 8) return price_.Bit(lm.choice, 0) + TreePrice(lm.low.data(), 3, l);
        const uint32_t p = price_.Bit(lm.choice, 1);
        if (l < 16) return p + price_.Bit(lm.choice2, 0) + TreePrice(lm.mid.data(), 3, l - 8);
        return p + price_.Bit(lm.choice2, 1) + TreePrice(lm.high.data(), 8, l - 16);
    }

    RangeEncoder rc_;
    Model m_;
    PriceTable price_;
};

// Bytes at p and p - distance have in common, at most limit.
uint32_t CommonLength(const uint8_t* p, uint32_t distance, uint32_t limit) {
    const uint8_t* const q = p - distance;
    uint32_t n = 0;
    while (n < limit && p[n] == q[n]) ++n;
    return n;
}

// What the parser saw at one position: the literal's context and the best token there.
struct Choice {
    uint64_t pos;
    uint8_t byte, prev, against;
    bool rep;  // the match repeats the last distance
    Match match;
};

// The best token at the finder's position, and the literal context to fall back on.
Choice Look(MatchFinder& mf, const Encoder& enc, uint32_t longer_than) {
    const uint32_t rep = enc.rep();
    const uint8_t* const cur = mf.Cur();
    const uint64_t pos = mf.Position();
    Choice c{pos, cur[0], pos != 0 ? cur[-1] : uint8_t(0), 0, false, {}};
    const uint32_t limit = uint32_t(std::min<size_t>(mf.Available(), kMaxMatch));
    uint32_t rep_len = 0;
    if (rep != 0 && rep <= pos) {
        c.against = cur[-int64_t(rep)];
        rep_len = CommonLength(cur, rep, limit);
    }
    c.match = mf.Find(longer_than);
    // A short match far away can cost more than its bytes as literals.
    if (c.match.length != 0 && c.match.length < kPricedLength &&
        enc.MatchPrice(pos, c.match.length, c.match.distance) >=
            enc.LiteralsPrice(pos, cur, c.match.length, c.prev))
        c.match = {};
    // A repeat that is about as long beats a new distance: it costs a few bits instead of many.
    if (rep_len >= kMinRep && rep_len + 1 >= c.match.length && rep_len > longer_than) {
        c.rep = true;
        c.match = {rep_len, rep};
    }
    return c;
}

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    MatchFinderConfig cfg;
    // A small input needs no larger tables than itself: their set-up dominates its run.
    const uint32_t reach = uint32_t(std::clamp<uint64_t>(size, 1, kWindow));
    cfg.max_distance = reach;
    cfg.min_match = kMinMatch;
    cfg.max_match = kMaxMatch;
    cfg.max_chain = kMaxChain;
    cfg.nice_length = kNiceLength;
    cfg.hash_bits = std::min<unsigned>(kHashBits, std::max(10u, unsigned(std::bit_width(reach))));
    cfg.bucket_ways = kBucketWays;
    MatchFinder mf(cfg, in);
    if (mf.Available() == 0) return out.status();
    Encoder enc(out);

    Choice cur = Look(mf, enc, 0);
    uint32_t misses = 0;  // searches in a row that found nothing worth coding
    bool quiet = false;   // searching at the lower effort
    while (true) {
        if (cur.match.length == 0) {
            enc.Literal(cur.pos, cur.byte, cur.prev, cur.against);
            mf.Skip(1);
            if (mf.Available() == 0) break;
            if (++misses >= kQuietAfter && !quiet) {
                mf.SetEffort(kQuietChain, kNiceLength);
                quiet = true;
            }
            cur = Look(mf, enc, 0);
            continue;
        }
        misses = 0;
        if (quiet) {
            mf.SetEffort(kMaxChain, kNiceLength);
            quiet = false;
        }
        // Lazy evaluation: one byte on, a longer token wins and this position becomes a literal.
        if (cur.match.length < kLazyLength && mf.Available() > 1) {
            mf.Skip(1);
            const Choice next = Look(mf, enc, cur.match.length);
            if (next.match.length > cur.match.length) {
                enc.Literal(cur.pos, cur.byte, cur.prev, cur.against);
                cur = next;
                continue;
            }
            mf.Skip(cur.match.length - 1);
        } else {
            mf.Skip(cur.match.length);
        }
        if (cur.rep) {
            enc.Rep(cur.pos, cur.match.length);
        } else {
            enc.Match(cur.pos, cur.match.length, cur.match.distance);
        }
        if (mf.Available() == 0) break;
        cur = Look(mf, enc, 0);
    }
    enc.Finish();
    return out.status();
}

}  // namespace

void WriteLzariTokens(const std::vector<LzariToken>& tokens, ByteWriter& out) {
    Encoder enc(out);
    std::vector<uint8_t> data;  // what a decoder would restore; zeros where it could not
    const auto back = [&](uint32_t d) {
        return d != 0 && d <= data.size() ? data[data.size() - d] : 0;
    };
    for (const LzariToken& t : tokens) {
        const uint64_t pos = data.size();
        if (t.length == 0) {
            enc.Literal(pos, t.literal, back(1), back(enc.rep()));
            data.push_back(t.literal);
            continue;
        }
        if (t.distance == 0) {
            enc.Rep(pos, t.length);
        } else {
            enc.Match(pos, t.length, t.distance);
        }
        const uint32_t d = enc.rep();
        for (uint32_t i = 0; i < t.length; ++i) data.push_back(back(d));
    }
    enc.Finish();
}

namespace {

class Decoder {
  public:
    explicit Decoder(ByteReader& in) : rc_(in) {}

    bool IsMatch(uint64_t pos) { return Get(m_.is_match[m_.state * 4 + (pos & 3)]); }
    bool IsRep() { return Get(m_.is_rep[m_.state]); }

    uint8_t Literal(uint8_t prev, uint8_t against) {
        const unsigned ctx = Model::LiteralContext(prev);
        Prob* const plain = &m_.literal[ctx << 8];
        unsigned node = 1;
        if (m_.AfterMatch()) {
            Prob* const matched = &m_.matched_literal[ctx << 9];
            unsigned i = 8;
            while (i != 0) {
                --i;
                const unsigned mbit = (against >> i) & 1;
                const unsigned bit = Get<kLiteralFinalShift>(matched[(mbit << 8) + node]);
                node = node * 2 + bit;
                if (bit != mbit) break;
            }
        }
        while (node < 256) node = node * 2 + Get<kLiteralFinalShift>(plain[node]);
        m_.Push(kLiteral);
        return uint8_t(node);
    }

    uint32_t MatchLength() { return Length(m_.match_length); }
    uint32_t RepLength() {
        m_.Push(kRep);
        return Length(m_.rep_length);
    }
    // The distance of a match of the given length; it may be anything, the caller checks it.
    uint64_t Distance(uint32_t length) {
        const unsigned ls = std::min<uint32_t>(length - kMinRep, kLengthStates - 1);
        const unsigned slot = Tree(&m_.slot[ls << kSlotBits], kSlotBits);
        uint64_t d = slot;
        if (slot >= 4) {
            const unsigned extra = slot / 2 - 1;
            d = uint64_t(2 | (slot & 1)) << extra;
            if (slot < kFirstPlainSlot) {
                d += ReverseTree(&m_.short_extra[slot * 32], extra);
            } else {
                d += uint64_t(rc_.DecodeDirect(extra - kAlignBits)) << kAlignBits;
                d += ReverseTree(m_.align.data(), kAlignBits);
            }
        }
        m_.Push(kMatch);
        return d + 1;
    }

    uint32_t& rep() { return m_.rep; }
    Status Finish() const { return rc_.Finish(); }

  private:
    template <unsigned Final = kFinalShift>
    [[gnu::always_inline]] unsigned Get(Prob& p) {
        const unsigned bit = rc_.DecodeBitAtBranchless<kProbBits>(p & kProbMask);
        Adapt<Final>(p, bit);
        return bit;
    }
    unsigned Tree(Prob* probs, unsigned nbits) {
        unsigned node = 1;
        for (unsigned i = 0; i < nbits; ++i) node = node * 2 + Get(probs[node]);
        return node - (1u << nbits);
    }
    uint32_t ReverseTree(Prob* probs, unsigned nbits) {
        unsigned node = 1;
        uint32_t v = 0;
        for (unsigned i = 0; i < nbits; ++i) {
            const unsigned bit = Get(probs[node]);
            node = node * 2 + bit;
            v |= bit << i;
        }
        return v;
    }
    uint32_t Length(LengthModel& lm) {
        if (!Get(lm.choice)) return kMinRep + Tree(lm.low.data(), 3);
        if (!Get(lm.choice2)) return kMinRep + 8 + Tree(lm.mid.data(), 3);
        return kMinRep + 16 + Tree(lm.high.data(), 8);
    }

    RangeDecoder rc_;
    Model m_;
};

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size == 0) return Status::ok;
    LzHistory hist(out, size, kWindow, kMaxMatch);
    Decoder dec(in);
    uint8_t* pos = hist.Begin();
    uint64_t produced = 0;
    while (produced < size) {
        pos = hist.Room(pos);
        const uint8_t prev = produced != 0 ? pos[-1] : 0;
        if (!dec.IsMatch(produced)) {
            // The last distance is never beyond what the history holds: it was checked.
            const uint32_t rep = dec.rep();
            const uint8_t against = rep != 0 ? pos[-int64_t(rep)] : 0;
            *pos++ = dec.Literal(prev, against);
            ++produced;
        } else {
            uint32_t length;
            if (dec.IsRep()) {
                if (dec.rep() == 0) return Status::corrupt;  // no distance to repeat yet
                length = dec.RepLength();
            } else {
                length = dec.MatchLength();
                if (length < kMinMatch) return Status::corrupt;
                const uint64_t distance = dec.Distance(length);
                // Never follow a distance past the start of the data or beyond the window.
                if (distance > produced || distance > kWindow) return Status::corrupt;
                dec.rep() = uint32_t(distance);
            }
            if (length > size - produced) return Status::corrupt;
            pos = LzHistory::Copy(pos, dec.rep(), length);
            produced += length;
        }
        if (in.Overrun()) return Status::truncated;
    }
    hist.Finish(pos);
    const Status s = dec.Finish();
    return s != Status::ok ? s : out.status();
}

}  // namespace

const Codec kLzariCodec{"LZAri", kMagic, kVersion, Encode, Decode, 267678};

}  // namespace pb::codec
