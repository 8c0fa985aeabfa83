// Streaming checksum of an archive's original bytes (64-bit XXH3).
//
// XXH3 runs at memory speed, tens of times faster than a table-driven CRC-32, so hashing costs
// the fastest codecs (RLE, BWT inverse) next to nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace pb::codec {

class Checksum {
  public:
    Checksum();
    ~Checksum();
    Checksum(const Checksum&) = delete;
    Checksum& operator=(const Checksum&) = delete;

    void Update(const uint8_t* data, size_t n);
    uint64_t Digest() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The checksum of one buffer.
uint64_t ChecksumOf(const uint8_t* data, size_t n);

}  // namespace pb::codec
