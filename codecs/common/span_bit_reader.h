// Bounds-checked bit reading from a block already held in memory, least significant bit first.
//
// A decoder that reads a block's bytes through ByteReader (ReadExact) and then needs several bit
// streams of that block at once reads each one with a SpanBitReader. It follows BitReader's
// rules: past the end of its span it pads with zero bits that it counts, Overrun() turns true
// only once a padding bit has really been consumed, and Finish() checks that the stream ended
// exactly. It never touches a byte outside its span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "codec_status.h"

namespace pb::codec {

class SpanBitReader {
  public:
    SpanBitReader() = default;
    SpanBitReader(const uint8_t* data, size_t size) : pos_(data), end_(data + size) {}

    // Makes at least 56 bits available to Peek.
    void Refill() {
        if (count_ > 56) return;
        if (end_ - pos_ >= 8) {
            uint64_t v;
            std::memcpy(&v, pos_, 8);  // little-endian hosts only
            acc_ |= v << count_;
            const unsigned take = (63 - count_) >> 3;
            pos_ += take;
            count_ += take * 8;
            return;
        }
        while (count_ <= 56) {
            if (pos_ != end_) {
                acc_ |= uint64_t(*pos_++) << count_;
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

    // True once a bit past the end of the span was consumed.
    bool Overrun() const { return padding_ > count_; }

    // Ends the stream: truncated after an overrun; corrupt when a whole byte or more is left
    // over or the padding bits of the last byte are not zero.
    Status Finish() const {
        if (Overrun()) return Status::truncated;
        const size_t real = size_t(end_ - pos_) * 8 + count_ - padding_;
        if (real >= 8) return Status::corrupt;
        if (Peek(unsigned(real)) != 0) return Status::corrupt;
        return Status::ok;
    }

  private:
    const uint8_t* pos_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
    unsigned padding_ = 0;
};

}  // namespace pb::codec
