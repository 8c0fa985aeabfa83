// LZAri: an LZSS parse whose tokens are coded bit by bit with adaptive probabilities.
//
// Each token starts with an is-match bit. A literal is coded as an 8-bit tree under the top bits
// of the byte before it; right after a match it is coded against the byte one distance back
// (which it differs from, or the match would have gone on) until its bits part. A match is
// either a repeat of one of the last four distinct distances (is-rep, then which one, newest
// first; the newest may repeat a single byte, which often costs less than that byte as a
// literal in tables and images), or a new distance: a length and then a distance slot (the
// distance's bit length and the bit below its top bit) under a context of the length, followed
// by the distance's lower bits, adaptively for short distances and in the lowest four bits,
// plainly in between. The contexts of the token bits are the kinds of the last two tokens.
// Format version 3 added the older distances and the one-byte repeat. Version 4 lets a new
// distance be matched for 3 bytes (version 3: from 4) and codes the short and middle lengths
// under the position's low two bits (version 3: one set for all positions); it is otherwise the
// same, so version 3 archives restore through the same decoder with those two set back, and a
// 3-byte new distance in them is corrupt. Version 5 codes one bit first for an input over 64 KiB,
// at a fixed probability: 1 when the tokens code the input through the x86 call filter
// (x86_filter.h), which the encoder uses when the input's start looks like machine code; its
// tokens are version 4's. Version 2 archives are refused as unsupported.
//
// The stream is the range coder's bytes and has no end marker: the decoder stops after the size
// the header gives. An empty input has an empty stream (in every version).
#include "lzari_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <vector>

#include "byte_order.h"
#include "lz_history.h"
#include "match_finder.h"
#include "range_coder.h"
#include "x86_filter.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBLA");
constexpr uint8_t kVersion = 5;
constexpr uint8_t kOldestVersion = 3;

// Window and effort (doc/developers/measurements.md): binary trees at depth 24 over 4 MiB make
// dickens 1.09 times the size of xz -6 (16-way buckets: 1.25), at 0.1-0.2 of gzip -6's speed.
constexpr uint32_t kWindow = kLzariWindow;
constexpr unsigned kHashBits = 20;
constexpr uint32_t kMinMatch = 4;  // shortest match with a new distance the trees find
// Three-byte matches are looked up in a table of their own, only this near: ooffice's archive
// shrinks by 0.7 %, while farther made archives larger and slower.
constexpr uint32_t kMinNearMatch = 3;
constexpr uint32_t kNearDistance = 1024;
constexpr uint32_t kMinRep = 2;      // shortest repeat of an earlier distance but one byte
constexpr uint32_t kMaxMatch = 273;  // kMinRep + 8 + 8 + 256 - 1
constexpr uint32_t kTreeDepth = 24;  // tree nodes visited per search or insert
// After this many literals in a row the walks stop at kRunDepth nodes until the next match:
// stretches without matches rarely gain from deep walks (the archives change by under 0.03%).
constexpr uint32_t kLiteralRun = 16;
constexpr uint32_t kRunDepth = 8;
// Every match shorter than the longest is weighed against a longer one a byte on: stopping that
// look at 32 bytes made nci's archive 3 % larger (its records repeat the last with small changes).
constexpr uint32_t kLazyLength = kMaxMatch;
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
// A struct rather than a bare integer, so that no other integer is taken for one.
constexpr unsigned kProbBits = 16;
constexpr uint32_t kProbOne = uint32_t(1) << kProbBits;
constexpr uint32_t kProbMask = kProbOne - 1;
constexpr uint32_t kProbInit = kProbOne / 2;
struct Prob {
    uint32_t v = kProbInit;
};
// The shift of an update after n earlier ones: 1, 2, 2, 3 (n = 3 .. 6), 4 (7 .. 14) and so on up
// to the final shift, which is reached after 2^(final - 1) - 1 updates and kept.
// The choice between the two updates is made by a mask, not a branch: the bits are unpredictable.
// The shift and the next count come from a table rather than a bit count and a minimum: the
// update is on every coded bit, and the table made LZAri's restore of x-ray about 13 % faster.
// Counts never pass 31 (the slowest final shift is 6), so 32 entries cover every one.
template <unsigned Final>
struct AdaptSteps {
    static_assert(Final >= 1 && Final <= 6);
    static constexpr unsigned kSettled = (1u << (Final - 1)) - 1;
    // For n earlier updates: the shift, and above the probability's bits the count that follows.
    static constexpr std::array<uint32_t, 32> kStep = [] {
        std::array<uint32_t, 32> t{};
        for (unsigned n = 0; n < 32; ++n)
            t[n] = unsigned(std::bit_width(n + 1)) | std::min(n + 1, kSettled) << kProbBits;
        return t;
    }();
    // For n earlier updates: 2^shift - 1 (see AdaptedByMask).
    static constexpr std::array<uint32_t, 32> kRound = [] {
        std::array<uint32_t, 32> t{};
        for (unsigned n = 0; n < 32; ++n) t[n] = (1u << (kStep[n] & 31)) - 1;
        return t;
    }();
};
// p after the bit given by a mask: all ones for a zero, 0 for a one. The probability moves by
// (target - q) >> shift toward 2^16 after a zero and toward 0 after a one: q + ((2^16 - q) >>
// shift) and q - (q >> shift). The one's step is taken as an arithmetic shift of 2^shift - 1 - q,
// which rounds to the same value, so that one sum serves both bits.
template <unsigned Final>
[[gnu::always_inline]] inline uint32_t AdaptedByMask(uint32_t p, uint32_t zeros) {
    constexpr uint32_t kSettled = AdaptSteps<Final>::kSettled;
    if (p >= kSettled << kProbBits) [[likely]] {
        // Settled (nearly every bit once the input is past its start, and 9 % fewer instructions
        // on x-ray's restore): the same step with the final shift as a constant, taken on the
        // whole word, whose count the difference cancels and the step never reaches.
        constexpr uint32_t kRound = (kSettled << kProbBits) | ((1u << Final) - 1);
        constexpr uint32_t kTop = (kSettled << kProbBits) + kProbOne;
        const uint32_t target = kRound ^ ((kRound ^ kTop) & zeros);
        return p + uint32_t(int32_t(target - p) >> Final);
    }
    const uint32_t n = p >> kProbBits;  // never past kSettled
    const uint32_t step = AdaptSteps<Final>::kStep[n];
    const uint32_t round = AdaptSteps<Final>::kRound[n];
    const uint32_t q = p & kProbMask;
    const uint32_t target = round ^ ((round ^ kProbOne) & zeros);
    const uint32_t moved = q + uint32_t(int32_t(target - q) >> (step & 31));
    return moved | (step & ~kProbMask);
}
template <unsigned Final>
[[gnu::always_inline]] inline uint32_t Adapted(uint32_t p, unsigned bit) {
    return AdaptedByMask<Final>(p, uint32_t(bit != 0) - 1);
}
constexpr unsigned kFinalShift = 5;  // token, length and distance bits
// The filter flag's fixed probability of a zero (of 2^16): an unfiltered input pays 2^-16 bit for
// it, so no archive grows by it, and a filtered one 16 bits.
constexpr uint32_t kFlagZero = (uint32_t(1) << 16) - 1;
constexpr unsigned kLiteralFinalShift = 6;  // literal bits

