// The encoder half of the phrase-dictionary coders (LZ78 and LZW): phase-in codes to write, the
// (parent, byte) -> child tables, and the policy that resets a full dictionary gone stale.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

#include "bit_io.h"
#include "byte_io.h"
#include "phrase_code.h"

namespace pb::codec {

// Writes the code limit byte of the encoders; returns the limit.
inline uint32_t PutEncoderLimit(ByteWriter& out) {
    out.Put(uint8_t(kEncoderLimitBits));
    return uint32_t{1} << kEncoderLimitBits;
}

// The bits of v < m (value, count); the first `bits` bits read back decide whether one more
// follows.
struct PhaseInBits {
    uint32_t value;
    unsigned count;
};
inline PhaseInBits PhaseInCode(const PhaseIn& c, uint32_t v) {
    const uint32_t t = v + c.shorter;
    const bool longer = v >= c.shorter;
    return {longer ? (t >> 1) | ((t & 1) << c.bits) : v, c.bits + unsigned(longer)};
}

// Writes v as the next code of the alphabet, with the low extra_bits of extra after it in the
// same field, and grows the alphabet.
inline void PutCode(BitWriter& bits, PhraseAlphabet& alphabet, uint32_t v, uint32_t extra = 0,
                    unsigned extra_bits = 0) {
    const PhaseInBits f = PhaseInCode(alphabet.code(), v);
    bits.Put(f.value | extra << f.count, f.count + extra_bits);
    alphabet.Grow();
}

// The encoder's trie: maps (parent phrase, next byte) to the child phrase.
//
// Open addressing with linear probing at a load of at most one half, in 4-byte slots so the
// table stays in cache. The walk down the trie is one dependent lookup per input byte, so the
// table deals in keys rather than phrase numbers: a phrase's key is its number times an odd
// constant (a bijection on numbers below 2^code_bits, so dense runs of young phrase numbers
// spread over the table), and the home slot of (parent, byte) is the parent's key xor-ed with a
// fixed scatter value of the byte. The slot stores the child's key, so from one lookup to the
// next there is only a shift and an xor; the multiply back to a phrase number happens once per
// phrase, when it is written (Code). A slot holds the child's key, the byte and the distance
// from the home slot, from which the (parent, byte) pair follows exactly. A phrase that would
// land farther from home than the slot can say is not stored; the encoder then just never
// extends that phrase, which costs a little compression and nothing else (the decoder defines
// phrases on its own).
class PhraseTable {
  public:
    static constexpr uint32_t kNone = 0;  // the key of phrase 0, which is never a child

    // For children and parents below `codes` (at most 2^16).
    explicit PhraseTable(uint32_t codes)
        : code_bits_(unsigned(std::bit_width(std::max<uint32_t>(codes, 512) - 1))),
          code_mask_((uint32_t{1} << code_bits_) - 1),
          // Close to 2^code_bits / golden ratio, made odd.
          factor_((uint32_t{0x9E37} >> (16 - code_bits_)) | 1),
          max_distance_((uint32_t{1} << (24 - code_bits_)) - 1),
          slots_(size_t{1} << (code_bits_ + 1)),
          mask_(slots_.size() - 1) {
        inverse_ = factor_;  // Newton's iteration doubles the correct low bits each step
        for (int k = 0; k < 4; ++k) inverse_ *= 2 - factor_ * inverse_;
        uint32_t x = 0x9E3779B9u;  // any fixed scatter will do: a small xorshift generator
        for (uint32_t& m : scatter_) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            m = x & uint32_t(slots_.size() - 1);
        }
    }

    uint32_t Key(uint32_t code) const { return (code * factor_) & code_mask_; }
    uint32_t Code(uint32_t key) const { return (key * inverse_) & code_mask_; }

