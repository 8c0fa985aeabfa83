// Bit-level writing and reading, least significant bit first, over the byte streams.
//
// The reader keeps up to 64 bits in an accumulator and refills 8 bytes at a time from the byte
// reader's buffer when it can. Past the end it pads with zero bits that it counts itself, so the
// byte reader never sees a phantom byte for look-ahead alone; Overrun() is true only once a
// padding bit has really been consumed.
#pragma once

#include <cstdint>
#include <cstring>

#include "byte_io.h"

namespace pb::codec {

class BitWriter {
  public:
    explicit BitWriter(ByteWriter& out) : out_(out) {}

    // Appends the low nbits (0..32) of value.
    void Put(uint32_t value, unsigned nbits) {
        acc_ |= uint64_t(value) << count_;
        count_ += nbits;
        if (count_ >= 32) {
            out_.PutU32(uint32_t(acc_));
            acc_ >>= 32;
            count_ -= 32;
        }
    }
    // Writes the pending bits, padded with zeros to a whole byte.
    void Flush() {
        while (count_ > 0) {
            out_.Put(uint8_t(acc_));
            acc_ >>= 8;
            count_ = count_ > 8 ? count_ - 8 : 0;
        }
        acc_ = 0;
    }
    uint64_t BitsWritten() const { return out_.Written() * 8 + count_; }

  private:
    ByteWriter& out_;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
};

class BitReader {
  public:
    explicit BitReader(ByteReader& in) : in_(in) {}

    // Makes at least 56 bits available to Peek.
    void Refill() {
        if (count_ > 56) return;
        if (in_.Available() >= 8) {
            uint64_t v;
            std::memcpy(&v, in_.Data(), 8);  // little-endian hosts only
            acc_ |= v << count_;
            const unsigned take = (63 - count_) >> 3;
            in_.Skip(take);
            count_ += take * 8;
            return;
        }
        while (count_ <= 56) {
            if (in_.Available() != 0) {
                acc_ |= uint64_t(in_.Get()) << count_;
            } else {
                padding_ += 8;
            }
            count_ += 8;
        }
    }
    // The next nbits (<= 56, after Refill) without consuming them.
    uint64_t Peek(unsigned nbits) const { return acc_ & ((uint64_t(1) << nbits) - 1); }
    void Consume(unsigned nbits) {
        acc_ >>= nbits;
        count_ -= nbits;
    }
    // Reads nbits (0..32).
    uint32_t Get(unsigned nbits) {
        if (count_ < nbits) Refill();
        const uint32_t v = uint32_t(Peek(nbits));
        Consume(nbits);
        return v;
    }
    unsigned BitsBuffered() const { return count_; }

    // True once a bit past the end of the stream was consumed.
    bool Overrun() const { return padding_ > count_; }

    // Ends the stream: truncated after an overrun; corrupt when a whole byte or more is left
    // over or the padding bits of the last byte are not zero.
    Status Finish() const {
        if (Overrun()) return Status::truncated;
        const unsigned real = count_ - padding_;
        if (real >= 8) return Status::corrupt;
        if (Peek(real) != 0) return Status::corrupt;
        return Status::ok;
    }

  private:
    ByteReader& in_;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
    unsigned padding_ = 0;
};

}  // namespace pb::codec