// Most bytes per stream byte: a decision keeps at most 1 - 31 * 255 / 2^24 of a range of 2^24 or
// more, so a byte carries at most 11,766, and a 273-byte newest-distance repeat takes 4 + 10.
constexpr uint32_t kLeastProb = (uint32_t(1) << kFinalShift) - 1;  // of 2^16, once settled
constexpr uint32_t kDecisionsPerByte = [] {
    constexpr double kTop = double(RangeDecoder::kTop);
    constexpr double kept = 1 - kLeastProb * (kTop / kProbOne - 1) / kTop;
    double range = 1;
    uint32_t n = 0;
    for (; range * kept >= 1.0 / 256; range *= kept) ++n;
    return n;
}();
constexpr uint32_t kLongestTokenDecisions = 4 + 2 + 8;  // token bits; choices, the long tree
constexpr uint32_t kMaxExpansion =
    (kDecisionsPerByte * kMaxMatch + kLongestTokenDecisions - 1) / kLongestTokenDecisions;
static_assert(kDecisionsPerByte == 11766 && kMaxExpansion == 229437);

template <size_t N>
std::array<Prob, N> FreshProbs() {
    std::array<Prob, N> a;
    a.fill(Prob{});
    return a;
}

// The slot of a distance less one: its bit length and the bit below its top bit.
unsigned DistanceSlot(uint32_t d) {
    if (d < 4) return d;
    const unsigned n = unsigned(std::bit_width(d)) - 1;
    return 2 * n + ((d >> (n - 1)) & 1);
}

// Token kinds, and the state made of the last two.
enum Kind : unsigned { kLiteral = 0, kMatch = 1, kRep = 2, kShortRep = 3 };
constexpr unsigned kKinds = 4;
constexpr unsigned kStates = kKinds * kKinds;
constexpr unsigned kReps = 4;     // distances a repeat may name
constexpr unsigned kOneByte = 4;  // the decoder's index of a short repeat

// Lengths from kMinRep: 8 short ones and 8 middle ones, each under the low bits of the position
// (format 4; format 3 codes them all under position 0), then 256 long ones. The positions make
// mr 2.4 % smaller (16-bit samples).
constexpr unsigned kLengthPositions = 4;
struct LengthModel {
    Prob choice;
    Prob choice2;
    std::array<Prob, 8 * kLengthPositions> low = FreshProbs<8 * kLengthPositions>();
    std::array<Prob, 8 * kLengthPositions> mid = FreshProbs<8 * kLengthPositions>();
    std::array<Prob, 256> high = FreshProbs<256>();
};

// Everything both sides adapt, in the same way.
struct Model {
    std::array<Prob, kStates* 4> is_match = FreshProbs<kStates * 4>();
    std::array<Prob, kStates> is_rep = FreshProbs<kStates>();
    std::array<Prob, kStates> is_rep0 = FreshProbs<kStates>();
    std::array<Prob, kStates* 4> is_rep0_long = FreshProbs<kStates * 4>();
    std::array<Prob, kStates> is_rep1 = FreshProbs<kStates>();
    std::array<Prob, kStates> is_rep2 = FreshProbs<kStates>();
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

    unsigned state = 0;  // previous kind * kKinds + the one before
    // The last distinct distances, newest first; 0 where there is none yet.
    std::array<uint32_t, kReps> reps{};

