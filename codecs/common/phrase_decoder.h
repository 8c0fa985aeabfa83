// The decoder half of the phrase-dictionary coders (LZ78 and LZW): phase-in codes to read and
// the output history phrases are copied from.
//
// The decoder keeps the bytes it restored recently and remembers, for every phrase, where it was
// last written. A phrase still inside that history is copied from there sixteen bytes at a time;
// only a phrase that has aged out of it is rebuilt back to front through its prefix links. That
// keeps restoring close to memory speed while memory stays bounded by the history size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bit_io.h"
#include "byte_io.h"
#include "phrase_code.h"

namespace pb::codec {

// Restored bytes a decoder keeps for copying phrases.
inline constexpr size_t kPhraseHistoryBytes = size_t{1} << 22;

// Reads the code limit byte: truncated, corrupt when out of range, or ok with the limit.
inline Status GetCodeLimit(ByteReader& in, uint32_t& limit) {
    const unsigned bits = in.Get();
    if (in.Overrun()) return Status::kTruncated;
    if (bits < kMinLimitBits || bits > kMaxLimitBits) return Status::kCorrupt;
    limit = uint32_t{1} << bits;
    return Status::kOk;
}

// Reads a number below m; the reader must hold at least bits + 1 bits (Refill first).
inline uint32_t GetPhaseIn(BitReader& r, const PhaseIn& c) {
    const uint32_t x = uint32_t(r.Peek(c.bits + 1));
    const uint32_t low = x & ((uint32_t{1} << c.bits) - 1);
    if (low < c.shorter) {
        r.Consume(c.bits);
        return low;
    }
    r.Consume(c.bits + 1);
    return ((low << 1) | (x >> c.bits)) - c.shorter;
}

// The decoder's output: a buffer that keeps up to `window` bytes behind the write position and
// hands them to the writer as it slides.
class PhraseHistory {
  public:
    static constexpr size_t kSlack = 16;  // room for the wide copies to run past a phrase's end

    // window: bytes kept for copying; longest: the longest phrase that will ever be reserved.
    PhraseHistory(ByteWriter& out, size_t window, size_t longest)
        : out_(out), window_(window), buf_(2 * window + longest + kSlack) {
        pos_ = buf_.data();
        flushed_ = pos_;
    }
    PhraseHistory(const PhraseHistory&) = delete;
    PhraseHistory& operator=(const PhraseHistory&) = delete;

    // Absolute output position of the next byte.
    uint64_t Position() const { return base_ + uint64_t(pos_ - buf_.data()); }
    // Room for n bytes (n <= longest) plus the slack; may slide the history, so look up copy
    // sources only after reserving.
    uint8_t* Reserve(size_t n) {
        if (n + kSlack > size_t(buf_.data() + buf_.size() - pos_)) Slide();
        return pos_;
    }
    void Commit(size_t n) { pos_ += n; }
    // How many bytes may be written at the write position and committed before the next Reserve
    // (the slack after them stays free).
    size_t Room() const { return size_t(buf_.data() + buf_.size() - pos_) - kSlack; }
    // Where an earlier absolute position is held, or null once it has left the history.
    const uint8_t* Find(uint64_t at) const {
        return at >= base_ ? buf_.data() + (at - base_) : nullptr;
    }
    // Copies n bytes from src, which ends at or before dst, in 16-byte steps. Bytes past n up
    // to the next step land in the slack. A step may read bytes of dst when the source lies
    // fewer than 16 bytes back, so each step loads before it stores.
    static void Copy(uint8_t* dst, const uint8_t* src, size_t n) {
        for (size_t i = 0; i < n; i += 16) {
            uint8_t step[16];
            std::memcpy(step, src + i, 16);
            std::memcpy(dst + i, step, 16);
        }
    }
    // Hands everything restored so far to the writer.
    void Flush() {
        out_.Write(flushed_, size_t(pos_ - flushed_));
        flushed_ = pos_;
    }

  private:
    void Slide() {
        Flush();
        const size_t used = size_t(pos_ - buf_.data());
        const size_t keep = std::min(used, window_);
        std::memmove(buf_.data(), pos_ - keep, keep);
        base_ += used - keep;
        pos_ = buf_.data() + keep;
        flushed_ = pos_;
    }

    ByteWriter& out_;
    size_t window_;
    ByteBuffer buf_;  // uninitialised: only what is restored is ever read back
    uint8_t* pos_;
    const uint8_t* flushed_;
    uint64_t base_ = 0;
};

// The decoder's dictionary: each phrase's prefix and last byte, its length and where it was last
// restored. Phrases below `roots` are where the prefix links end: LZW's 256 one-byte phrases
// (phrase c is the byte c) or LZ78's empty phrase 0. New phrases get the numbers from `roots` up
// to the limit; a reset starts over there.
class PhraseDictionary {
  public:
    static constexpr uint32_t kReset = UINT32_MAX;

    PhraseDictionary(uint32_t entries, uint32_t roots, uint32_t limit)
        : roots_(roots),
          limit_(limit),
          next_(roots),
          alphabet_(roots, limit),
          link_(entries),
          length_(entries),
          where_(entries) {
        for (uint32_t c = 0; c < roots; ++c) {
            link_[c] = c;
            length_[c] = roots > 1 ? 1 : 0;
        }
    }

    // The next code, or kReset for the reset command, which it carries out. Check the reader's
    // Overrun() before using either.
    uint32_t ReadCode(BitReader& bits) {
        bits.Refill();
        return TakeCode(GetPhaseIn(bits, alphabet_.code()));
    }
    // The same for a code the caller read itself, below alphabet().size().
    uint32_t TakeCode(uint32_t c) {
        if (c == limit_) {
            next_ = roots_;
            alphabet_.Reset();
            return kReset;
        }
        alphabet_.Grow();
        return c;
    }
    // The alphabet of the next code.
    const PhraseAlphabet& alphabet() const { return alphabet_; }
    // True for a phrase defined since the last reset.
    bool Known(uint32_t c) const { return c < next_; }
    uint32_t Length(uint32_t c) const { return length_[c]; }
    // Defines the next phrase, if there is room: phrase prefix and then byte last, n bytes long,
    // restored at `at`.
    void Define(uint32_t prefix, uint8_t last, uint32_t n, uint64_t at) {
        if (next_ >= limit_) return;
        link_[next_] = prefix << 8 | last;
        length_[next_] = n;
        where_[next_] = at;
        ++next_;
    }
    // Phrase c has just been restored again at `at`.
    void Seen(uint32_t c, uint64_t at) { where_[c] = at; }

    // Writes the n bytes of phrase c at dst: copied from the history while it still holds them,
    // else rebuilt back to front through the prefix links.
    void Restore(const PhraseHistory& history, uint8_t* dst, uint32_t c, uint32_t n) const {
        if (c < roots_) {
            if (n != 0) dst[0] = uint8_t(c);
            return;
        }
        if (const uint8_t* src = history.Find(where_[c]); src != nullptr) {
            PhraseHistory::Copy(dst, src, n);
            return;
        }
        while (c >= roots_) {
            const uint32_t e = link_[c];
            dst[--n] = uint8_t(e);
            c = e >> 8;
        }
        if (n != 0) dst[0] = uint8_t(c);
    }

  private:
    uint32_t roots_;
    uint32_t limit_;
    uint32_t next_;
    PhraseAlphabet alphabet_;
    std::vector<uint32_t> link_;  // prefix << 8 | last byte
    std::vector<uint32_t> length_;
    std::vector<uint64_t> where_;
};

}  // namespace pb::codec
