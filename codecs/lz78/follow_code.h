// The code of the byte after each LZ78 phrase: Huffman codes chosen by the byte before it, which
// both sides build again and again from the bytes coded so far, so no table travels.
//
// Why Huffman codes rebuilt now and then, and not an adaptive arithmetic model: a table look-up
// decodes the byte in one step, where the bit-by-bit model of format 2 took eight dependent
// decodes and held restoring to a third of the speed of a 16-bit LZW decoder.
//
// A context's code covers the bytes it has counted and an escape, after which the byte follows
// in the shared code of all contexts together. A byte that has followed a phrase once extends it
// from then on (it is a child), so the bytes after a phrase keep moving to ones not seen there
// before: a context's code is built again after 16, 64 and 256 counts, then every 1024 (32 per
// byte in the code, if more), and its counts are halved at twice that, dropping the bytes that
// have not come back.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "bit_io.h"

namespace pb::codec {

// Code lengths are at most this; the decoder reads codes up to kFollowFastBits long in one
// look-up.
inline constexpr unsigned kFollowMaxBits = 15;
inline constexpr unsigned kFollowFastBits = 9;
// The contexts: the byte before (the phrase's last byte, or for the empty phrase the byte
// restored before it).
inline constexpr uint32_t kFollowContexts = 256;

// Huffman code lengths (1 .. kFollowMaxBits) for n >= 2 weights, all at least 1.
void FollowCodeLengths(const uint32_t* weights, unsigned n, uint8_t* lengths);

// A code of up to 257 symbols (the bytes and the escape, 256), canonical: by length, then value.
struct FollowCode {
    static constexpr unsigned kEscape = 256;
    unsigned size = 0;                    // symbols in the code
    std::array<uint16_t, 257> symbols{};  // in canonical order
    std::array<uint8_t, 257> lengths{};   // of symbols[i]
};

// The counts and the build schedule both sides keep.
class FollowCounts {
  public:
    static constexpr uint32_t kShared = kFollowContexts;  // the code of all contexts together

    FollowCounts();

    // Counts byte b in context ctx. Returns the code to build again now: a context, kShared,
    // or -1.
    //
    // Each context counts down to its next build, and so do all together to the shared code's,
    // and how many bytes a context has counted is found when its build is due: a pair's count is
    // two increments and two decrements (restoring ooffice takes 4 % fewer instructions).
    int64_t Count(uint32_t ctx, uint8_t b) {
        ++shared_[b];
        ++counts_[size_t(ctx) << 8 | b];
        --shared_left_;
        if (--contexts_[ctx].left == 0) return Due(ctx);
        // Below zero when a context's build came first on the count the shared one was due.
        if (shared_left_ <= 0) return DueShared();
        return -1;
    }
    // The code to build now for a context or kShared.
    void Build(uint32_t code, FollowCode& out);

  private:
    int64_t Due(uint32_t ctx);
    int64_t DueShared();

    std::unique_ptr<uint16_t[]> counts_;  // contexts x 256 bytes
    std::array<uint32_t, 256> shared_{};
    struct Context {
        int32_t left;       // counts to the next build
        uint32_t due;       // the total count at it
        uint32_t distinct;  // bytes counted, as of the last build
    };
    std::vector<Context> contexts_;
    int32_t shared_left_;
    uint32_t shared_due_;
};

// The encoder's side: each symbol's code (first bit lowest) and length per context; length 0
// for a byte the context's code leaves to the escape.
class FollowEncoder {
  public:
    FollowEncoder();

    // Writes the code of b in context ctx and counts it.
    void Put(BitWriter& bits, uint32_t ctx, uint8_t b) {
        const Table& t = *use_[ctx];
        if (t.length[b] != 0) [[likely]] {
            bits.Put(t.bits[b], t.length[b]);
        } else {
            const Table& s = *tables_[FollowCounts::kShared];
            bits.Put(t.bits[FollowCode::kEscape] | uint32_t(s.bits[b]) << t.length[256],
                     t.length[256] + s.length[b]);
        }
        if (const int64_t due = counts_.Count(ctx, b); due >= 0) [[unlikely]]
            Build(uint32_t(due));
    }