    void Push(Kind k) { state = k * kKinds + state / kKinds; }
    bool AfterMatch() const { return state / kKinds != kLiteral; }
    // A new distance goes in front and the oldest is forgotten.
    void PushDistance(uint32_t d) { reps = {d, reps[0], reps[1], reps[2]}; }
    // Repeat i moves to the front; returns its distance.
    uint32_t UseRep(unsigned i) {
        const uint32_t d = reps[i];
        for (; i != 0; --i) reps[i] = reps[i - 1];
        reps[0] = d;
        return d;
    }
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
        const uint32_t q = p.v & kProbMask;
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
                         price_.Bit(m_.is_rep[m_.state], 0) +
                         LengthPrice(m_.match_length, length, pos);
        const uint32_t d = distance - 1;
        const unsigned slot = DistanceSlot(d);
        const unsigned ls = std::min<uint32_t>(length - kMinRep, kLengthStates - 1);
        price += SlotPrice(ls, slot);
        // Extra bits priced as plain ones: close enough for a choice.
        if (slot >= 4) price += (slot / 2 - 1) * 16;
        return price;
    }
    // The price of byte b as the k-th of a run of literals from pos, the byte before it prev.
    uint32_t RunLiteralPrice(uint64_t pos, uint32_t k, uint8_t b, uint8_t prev) const {
        // After the first literal the state is the literal-after-literal one.
        return price_.Bit(m_.is_match[(k == 0 ? m_.state : 0) * 4 + ((pos + k) & 3)], 0) +
               LiteralTreePrice(pos + k, b, prev);
    }

    // Calls visit(probability, bit) for each bit of literal b in coding order: after a match
    // (matched not null) against the byte one rep distance back until their bits part, then down
    // the plain tree. The coder and the pricer walk the same way through here.
    template <typename P, typename Visit>
    [[gnu::always_inline]] static void WalkLiteral(P* plain, P* matched, uint8_t b, uint8_t against,
                                                   Visit&& visit) {
        unsigned node = 1;
        int i = 7;
        if (matched != nullptr) {
            for (; i >= 0; --i) {
                const unsigned mbit = (against >> i) & 1, bit = (b >> i) & 1;
                visit(matched[(mbit << 8) + node], bit);
                node = node * 2 + bit;
                if (bit != mbit) {
                    --i;
                    break;
                }
            }
        }
        for (; i >= 0; --i) {
            const unsigned bit = (b >> i) & 1;
            visit(plain[node], bit);
            node = node * 2 + bit;
        }
    }

    // prev: the byte before; against: the byte one rep distance back (used after a match).
    void Literal(uint64_t pos, uint8_t b, uint8_t prev, uint8_t against) {
        Put(m_.is_match[m_.state * 4 + (pos & 3)], 0);
        const unsigned ctx = Model::LiteralContext(prev);
        ++tree_epochs_[ctx];
        WalkLiteral(&m_.literal[ctx << 8],
                    m_.AfterMatch() ? &m_.matched_literal[ctx << 9] : nullptr, b, against,
                    [this](Prob& p, unsigned bit) { Put<kLiteralFinalShift>(p, bit); });
        m_.Push(kLiteral);
    }

    void Match(uint64_t pos, uint32_t length, uint32_t distance) {
        Put(m_.is_match[m_.state * 4 + (pos & 3)], 1);
        Put(m_.is_rep[m_.state], 0);
        Length(m_.match_length, length, pos);
        const uint32_t d = distance - 1;
        const unsigned slot = DistanceSlot(d);
        const unsigned ls = std::min<uint32_t>(length - kMinRep, kLengthStates - 1);
        Tree<kSlotBits>(&m_.slot[ls << kSlotBits], slot);
        ++slot_epochs_[ls];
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
        m_.PushDistance(distance);
        m_.Push(kMatch);
    }

    // A repeat of distance reps()[index], length >= kMinRep.
    void Rep(uint64_t pos, unsigned index, uint32_t length) {
        RepHead(pos, index, true);
        Length(m_.rep_length, length, pos);
        m_.UseRep(index);
        m_.Push(kRep);
    }
    // One byte from the last distance.
    void ShortRep(uint64_t pos) {
        RepHead(pos, 0, false);
        m_.Push(kShortRep);
    }

    uint32_t ShortRepPrice(uint64_t pos) const {
        const unsigned st = m_.state;
        return price_.Bit(m_.is_match[st * 4 + (pos & 3)], 1) + price_.Bit(m_.is_rep[st], 1) +
               price_.Bit(m_.is_rep0[st], 0) + price_.Bit(m_.is_rep0_long[st * 4 + (pos & 3)], 0);
    }
    // A repeat's price.
    uint32_t RepPrice(uint64_t pos, unsigned index, uint32_t length) const {
        const unsigned st = m_.state;
        uint32_t price = price_.Bit(m_.is_match[st * 4 + (pos & 3)], 1) +
                         price_.Bit(m_.is_rep[st], 1) + price_.Bit(m_.is_rep0[st], index != 0) +
                         LengthPrice(m_.rep_length, length, pos);
        if (index == 0) return price + price_.Bit(m_.is_rep0_long[st * 4 + (pos & 3)], 1);
        price += price_.Bit(m_.is_rep1[st], index != 1);
        if (index != 1) price += price_.Bit(m_.is_rep2[st], index != 2);
        return price;
    }
    // The price of the literal b here, coded as Literal would.
    uint32_t LiteralPrice(uint64_t pos, uint8_t b, uint8_t prev, uint8_t against) const {
        uint32_t price = price_.Bit(m_.is_match[m_.state * 4 + (pos & 3)], 0);
        const unsigned ctx = Model::LiteralContext(prev);
        WalkLiteral(&m_.literal[ctx << 8],
                    m_.AfterMatch() ? &m_.matched_literal[ctx << 9] : nullptr, b, against,
                    [&](const Prob& p, unsigned bit) { price += price_.Bit(p, bit); });
        return price;
    }

    const std::array<uint32_t, kReps>& reps() const { return m_.reps; }
    uint32_t rep() const { return m_.reps[0]; }
    bool AfterMatch() const { return m_.AfterMatch(); }
    void Finish() { rc_.Finish(); }
    // Version 5's flag before the tokens of an input over one filter block: 1 when they code it
    // filtered.
    void Flag(unsigned x86) { rc_.EncodeBitAtBranchless<kProbBits>(kFlagZero, x86); }

  private:
    void RepHead(uint64_t pos, unsigned index, bool long_rep0) {
        const unsigned st = m_.state;
        Put(m_.is_match[st * 4 + (pos & 3)], 1);
        Put(m_.is_rep[st], 1);
        Put(m_.is_rep0[st], index != 0);
        if (index == 0) {
            Put(m_.is_rep0_long[st * 4 + (pos & 3)], long_rep0);
            return;
        }
        Put(m_.is_rep1[st], index != 1);
        if (index != 1) Put(m_.is_rep2[st], index != 2);
    }
    template <unsigned Bits>
    void Tree(Prob* probs, uint32_t v) {
        const uint32_t path = v | 1u << Bits;
#pragma GCC unroll 8
        for (unsigned i = Bits; i != 0; --i) Put(probs[path >> i], (v >> (i - 1)) & 1);
    }
    void ReverseTree(Prob* probs, unsigned nbits, uint32_t v) {
        unsigned node = 1;
        for (unsigned i = 0; i < nbits; ++i) {
            const unsigned bit = (v >> i) & 1;
            Put(probs[node], bit);
            node = node * 2 + bit;
        }
    }
    void Length(LengthModel& lm, uint32_t length, uint64_t pos) {
        const unsigned at = unsigned(pos % kLengthPositions) * 8;
        const uint32_t l = length - kMinRep;
        if (l < 8) {
            Put(lm.choice, 0);
            Tree<3>(lm.low.data() + at, l);
        } else if (l < 16) {
            Put(lm.choice, 1);
            Put(lm.choice2, 0);
            Tree<3>(lm.mid.data() + at, l - 8);
        } else {
            Put(lm.choice, 1);
            Put(lm.choice2, 1);
            Tree<8>(lm.high.data(), l - 16);
        }
    }

    template <unsigned Final = kFinalShift>
    [[gnu::always_inline]] void Put(Prob& p, unsigned bit) {
        rc_.EncodeBitAtBranchless<kProbBits>(p.v & kProbMask, bit);
        p.v = Adapted<Final>(p.v, bit);
    }
    // The node of each level is v's top bits under a leading one, so the levels' loads do not
    // wait on each other.
    template <unsigned Bits>
    uint32_t TreePrice(const Prob* probs, uint32_t v) const {
        const uint32_t path = v | 1u << Bits;
        uint32_t price = 0;
#pragma GCC unroll 8
        for (unsigned i = Bits; i != 0; --i)
            price += price_.Bit(probs[path >> i], (v >> (i - 1)) & 1);
        return price;
    }
    uint32_t LengthPrice(const LengthModel& lm, uint32_t length, uint64_t pos) const {
        const unsigned at = unsigned(pos % kLengthPositions) * 8;
        const uint32_t l = length - kMinRep;
        if (l < 8) return price_.Bit(lm.choice, 0) + TreePrice<3>(lm.low.data() + at, l);
        const uint32_t p = price_.Bit(lm.choice, 1);
        if (l < 16) return p + price_.Bit(lm.choice2, 0) + TreePrice<3>(lm.mid.data() + at, l - 8);
        return p + price_.Bit(lm.choice2, 1) + TreePrice<8>(lm.high.data(), l - 16);
    }

    // The plain tree's price of b, the byte at pos, under prev (the byte before it). The lazy
    // looks price the same few bytes up to three times, so the prices of the last positions are
    // kept until a literal is coded under their context (x-ray: 2.4 % fewer instructions).
    uint32_t LiteralTreePrice(uint64_t pos, uint8_t b, uint8_t prev) const {
        const unsigned ctx = Model::LiteralContext(prev);
        KeptPrice& k = kept_[pos & (kKept - 1)];
        if (k.pos != pos || k.epoch != tree_epochs_[ctx])
            k = {pos, tree_epochs_[ctx], TreePrice<8>(&m_.literal[ctx << 8], b)};
        return k.price;
    }

    // The price of a slot under length state ls, kept until a slot is coded under it: the lazy
    // looks price the same distances again.
    uint32_t SlotPrice(unsigned ls, unsigned slot) const {
        KeptSlot& k = kept_slots_[ls][slot];
        if (k.epoch != slot_epochs_[ls])
            k = {slot_epochs_[ls], TreePrice<kSlotBits>(&m_.slot[ls << kSlotBits], slot)};
        return k.price;
    }

    RangeEncoder rc_;
    Model m_;
    PriceTable price_;
    // Slots coded under each length state so far (from 1), and their kept prices.
    std::array<uint64_t, kLengthStates> slot_epochs_ = {1, 1, 1, 1};
    struct KeptSlot {
        uint64_t epoch = 0;
        uint32_t price = 0;
    };
    mutable std::array<std::array<KeptSlot, (1u << kSlotBits)>, kLengthStates> kept_slots_{};
    // Literals coded under each context so far, and the kept tree prices of recent positions.
    std::array<uint64_t, (1u << kLiteralContextBits)> tree_epochs_{};
    struct KeptPrice {
        uint64_t pos = UINT64_MAX;
        uint64_t epoch = 0;
        uint32_t price = 0;
    };
    static constexpr unsigned kKept = 16;
    mutable std::array<KeptPrice, kKept> kept_{};
};

