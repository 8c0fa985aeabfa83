// The range coder shared by the arithmetic coders: frequency-coded symbols and adaptive bits.
//
// A 32-bit range with a 64-bit low and carry propagation through a cached byte and a count of
// pending 0xFF bytes, so no carry is ever lost and the encoder emits whole bytes. Frequencies
// total a power of two up to kMaxTotal; binary probabilities have up to 16 bits of precision. The
// decoder reads exactly as many bytes as the encoder wrote, so any phantom byte means a truncated
// archive.
#pragma once

#include <cstdint>

#include "byte_io.h"

namespace pb::codec {

// The decoder's step at a bit whose zero takes [0, bound) of the range: code and range become
// the zero's or the one's part, and the result is all ones for a zero, 0 for a one. On x86-64 by
// a compare and two conditional moves, which the compiler does not choose on its own (it
// branches, and the bits are unpredictable); masks instead cost about 5 % on random letters.
[[gnu::always_inline]] inline uint32_t SplitAt(uint32_t bound, uint32_t& code, uint32_t& range) {
    uint32_t zeros;
#if defined(__x86_64__)
    uint32_t one_range = range - bound, one_code = code - bound;
    asm("cmpl %[bound], %[code]\n\t"
        "sbbl %[zeros], %[zeros]\n\t"
        "cmovbl %[bound], %[one_range]\n\t"
        "cmovbl %[code], %[one_code]"
        : [zeros] "=&r"(zeros), [one_range] "+r"(one_range), [one_code] "+r"(one_code)
        : [bound] "r"(bound), [code] "r"(code)
        : "cc");
    range = one_range;
    code = one_code;
#else
    zeros = 0u - uint32_t(code < bound);
    code = code - bound + (bound & zeros);
    range = range - bound + ((2 * bound - range) & zeros);
#endif
    return zeros;
}

// One direct bit: halves the range and takes the bit as the half the code lies in, without a
// branch (direct bits are as good as random).
[[gnu::always_inline]] inline uint32_t DirectBit(uint32_t& code, uint32_t& range) {
    range >>= 1;
    const uint32_t bit = code >= range ? 1 : 0;
    code -= range & (0u - bit);
    return bit;
}

class RangeEncoder {
  public:
    static constexpr uint32_t kTop = uint32_t(1) << 24;
    static constexpr uint32_t kMaxTotal = uint32_t(1) << 16;

    explicit RangeEncoder(ByteWriter& out) : out_(out) {}

    // Codes the symbol occupying [start, start + size) of 1 << total_bits (size > 0,
    // 1 << total_bits <= kMaxTotal).
    void EncodeShift(uint32_t start, uint32_t size, unsigned total_bits) {
        range_ >>= total_bits;
        low_ += uint64_t(start) * range_;
        range_ *= size;
        Normalize();
    }
    // Codes one bit whose zero has the probability p0 / 2^ProbBits (0 < p0 < 2^ProbBits,
    // ProbBits <= 16), selected by masks instead of a branch; the model updates p0 itself.
    // 16 bits let a model state near-certain bits cheaply.
    template <unsigned ProbBits>
    void EncodeBitAtBranchless(uint32_t p0, unsigned bit) {
        static_assert(ProbBits <= 16);
        const uint32_t bound = (range_ >> ProbBits) * p0;
        const uint32_t ones = 0u - uint32_t(bit != 0);
        low_ += bound & ones;
        range_ = (bound & ~ones) | ((range_ - bound) & ones);
        Normalize();
    }
    // Codes the low nbits of value with equal probability, most significant first.
    void EncodeDirect(uint32_t value, unsigned nbits) {
        while (nbits-- != 0) {
            range_ >>= 1;
            if ((value >> nbits) & 1) low_ += range_;
            Normalize();
        }
    }
    // Writes the four bytes of low, which lies in the final interval, and every byte still held
    // back for a carry. The decoder then reads exactly the bytes written.
    void Finish() {
        for (int i = 0; i < 4; ++i) ShiftLow();
        if (have_cache_) out_.Put(cache_);
        for (; pending_ff_ != 0; --pending_ff_) out_.Put(0xFF);
        have_cache_ = false;
    }

  private:
    void Normalize() {
        while (range_ < kTop) {
            range_ <<= 8;
            ShiftLow();
        }
    }
    void ShiftLow() {
        // A byte can be written once no later carry can reach it: either low's top byte is below
        // 0xFF, or a carry has just happened and resolves every pending byte.
        if (uint32_t(low_) < 0xFF000000u || (low_ >> 32) != 0) {
            const uint8_t carry = uint8_t(low_ >> 32);
            if (have_cache_) out_.Put(uint8_t(cache_ + carry));
            for (; pending_ff_ != 0; --pending_ff_) out_.Put(uint8_t(0xFF + carry));
            cache_ = uint8_t(low_ >> 24);
            have_cache_ = true;
        } else {
            ++pending_ff_;
        }
        low_ = (low_ & 0x00FFFFFFu) << 8;
    }

    ByteWriter& out_;
    uint64_t low_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    uint8_t cache_ = 0;
    bool have_cache_ = false;
    uint64_t pending_ff_ = 0;
};

class RangeDecoder {
  public:
    static constexpr uint32_t kTop = RangeEncoder::kTop;

    explicit RangeDecoder(ByteReader& in) : in_(in) {
        for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | in_.Get();
    }