  private:
    struct Table {
        std::array<uint16_t, 257> bits{};
        std::array<uint8_t, 257> length{};
    };
    void Build(uint32_t code);

    FollowCounts counts_;
    std::vector<std::unique_ptr<Table>> tables_;
    std::vector<const Table*> use_;  // the table each context uses: its own or the shared one
};

// The decoder's side: a look-up of the next kFollowFastBits bits per context, and the canonical
// order for longer codes.
class FollowDecoder {
  public:
    FollowDecoder();

    // The byte in context ctx, counted; the reader must hold 2 * kFollowMaxBits bits (Refill
    // first). false when the bits are no code (an incomplete code's hole).
    template <typename Bits>
    bool Get(Bits& bits, uint32_t ctx, uint8_t& b) {
        const uint32_t e = fast_[ctx][bits.Peek(kFollowFastBits)];
        if (e < kByteEntry) [[unlikely]] {
            if (!GetSlow(bits, ctx, e, b)) return false;
        } else {
            bits.Consume(e >> 9);
            b = uint8_t(e);
        }
        if (const int64_t due = counts_.Count(ctx, b); due >= 0) [[unlikely]]
            Build(uint32_t(due));
        return true;
    }

  private:
    // The look-up of the next kFollowFastBits bits: byte | length << 9 for a byte's code; for the
    // escape 256 | length, and 0 for a longer code, both below kByteEntry, so that one test
    // takes every byte that is not in the look-up off the fast path.
    using Fast = std::array<uint16_t, size_t{1} << kFollowFastBits>;
    static constexpr uint32_t kByteEntry = 1u << 9;
    static uint16_t FastEntry(unsigned symbol, unsigned length) {
        return uint16_t(symbol == FollowCode::kEscape ? symbol | length : symbol | length << 9);
    }
    struct Table {
        FollowCode code;
        std::array<uint16_t, kFollowMaxBits + 2> first;  // first canonical code of each length
        std::array<uint16_t, kFollowMaxBits + 2> start;  // its index in code.symbols
        std::array<uint16_t, kFollowMaxBits + 2> count;  // codes of each length
    };
    // The byte after the look-up's entry e in context ctx said it was not there: a long code, or
    // the escape and then the byte in the shared code.
    template <typename Bits>
    bool GetSlow(Bits& bits, uint32_t ctx, uint32_t e, uint8_t& b) const {
        if (e == 0) {
            // A context without a code of its own has a look-up of zeros: its byte is in the
            // shared code, with no escape before it.
            if (const Table& t = *use_[ctx]; &t != shared_) {
                e = SymbolLong(t, uint32_t(bits.Peek(kFollowMaxBits)));
                if (e == 0) return false;
                bits.Consume(e >> 9);
                if ((e & 0x1FF) != FollowCode::kEscape) {
                    b = uint8_t(e);
                    return true;
                }
            }
        } else {
            bits.Consume(e & 0xFF);
        }
        e = fast_[FollowCounts::kShared][bits.Peek(kFollowFastBits)];  // no escape in there
        if (e == 0) {
            e = SymbolLong(*shared_, uint32_t(bits.Peek(kFollowMaxBits)));
            if (e == 0) return false;
        }
        bits.Consume(e >> 9);
        b = uint8_t(e);
        return true;
    }
    // The entry of a code longer than the look-up (symbol | length << 9) at the start of the
    // next kFollowMaxBits bits, or 0 when they start no code. It takes the bits and not the
    // reader so that the reader stays out of memory in the caller's loop.
    static uint32_t SymbolLong(const Table& t, uint32_t x);
    void Build(uint32_t code);

    FollowCounts counts_;
    // Every context's look-up side by side, so that finding it takes no load on the way from
    // the context to the byte, and the shared code's last (kShared). A context still without a
    // code of its own holds zeros, which send its bytes to the shared code's: the shared code,
    // built again every 4096 bytes, is not copied to the contexts that use it (kennedy.xls
    // restores with 1.5 % fewer instructions).
    std::unique_ptr<Fast[]> fast_;
    std::vector<std::unique_ptr<Table>> tables_;  // made when a context's code is first built
    std::vector<const Table*> use_;
    const Table* shared_;  // tables_[kShared]
};

}  // namespace pb::codec