uint32_t LoadLE16(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

// Bytes at p and p - distance have in common, at most limit.
uint32_t CommonLength(const uint8_t* p, uint32_t distance, uint32_t limit) {
    const uint8_t* const q = p - distance;
    uint32_t n = 0;
    for (; n + 8 <= limit; n += 8) {
        const uint64_t diff = LoadLE64(p + n) ^ LoadLE64(q + n);
        if (diff != 0) return n + uint32_t(std::countr_zero(diff) >> 3);
    }
    while (n < limit && p[n] == q[n]) ++n;
    return n;
}

// What the parser saw at one position: the literal's context and the best token there.
constexpr unsigned kNewDistance = kReps;
struct Choice {
    uint64_t pos;
    uint8_t byte, prev, against;
    unsigned rep;  // which distance the match repeats, or kNewDistance; length 1: a short repeat
    Match match;
    uint32_t rep_len;  // the longest repeat worth its price here, whether chosen or not
    unsigned rep_index;
};

// The newest earlier position of each three-byte hash, for the matches of three bytes nearby that
// the trees, which hash four, cannot find.
class NearTriples {
  public:
    // The distance of a match of three bytes at the finder's position within kNearDistance, or
    // 0. The positions since the last call go in first, but only those near enough to count:
    // after a long stretch of matches the ones before are out of reach, and out of the buffer.
    uint32_t Find(const MatchFinder& mf) {
        const uint8_t* const cur = mf.Cur();
        const uint64_t pos = mf.Position();
        const uint64_t end = pos + mf.Available();
        done_ = std::max(done_, pos - std::min<uint64_t>(pos, kNearDistance));
        for (; done_ < pos && done_ + 3 <= end; ++done_)
            head_[Hash(cur - (pos - done_))] = uint32_t(done_);
        if (mf.Available() < 3) return 0;
        const uint32_t d = uint32_t(pos) - head_[Hash(cur)];
        if (d == 0 || d > kNearDistance || d > pos) return 0;
        const uint8_t* const q = cur - d;
        return q[0] == cur[0] && q[1] == cur[1] && q[2] == cur[2] ? d : 0;
    }

  private:
    static constexpr unsigned kBits = 12;
    static uint32_t Hash(const uint8_t* p) {
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        return (v * 2654435761u) >> (32 - kBits);
    }
    std::vector<uint32_t> head_ = std::vector<uint32_t>(size_t{1} << kBits, 0);
    uint64_t done_ = 0;
};

// The bytes from one position priced as a run of literals, summed only as far as a comparison
// needs: a price is never negative, so a sum that has passed the other side's stays past it.
class LiteralRun {
  public:
    LiteralRun(const Encoder& enc, uint64_t pos, const uint8_t* p, uint8_t prev)
        : enc_(enc), pos_(pos), p_(p), prev_(prev) {}

    // Whether the first n bytes (n <= kPricedLength) as literals cost more than price. The sums
    // are kept for the next question about the same bytes.
    bool CostsMoreThan(uint32_t n, uint32_t price) {
        for (uint32_t k = 0; k < n; ++k) {
            if (k == done_) {
                total_ += enc_.RunLiteralPrice(pos_, k, p_[k], k != 0 ? p_[k - 1] : prev_);
                sums_[done_++] = total_;
            }
            if (sums_[k] > price) return true;
        }
        return false;
    }

  private:
    const Encoder& enc_;
    uint64_t pos_;
    const uint8_t* p_;
    uint8_t prev_;
    uint32_t done_ = 0;
    uint32_t total_ = 0;
    std::array<uint32_t, kPricedLength> sums_;
};

// The best token at the finder's position, and the literal context to fall back on.
Choice Look(MatchFinder& mf, NearTriples& near, const Encoder& enc, uint32_t longer_than) {
    const auto& reps = enc.reps();
    const uint8_t* const cur = mf.Cur();
    const uint64_t pos = mf.Position();
    Choice c{pos, cur[0], pos != 0 ? cur[-1] : uint8_t(0), 0, kNewDistance, {}, 0, 0};
    const uint32_t limit = uint32_t(std::min<size_t>(mf.Available(), kMaxMatch));
    // The longest repeat; of equal ones the newest, which costs least.
    uint32_t rep_len = 0;
    unsigned rep = 0;
    for (unsigned i = 0; i < kReps; ++i) {
        const uint32_t d = reps[i];
        if (d == 0 || d > pos) continue;
        if (limit >= kMinRep && LoadLE16(cur) != LoadLE16(cur - d)) continue;
        const uint32_t n = CommonLength(cur, d, limit);
        if (n > rep_len) {
            rep_len = n;
            rep = i;
        }
    }
    const bool have_rep0 = reps[0] != 0 && reps[0] <= pos;
    if (have_rep0) c.against = cur[-int64_t(reps[0])];
    c.match = mf.Find(longer_than);
    if (c.match.length == 0 && longer_than < kMinNearMatch) {
        const uint32_t d = near.Find(mf);
        if (d != 0) c.match = {kMinNearMatch, d};
    }
    // A short match far away can cost more than its bytes as literals.
    LiteralRun literals(enc, pos, cur, c.prev);
    if (c.match.length != 0 && c.match.length < kPricedLength &&
        !literals.CostsMoreThan(c.match.length,
                                enc.MatchPrice(pos, c.match.length, c.match.distance)))
        c.match = {};
    // An older distance repeated for a few bytes can cost more than they do as literals.
    if (rep != 0 && rep_len < kPricedLength && rep_len >= kMinRep &&
        !literals.CostsMoreThan(rep_len, enc.RepPrice(pos, rep, rep_len)))
        rep_len = 0;
    c.rep_len = rep_len;
    c.rep_index = rep;
    // A repeat that is about as long beats a new distance: it costs a few bits instead of many.
    if (rep_len >= kMinRep && rep_len + 1 >= c.match.length && rep_len > longer_than) {
        c.rep = rep;
        c.match = {rep_len, reps[rep]};
    } else if (c.match.length == 0 && longer_than == 0 && have_rep0 && c.against == c.byte &&
               enc.ShortRepPrice(pos) < enc.LiteralPrice(pos, c.byte, c.prev, c.against)) {
        // The byte one distance back, for less than the literal would cost.
        c.rep = 0;
        c.match = {1, reps[0]};
    }
    return c;
}

// What the chosen token of c would cost now.
uint32_t TokenPrice(const Encoder& enc, const Choice& c) {
    if (c.rep == kNewDistance) return enc.MatchPrice(c.pos, c.match.length, c.match.distance);
    if (c.match.length == 1) return enc.ShortRepPrice(c.pos);
    return enc.RepPrice(c.pos, c.rep, c.match.length);
}

// flag: -1 for none, else the filter flag to code first.
Status EncodeTokens(ByteReader& in, ByteWriter& out, uint64_t size, int flag) {
    MatchFinderConfig cfg;
    // A small input needs no larger tables than itself: their set-up dominates its run.
    const uint32_t reach = uint32_t(std::clamp<uint64_t>(size, 1, kWindow));
    cfg.max_distance = reach;
    cfg.min_match = kMinMatch;
    cfg.max_match = kMaxMatch;
    cfg.max_chain = kTreeDepth;
    cfg.nice_length = kMaxMatch;
    cfg.hash_bits = std::min<unsigned>(kHashBits, std::max(10u, unsigned(std::bit_width(reach))));
    cfg.binary_tree = true;
    MatchFinder mf(cfg, in);
    if (mf.Available() == 0) return out.status();
    Encoder enc(out);
    if (flag >= 0) enc.Flag(unsigned(flag));
    NearTriples near;

    Choice cur = Look(mf, near, enc, 0);
    uint32_t run = 0;  // literals since the last match
    while (true) {
        if (cur.match.length == 0) {
            enc.Literal(cur.pos, cur.byte, cur.prev, cur.against);
            if (++run == kLiteralRun) mf.SetEffort(kRunDepth, kMaxMatch);
            mf.Skip(1);
            if (mf.Available() == 0) break;
            cur = Look(mf, near, enc, 0);
            continue;
        }
        if (run >= kLiteralRun) mf.SetEffort(kTreeDepth, kMaxMatch);
        run = 0;
        // Lazy evaluation: one byte on, a longer token wins and this position becomes a literal.
        if (cur.match.length >= kMinRep && cur.match.length < kLazyLength && mf.Available() > 1) {
            mf.Skip(1);
            const Choice next = Look(mf, near, enc, cur.match.length);
            if (next.match.length > cur.match.length) {
                enc.Literal(cur.pos, cur.byte, cur.prev, cur.against);
                cur = next;
                continue;
            }
            // A repeat one byte on that is about as long as this new distance costs far less.
            if (cur.rep == kNewDistance && next.rep_len >= kMinRep &&
                next.rep_len + 1 >= cur.match.length) {
                enc.Literal(cur.pos, cur.byte, cur.prev, cur.against);
                cur = next;
                cur.rep = cur.rep_index;
                cur.match = {cur.rep_len, enc.reps()[cur.rep_index]};
                continue;
            }
            // Two bytes on: a token longer by two or more whose bytes, with the two before it as
            // literals, cost less per byte than this token's (dickens, nci and xml 1.3-2.1 %
            // smaller).
            if (cur.match.length >= 3 && mf.Available() > 1) {
                mf.Skip(1);
                const Choice third = Look(mf, near, enc, cur.match.length + 1);
                if (third.match.length > cur.match.length + 1 &&
                    uint64_t(enc.LiteralPrice(cur.pos, cur.byte, cur.prev, cur.against) +
                             enc.LiteralPrice(next.pos, next.byte, next.prev, next.against) +
                             TokenPrice(enc, third)) *
                            cur.match.length <
                        uint64_t(TokenPrice(enc, cur)) * (third.match.length + 2)) {
                    enc.Literal(cur.pos, cur.byte, cur.prev, cur.against);
                    enc.Literal(next.pos, next.byte, next.prev, next.against);
                    cur = third;
                    continue;
                }
                mf.Skip(cur.match.length - 2);
            } else {
                mf.Skip(cur.match.length - 1);
            }
        } else {
            mf.Skip(cur.match.length);
        }
        if (cur.rep == kNewDistance) {
            enc.Match(cur.pos, cur.match.length, cur.match.distance);
        } else if (cur.match.length == 1) {
            enc.ShortRep(cur.pos);
        } else {
            enc.Rep(cur.pos, cur.rep, cur.match.length);
        }
        if (mf.Available() == 0) break;
        cur = Look(mf, near, enc, 0);
    }
    enc.Finish();
    return out.status();
}

// An input of one filter block or less has no filter flag (the filter converts nothing before
// the second block), so small archives stay exactly as version 4's.
constexpr uint64_t kLargestUnflagged = uint64_t{1} << X86Filter::kBlockBits;

Status Encode(ByteReader& in, ByteWriter& out, uint64_t size) {
    if (size <= kLargestUnflagged) return EncodeTokens(in, out, size, -1);
    if (in.Available() == 0) return out.status();
    if (!X86Filter::LooksLikeCode(in.Data(), in.Available())) return EncodeTokens(in, out, size, 0);
    X86FilterSource filtered(in);
    ByteReader filtered_in(filtered);
    return EncodeTokens(filtered_in, out, size, 1);
}

}  // namespace

