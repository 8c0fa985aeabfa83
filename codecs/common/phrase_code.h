// Phase-in codes for the phrase numbers of the phrase-dictionary coders (LZ78 and LZW), and the
// alphabet they are coded in, which both sides of a coder grow and reset in step.
//
// Phase-in codes: a number below m takes floor(log2 m) bits or one bit more, so a dictionary of
// m phrases never spends bits on numbers that do not exist yet, and every bit pattern the
// decoder can read names an existing phrase.
#pragma once

#include <bit>
#include <cstdint>

namespace pb::codec {

// Both formats open with one byte that gives the code limit as a power of two. Decoders take any
// limit from 2^kMinLimitBits to 2^kMaxLimitBits. The encoders write 2^kEncoderLimitBits, whose
// trie (512 KB) stays in the core's cache, where the larger limits' tries make compressing 30-80%
// slower for archives 4-8% smaller (doc/developers/measurements.md).
inline constexpr unsigned kMinLimitBits = 9;
inline constexpr unsigned kMaxLimitBits = 20;
inline constexpr unsigned kEncoderLimitBits = 16;

// The most bytes one stream byte of either format restores: a phrase is under 2^kMaxLimitBits
// bytes while its code has kMaxLimitBits - 1 bits at least, or at most 2^kMaxLimitBits + 1 bytes
// with kMaxLimitBits bits or more; the first gives more.
inline constexpr uint32_t kPhraseMaxExpansion = [] {
    constexpr uint64_t kLimit = uint64_t{1} << kMaxLimitBits;
    const uint64_t shorter = (8 * kLimit + kMaxLimitBits - 2) / (kMaxLimitBits - 1);
    const uint64_t longer = (8 * (kLimit + 1) + kMaxLimitBits - 1) / kMaxLimitBits;
    return uint32_t(shorter > longer ? shorter : longer);
}();
static_assert(kPhraseMaxExpansion == 441506);

// Code lengths for numbers below m (m >= 1): values below `shorter` take `bits` bits, the rest
// bits + 1.
struct PhaseIn {
    unsigned bits;
    uint32_t shorter;
    explicit PhaseIn(uint32_t m)
        : bits(unsigned(std::bit_width(m) - 1)), shorter((uint32_t{2} << bits) - m) {}
};

// The alphabet of a dictionary's next code: `first` values after a reset, one more with every
// code until it holds limit + 1 (the top value is then the reset command).
class PhraseAlphabet {
  public:
    PhraseAlphabet(uint32_t first, uint32_t limit)
        : first_(first), limit_(limit), size_(first), code_(first) {}

    const PhaseIn& code() const { return code_; }
    uint32_t size() const { return size_; }
    // After every code. One more value takes one short code away, or at a power of two
    // starts the next width, where every code is short again.
    void Grow() {
        if (size_ > limit_) return;
        ++size_;
        if (--code_.shorter == 0) code_.shorter = uint32_t{1} << ++code_.bits;
    }
    // After a reset command.
    void Reset() {
        size_ = first_;
        code_ = PhaseIn(size_);
    }

  private:
    uint32_t first_;
    uint32_t limit_;
    uint32_t size_;
    PhaseIn code_;
};

}  // namespace pb::codec