    // The position of the next symbol within 1 << total_bits; follow with Decode(start, size).
    // A value that no symbol can have marks the stream corrupt and is clamped.
    uint32_t GetFreqShift(unsigned total_bits) {
        range_ >>= total_bits;
        uint32_t v = code_ / range_;
        if (v >> total_bits) {
            corrupt_ = true;
            v = (uint32_t(1) << total_bits) - 1;
        }
        return v;
    }
    // Removes the symbol [start, start + size) found after GetFreqShift.
    void Decode(uint32_t start, uint32_t size) {
        code_ -= start * range_;
        range_ *= size;
        Normalize();
    }
    // The bit coded by EncodeBitAtBranchless<ProbBits> with the same p0, without a branch.
    template <unsigned ProbBits>
    unsigned DecodeBitAtBranchless(uint32_t p0) {
        static_assert(ProbBits <= 16);
        const uint32_t bound = (range_ >> ProbBits) * p0;
        const unsigned bit = code_ >= bound ? 1 : 0;
        const uint32_t ones = 0u - bit;
        code_ -= bound & ones;
        range_ = (bound & ~ones) | ((range_ - bound) & ones);
        Normalize();
        return bit;
    }
    uint32_t DecodeDirect(unsigned nbits) {
        uint32_t v = 0;
        while (nbits-- != 0) {
            v = (v << 1) | DirectBit(code_, range_);
            Normalize();
        }
        return v;
    }
    // The decoder's code, range and input position copied into a local object for a hot loop,
    // where the compiler can keep them in registers: as members of an object that also holds a
    // model they are loaded and stored on every bit, and a call to refill the reader inside a
    // loop makes the values live across it spill. They go back when the scope ends; the decoder
    // itself must not be used while one is alive. Decodes exactly as the decoder's own calls do.
    // Checked reads test for the end of the reader's buffer; unchecked ones do not, and may only
    // follow Ahead(n) for a stretch that reads at most n bytes. (It saves 9 % of the time of a
    // restore that is nearly all literals.)
    class Local {
        struct Span {
            const uint8_t* cur;
            const uint8_t* end;
        };

      public:
        explicit Local(RangeDecoder& d) : d_(d), code_(d.code_), range_(d.range_) {
            const Span s = Refilled(d.in_, d.in_.Data());
            cur_ = s.cur;
            end_ = s.end;
        }
        Local(const Local&) = delete;
        Local& operator=(const Local&) = delete;
        ~Local() {
            d_.code_ = code_;
            d_.range_ = range_;
            Sync();
        }

        // True when n bytes can be read unchecked; refills the reader's buffer once it is used up.
        bool Ahead(size_t n) {
            if (size_t(end_ - cur_) >= n) return true;
            if (cur_ == end_) Refill();
            return size_t(end_ - cur_) >= n;
        }

        // As RangeDecoder::DecodeBitAtBranchless.
        template <bool Checked, unsigned ProbBits>
        [[gnu::always_inline]] unsigned DecodeBitAtBranchless(uint32_t p0) {
            return DecodeZeroMask<Checked, ProbBits>(p0) + 1;
        }
        // The same bit as a mask: all ones for a zero bit, 0 for a one bit. A mask made straight
        // from the comparison is a step shorter than one made from the bit, and the next bit's
        // steps wait on it.
        template <bool Checked, unsigned ProbBits>
        [[gnu::always_inline]] uint32_t DecodeZeroMask(uint32_t p0) {
            static_assert(ProbBits <= 16);
            const uint32_t zeros = SplitAt((range_ >> ProbBits) * p0, code_, range_);
            Normalize<Checked>();
            return zeros;
        }
        // As RangeDecoder::DecodeDirect.
        template <bool Checked>
        [[gnu::always_inline]] uint32_t DecodeDirect(unsigned nbits) {
            uint32_t v = 0;
            while (nbits-- != 0) {
                v = (v << 1) | DirectBit(code_, range_);
                Normalize<Checked>();
            }
            return v;
        }

      private:
        template <bool Checked>
        [[gnu::always_inline]] void Normalize() {
            while (range_ < kTop) {
                uint8_t b;
                if constexpr (Checked) {
                    if (cur_ == end_) Refill();
                    // Past the end the reader gives 0 and counts a phantom byte.
                    b = cur_ != end_ ? *cur_++ : d_.in_.Get();
                } else {
                    b = *cur_++;
                }
                code_ = (code_ << 8) | b;
                range_ <<= 8;
            }
        }
        void Sync() { d_.in_.Skip(size_t(cur_ - d_.in_.Data())); }
        void Refill() {
            const Span s = Refilled(d_.in_, cur_);
            cur_ = s.cur;
            end_ = s.end;
        }
        // The reader's bytes at hand once those up to cur are used, refilled when there are none.
        // Static, and the span returned by value, so that the local object's address never
        // leaves the loop and its members can stay in registers.
        [[gnu::noinline]] static Span Refilled(ByteReader& in, const uint8_t* cur) {
            in.Skip(size_t(cur - in.Data()));
            const size_t n = in.Available();
            return {in.Data(), in.Data() + n};
        }

        RangeDecoder& d_;
        uint32_t code_;
        uint32_t range_;
        const uint8_t* cur_;
        const uint8_t* end_;
    };

    // True when the stream held a code that no encoder produces.
    bool Corrupt() const { return corrupt_; }
    // Ends the stream: by now every byte the encoder wrote has been read.
    Status Finish() const {
        if (in_.Overrun()) return Status::kTruncated;
        return corrupt_ ? Status::kCorrupt : Status::kOk;
    }

  private:
    void Normalize() {
        while (range_ < kTop) {
            code_ = (code_ << 8) | in_.Get();
            range_ <<= 8;
        }
    }

    ByteReader& in_;
    uint32_t code_ = 0;
    uint32_t range_ = 0xFFFFFFFFu;
    bool corrupt_ = false;
};

}  // namespace pb::codec