void WriteLzariTokens(const std::vector<LzariToken>& tokens, ByteWriter& out, bool flagged) {
    Encoder enc(out);
    if (flagged) enc.Flag(0);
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
        if (t.distance == 0 && t.length == 1) {
            enc.ShortRep(pos);
        } else if (t.distance == 0) {
            enc.Rep(pos, t.rep, t.length);
        } else {
            enc.Match(pos, t.length, t.distance);
        }
        const uint32_t d = enc.rep();
        for (uint32_t i = 0; i < t.length; ++i) data.push_back(back(d));
    }
    enc.Finish();
}

namespace {

// The most bytes one token can read from the stream: each adaptive bit reads at most two (its
// probability is at least 2^-16 and the range at least 2^24 before it), each direct bit one.
// The longest token is a match: is-match, is-rep, a length (two choices and eight bits), a slot
// and, for the largest slot a corrupt stream can name, 26 direct and 4 align bits.
constexpr size_t kTokenBytes = 2 * (1 + 1 + 10 + kSlotBits + 4) + 26;

// The decoding side of the model. Every call takes the range decoder's local state and comes in
// a checked and an unchecked form (RangeDecoder::Local), which decode the same; a token is read
// unchecked whenever kTokenBytes are at hand, so only the tokens at the end of each buffer of
// the reader test every byte.
class Decoder {
  public:
    using Rc = RangeDecoder::Local;