    // The key of the child of (parent key, byte), or kNone; a miss remembers where Insert
    // puts that child.
    uint32_t Find(uint32_t parent, uint8_t byte) {
        const size_t mask = mask_;
        size_t i = parent ^ scatter_[byte];
        uint32_t tag = byte;  // byte | distance << 8
        const uint32_t tag_mask = (uint32_t{1} << (32 - code_bits_)) - 1;
        for (;;) {
            const uint32_t s = slots_[i];
            if (s == 0) break;
            if ((s & tag_mask) == tag) return s >> (32 - code_bits_);
            i = (i + 1) & mask;
            tag += uint32_t{1} << 8;
        }
        free_ = (tag >> 8) <= max_distance_ ? &slots_[i] : nullptr;
        free_tag_ = tag;
        return kNone;
    }
    // Starts loading the home slot of (parent key, byte) into the cache.
    void Prefetch(uint32_t parent, uint8_t byte) const {
        __builtin_prefetch(&slots_[parent ^ scatter_[byte]]);
    }
    // Stores the child (a phrase number) of the (parent, byte) the last Find missed; false when
    // it lands too far from home and is not stored.
    bool Insert(uint32_t child) {
        if (free_ == nullptr) return false;
        *free_ = Key(child) << (32 - code_bits_) | free_tag_;
        return true;
    }
    void Clear() { std::fill(slots_.begin(), slots_.end(), 0); }

  private:
    unsigned code_bits_;
    uint32_t code_mask_;
    uint32_t factor_;
    uint32_t inverse_ = 0;
    uint32_t max_distance_;
    std::vector<uint32_t> slots_;
    size_t mask_;  // slots_.size() - 1, kept apart: the vector's bounds are loaded again after
                   // every store of the coder's output
    std::array<uint32_t, 256> scatter_;  // xor-ed into the parent's key: each byte's home slots
    uint32_t* free_ = nullptr;
    uint32_t free_tag_ = 0;
};

// The encoder's two-byte phrases, looked up directly by their two bytes: the step after a
// phrase's first byte, which every phrase takes, needs no hashing and no probing, and the rows
// of common first bytes stay in cache. It holds whatever the caller stores below 2^16 (the
// PhraseTable keys of the phrases); kNone is 0.
class PairTable {
  public:
    static constexpr uint32_t kNone = 0;

    PairTable() : slots_(size_t{1} << 16) {}
    uint32_t Find(uint32_t first, uint8_t second) const { return slots_[first << 8 | second]; }
    void Insert(uint32_t first, uint8_t second, uint32_t value) {
        slots_[first << 8 | second] = uint16_t(value);
    }
    void Clear() { std::fill(slots_.begin(), slots_.end(), uint16_t{0}); }

  private:
    std::vector<uint16_t> slots_;
};

// The encoder's policy for a full dictionary. A fresh dictionary costs its whole life so far
// (learning included) at an average rate of output bits per input byte; once full, the
// dictionary is frozen, and each later stretch of `gap` input bytes is compared with that
// average. A stretch dearer than `slack` times the average says that a fresh dictionary would
// do better: time to reset. So does a stretch that does not compress at all, whatever the
// average: such a dictionary has nothing left to lose (after random data, say, it would
// otherwise stay frozen through text that a fresh one compresses well).
//
// The defaults, 16 KiB stretches and a reset at 2% over the life average, were measured against
// 4-64 KiB and 0-10%.
class StaleWatch {
  public:
    static constexpr uint64_t kGap = 16384;
    static constexpr double kSlack = 1.02;

    explicit StaleWatch(uint64_t gap = kGap, double slack = kSlack) : gap_(gap), slack_(slack) {}
    // A fresh dictionary starts at these totals of input bytes and output bits.
    void Begin(uint64_t in_bytes, uint64_t out_bits) {
        life_in_ = in_bytes;
        life_bits_ = out_bits;
    }
    // The dictionary has just filled.
    void Filled(uint64_t in_bytes, uint64_t out_bits) {
        stretch_in_ = in_bytes;
        stretch_bits_ = out_bits;
    }
    // Called while the dictionary is full; true when it should be reset now.
    bool Stale(uint64_t in_bytes, uint64_t out_bits) {
        if (in_bytes - stretch_in_ < gap_) return false;
        const double stretch = double(out_bits - stretch_bits_) / double(in_bytes - stretch_in_);
        const double life = double(out_bits - life_bits_) / double(in_bytes - life_in_);
        stretch_in_ = in_bytes;
        stretch_bits_ = out_bits;
        return stretch > life * slack_ || stretch >= kNoGain;
    }

  private:
    static constexpr double kNoGain = 8.0;  // bits per byte: the dictionary no longer pays
    uint64_t gap_;
    double slack_;
    uint64_t life_in_ = 0;
    uint64_t life_bits_ = 0;
    uint64_t stretch_in_ = 0;
    uint64_t stretch_bits_ = 0;
};

}  // namespace pb::codec
