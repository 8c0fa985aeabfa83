// Bit-level writing and reading, least significant bit first: the one bit writer and the one bit
// reader of the codecs.
//
// Writing: BitPacker packs codes into memory that has room for a word store past its position,
// so a code costs an or, a shift and one 8-byte store, with no branch on how full the
// accumulator is. BitWriter puts a packer on chunks reserved from a ByteWriter.
//
// Reading: the reader keeps up to 64 bits in an accumulator and refills 8 bytes at a time when
// that many are at hand. Past the end of its bytes it pads with zero bits that it counts itself,
// so the byte source never sees a phantom byte for look-ahead alone; Overrun() is true only once
// a padding bit has really been consumed. BitReader reads the rest of a ByteReader's stream,
// SpanBitReader one block already in memory (a decoder that needs several bit streams of one
// block at once); the code of the two is the same.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "byte_io.h"
#include "byte_order.h"

namespace pb::codec {

class BitPacker {
  public:
    // Room for 8 bytes must follow every position the packer reaches.
    explicit BitPacker(uint8_t* dst) : pos_(dst) {}

    // Appends the low nbits (0..32) of value and stores the bytes it completes.
    void Put(uint32_t value, unsigned nbits) {
        Add(value, nbits);
        StoreLE64(pos_, acc_);
        const unsigned whole = count_ >> 3;  // count_ <= 39: the shift below stays below 64
        pos_ += whole;
        acc_ >>= whole * 8;
        count_ &= 7;
    }
    // Appends without storing, for a caller that gathers several codes before one Drain; at
    // most 64 bits may be pending.
    void Add(uint32_t value, unsigned nbits) {
        acc_ |= uint64_t(value) << count_;
        count_ += nbits;
    }
    // Stores the whole bytes pending.
    void Drain() {
        StoreLE64(pos_, acc_);
        pos_ += count_ >> 3;
        acc_ = count_ >= 64 ? 0 : acc_ >> (count_ & ~7u);
        count_ &= 7;
    }
    // Stores the last bits, padded with zeros to a whole byte; returns the end of the bytes.
    uint8_t* Finish() {
        Drain();
        if (count_ != 0) ++pos_;
        acc_ = 0;
        count_ = 0;
        return pos_;
    }

    uint8_t* pos() const { return pos_; }
    unsigned pending() const { return count_; }
    // Goes on at dst, keeping the pending bits (fewer than 8 after Put or Drain).
    void MoveTo(uint8_t* dst) { pos_ = dst; }

  private:
    uint8_t* pos_;
    uint64_t acc_ = 0;
    unsigned count_ = 0;
};

class BitWriter {
  public:
    // The writer's buffer must hold at least 16 bytes.
    explicit BitWriter(ByteWriter& out)
        : out_(out), packer_(nullptr), chunk_(std::min(kChunk, out.capacity())) {
        Renew();
    }
    BitWriter(const BitWriter&) = delete;
    BitWriter& operator=(const BitWriter&) = delete;

    // Appends the low nbits (0..32) of value.
    void Put(uint32_t value, unsigned nbits) {
        packer_.Put(value, nbits);
        if (packer_.pos() >= end_) Renew();
    }
    uint64_t BitsWritten() const {
        return (out_.Written() + uint64_t(packer_.pos() - start_)) * 8 + packer_.pending();
    }
    // Writes the pending bits, padded with zeros to a whole byte, and hands everything over.
    void Flush() {
        packer_.Finish();
        Renew();
    }

  private:
    static constexpr size_t kChunk = 4096;
    void Renew() {
        out_.Commit(size_t(packer_.pos() - start_));
        start_ = out_.Reserve(chunk_);
        packer_.MoveTo(start_);
        end_ = start_ + chunk_ - 8;  // every Put may store 8 bytes at its position
    }

    ByteWriter& out_;
    BitPacker packer_;
    const size_t chunk_;
    uint8_t* start_ = nullptr;
    const uint8_t* end_ = nullptr;
};

// The bytes of a BitReader: the rest of a ByteReader's stream. What follows the bit stream is
// the frame's to judge, so none of it counts as left over.
struct StreamBits {
    ByteReader* in;
    size_t Available() { return in->Available(); }
    const uint8_t* Data() const { return in->Data(); }
    void Skip(size_t n) { in->Skip(n); }
    size_t Left() const { return 0; }
};

// The bytes of a SpanBitReader: one block in memory, never touched outside.
struct SpanBits {
    const uint8_t* pos = nullptr;
    const uint8_t* end = nullptr;
    size_t Available() const { return size_t(end - pos); }
    const uint8_t* Data() const { return pos; }
    void Skip(size_t n) { pos += n; }
    size_t Left() const { return size_t(end - pos); }
};

template <typename Bytes>
class BitReaderOver {
  public:
    BitReaderOver() = default;
    explicit BitReaderOver(Bytes bytes) : bytes_(bytes) {}

    // Makes at least 56 bits available to Peek.
    void Refill() {
        if (count_ > 56) return;
        if (bytes_.Available() >= 8) {
            acc_ |= LoadLE64(bytes_.Data()) << count_;
            const unsigned take = (63 - count_) >> 3;
            bytes_.Skip(take);
            count_ += take * 8;
            return;
        }
        while (count_ <= 56) {
            if (bytes_.Available() != 0) {
                acc_ |= uint64_t(*bytes_.Data()) << count_;
                bytes_.Skip(1);
            } else {
                padding_ += 8;
            }
            count_ += 8;
        }
    }
    // True when at least nbits are ready for Peek without a Refill.
    bool Holds(unsigned nbits) const { return count_ >= nbits; }
    // The bytes not yet taken into the accumulator.
    const Bytes& bytes() const { return bytes_; }
    // Refill without the test for a full accumulator, for a caller that refills for every
    // symbol, where that test is a coin toss: with 8 bytes at hand the load is simply made again.
    void RefillAlways() {
        // (Near the end of the bytes the accumulator may hold 64 bits, which Refill leaves.)
        if (count_ < 64 && bytes_.Available() >= 8) [[likely]] {
            acc_ |= LoadLE64(bytes_.Data()) << count_;
            const unsigned take = (63 - count_) >> 3;
            bytes_.Skip(take);
            count_ += take * 8;
            return;
        }
        Refill();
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

    // True once a bit past the end was consumed.
    bool Overrun() const { return padding_ > count_; }

    // Ends the stream: truncated after an overrun; corrupt when a whole byte or more is left
    // over or the padding bits of the last byte are not zero.
    Status Finish() const {
        if (Overrun()) return Status::kTruncated;
        const size_t real = bytes_.Left() * 8 + count_ - padding_;
        if (real >= 8) return Status::kCorrupt;
        if (Peek(unsigned(real)) != 0) return Status::kCorrupt;
        return Status::kOk;
    }

  private:
    Bytes bytes_{};
    uint64_t acc_ = 0;
    unsigned count_ = 0;
    unsigned padding_ = 0;
};

class BitReader : public BitReaderOver<StreamBits> {
  public:
    explicit BitReader(ByteReader& in) : BitReaderOver(StreamBits{&in}) {}
};

class SpanBitReader : public BitReaderOver<SpanBits> {
  public:
    SpanBitReader() = default;
    SpanBitReader(const uint8_t* data, size_t size) : BitReaderOver(SpanBits{data, data + size}) {}
};

}  // namespace pb::codec