    // min_match: the shortest match with a new distance that the format allows; length_positions:
    // how many positions the short and middle lengths are coded under (1 or kLengthPositions).
    Decoder(uint32_t min_match, unsigned length_positions)
        : min_match_(min_match), length_position_mask_(length_positions - 1) {}

    // One token restored at pos, with produced bytes before it and left still to come: the
    // number of bytes written, or 0 when the stream is corrupt. Writes at most kMaxMatch bytes
    // (and the copy slack).
    template <bool Checked>
    [[gnu::always_inline]] uint32_t Token(Rc& rc, uint8_t* pos, uint64_t produced, uint64_t left) {
        if (!Get<Checked>(rc, m_.is_match[m_.state * 4 + (produced & 3)])) {
            const uint8_t prev = produced != 0 ? pos[-1] : 0;
            // The last distance is never beyond what the history holds: it was checked.
            const uint32_t rep = m_.reps[0];
            const uint8_t against = rep != 0 ? pos[-int64_t(rep)] : 0;
            *pos = Literal<Checked>(rc, prev, against);
            return 1;
        }
        uint32_t length;
        if (Get<Checked>(rc, m_.is_rep[m_.state])) {
            const unsigned index = RepIndex<Checked>(rc, produced);
            // No such distance yet: fewer matches came before.
            if (m_.reps[index == kOneByte ? 0 : index] == 0) return 0;
            if (index == kOneByte) {
                m_.Push(kShortRep);
                length = 1;
            } else {
                m_.UseRep(index);
                m_.Push(kRep);
                length = Length<Checked>(rc, m_.rep_length, produced);
            }
        } else {
            length = Length<Checked>(rc, m_.match_length, produced);
            if (length < min_match_) return 0;
            const uint64_t distance = Distance<Checked>(rc, length);
            // Never follow a distance past the start of the data or beyond the window.
            if (distance > produced || distance > kWindow) return 0;
            m_.PushDistance(uint32_t(distance));
        }
        if (length > left) return 0;
        LzHistory::Copy(pos, m_.reps[0], length);
        return length;
    }

  private:
    // After is-rep: which distance is repeated, or kOneByte for one byte from the newest.
    template <bool Checked>
    [[gnu::always_inline]] unsigned RepIndex(Rc& rc, uint64_t pos) {
        const unsigned st = m_.state;
        if (!Get<Checked>(rc, m_.is_rep0[st]))
            return Get<Checked>(rc, m_.is_rep0_long[st * 4 + (pos & 3)]) ? 0 : kOneByte;
        if (!Get<Checked>(rc, m_.is_rep1[st])) return 1;
        return Get<Checked>(rc, m_.is_rep2[st]) ? 3 : 2;
    }

    template <bool Checked>
    [[gnu::always_inline]] uint8_t Literal(Rc& rc, uint8_t prev, uint8_t against) {
        const unsigned ctx = Model::LiteralContext(prev);
        Prob* const plain = &m_.literal[ctx << 8];
        unsigned node = 1;
        if (m_.AfterMatch()) {
            Prob* const matched = &m_.matched_literal[ctx << 9];
            unsigned i = 8;
            while (i != 0) {
                --i;
                const unsigned mbit = (against >> i) & 1;
                const unsigned bit =
                    Get<Checked, kLiteralFinalShift>(rc, matched[(mbit << 8) + node]);
                node = node * 2 + bit;
                if (bit != mbit) break;
            }
        }
        // Both children's probabilities are fetched before a bit is known, so the next step
        // waits on a select instead of a load: x-ray restores about a fifth faster.
        if (node < 128) {
            uint32_t p = plain[node].v;
            do {
                const uint32_t left = plain[2 * node].v, right = plain[2 * node + 1].v;
                const uint32_t zeros = rc.DecodeZeroMask<Checked, kProbBits>(p & kProbMask);
                plain[node].v = AdaptedByMask<kLiteralFinalShift>(p, zeros);
                node = node * 2 + 1 + zeros;
                p = right ^ ((right ^ left) & zeros);
            } while (node < 128);
        }
        while (node < 256) node = node * 2 + Get<Checked, kLiteralFinalShift>(rc, plain[node]);
        m_.Push(kLiteral);
        return uint8_t(node);
    }

    // The distance of a match of the given length; it may be anything, the caller checks it.
    template <bool Checked>
    [[gnu::always_inline]] uint64_t Distance(Rc& rc, uint32_t length) {
        const unsigned ls = std::min<uint32_t>(length - kMinRep, kLengthStates - 1);
        const unsigned slot = Tree<Checked>(rc, &m_.slot[ls << kSlotBits], kSlotBits);
        uint64_t d = slot;
        if (slot >= 4) {
            const unsigned extra = slot / 2 - 1;
            d = uint64_t(2 | (slot & 1)) << extra;
            if (slot < kFirstPlainSlot) {
                d += ReverseTree<Checked>(rc, &m_.short_extra[slot * 32], extra);
            } else {
                d += uint64_t(rc.DecodeDirect<Checked>(extra - kAlignBits)) << kAlignBits;
                d += ReverseTree<Checked>(rc, m_.align.data(), kAlignBits);
            }
        }
        m_.Push(kMatch);
        return d + 1;
    }

    template <bool Checked, unsigned Final = kFinalShift>
    [[gnu::always_inline]] unsigned Get(Rc& rc, Prob& p) {
        const uint32_t zeros = rc.DecodeZeroMask<Checked, kProbBits>(p.v & kProbMask);
        p.v = AdaptedByMask<Final>(p.v, zeros);
        return zeros + 1;
    }
    // Both children's probabilities are fetched before a bit is known, as in Literal (mr
    // restores 2 % faster).
    template <bool Checked>
    [[gnu::always_inline]] unsigned Tree(Rc& rc, Prob* probs, unsigned nbits) {
        unsigned node = 1;
        uint32_t p = probs[1].v;
        for (unsigned i = 1; i < nbits; ++i) {
            const uint32_t left = probs[2 * node].v, right = probs[2 * node + 1].v;
            const uint32_t zeros = rc.template DecodeZeroMask<Checked, kProbBits>(p & kProbMask);
            probs[node].v = AdaptedByMask<kFinalShift>(p, zeros);
            node = node * 2 + 1 + zeros;
            p = right ^ ((right ^ left) & zeros);
        }
        const uint32_t zeros = rc.template DecodeZeroMask<Checked, kProbBits>(p & kProbMask);
        probs[node].v = AdaptedByMask<kFinalShift>(p, zeros);
        node = node * 2 + 1 + zeros;
        return node - (1u << nbits);
    }
    template <bool Checked>
    [[gnu::always_inline]] uint32_t ReverseTree(Rc& rc, Prob* probs, unsigned nbits) {
        unsigned node = 1;
        uint32_t v = 0;
        for (unsigned i = 0; i < nbits; ++i) {
            const unsigned bit = Get<Checked>(rc, probs[node]);
            node = node * 2 + bit;
            v |= bit << i;
        }
        return v;
    }
    template <bool Checked>
    [[gnu::always_inline]] uint32_t Length(Rc& rc, LengthModel& lm, uint64_t pos) {
        const unsigned at = unsigned(pos & length_position_mask_) * 8;
        if (!Get<Checked>(rc, lm.choice)) return kMinRep + Tree<Checked>(rc, lm.low.data() + at, 3);
        if (!Get<Checked>(rc, lm.choice2))
            return kMinRep + 8 + Tree<Checked>(rc, lm.mid.data() + at, 3);
        return kMinRep + 16 + Tree<Checked>(rc, lm.high.data(), 8);
    }

    Model m_;
    uint32_t min_match_;
    unsigned length_position_mask_;
};

Status DecodeTokens(RangeDecoder& rd, ByteReader& in, ByteWriter& out, uint64_t size,
                    uint32_t min_match, unsigned length_positions) {
    LzHistory hist(out, size, kWindow, kMaxMatch);
    Decoder dec(min_match, length_positions);
    uint8_t* pos = hist.Begin();
    uint64_t produced = 0;
    {
        Decoder::Rc rc(rd);
        while (produced < size) {
            pos = hist.Room(pos);
            const uint64_t left = size - produced;
            uint32_t n;
            if (rc.Ahead(kTokenBytes)) [[likely]] {
                n = dec.Token<false>(rc, pos, produced, left);
            } else {
                n = dec.Token<true>(rc, pos, produced, left);
                // Only checked reads can go past the reader's end.
                if (n != 0 && in.Overrun()) return Status::kTruncated;
            }
            if (n == 0) return Status::kCorrupt;
            pos += n;
            produced += n;
        }
    }
    hist.Finish(pos);
    const Status s = rd.Finish();
    return s != Status::kOk ? s : out.status();
}

// flagged: the stream starts with the filter flag.
Status DecodeStream(ByteReader& in, ByteWriter& out, uint64_t size, uint32_t min_match,
                    unsigned length_positions, bool flagged) {
    if (size == 0) return Status::kOk;
    RangeDecoder rd(in);
    if (!flagged || rd.DecodeBitAtBranchless<kProbBits>(kFlagZero) == 0)
        return DecodeTokens(rd, in, out, size, min_match, length_positions);
    // Small pieces between the history and the filter keep the restore's memory as it was.
    X86UnfilterSink unfilter(out);
    ByteWriter filtered(unfilter, size_t{1} << 14);
    const Status s = DecodeTokens(rd, in, filtered, size, min_match, length_positions);
    if (s != Status::kOk) return s;
    const Status flushed = filtered.Flush();
    return flushed != Status::kOk ? flushed : unfilter.Finish();
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    return DecodeStream(in, out, size, kMinNearMatch, kLengthPositions, size > kLargestUnflagged);
}

// Version 3: new distances from 4 bytes; version 4: version 5's tokens without the flag.
Status DecodeOlder(ByteReader& in, ByteWriter& out, uint64_t size, uint8_t version) {
    if (version == 3) return DecodeStream(in, out, size, kMinMatch, 1, false);
    return DecodeStream(in, out, size, kMinNearMatch, kLengthPositions, false);
}

}  // namespace

const Codec kLzariCodec{"LZAri", kMagic,        kVersion,       Encode,
                        Decode,  kMaxExpansion, kOldestVersion, DecodeOlder};

}  // namespace pb::codec
