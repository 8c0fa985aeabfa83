// The Burrows–Wheeler transform of one block and its inverse.
//
// The block T[0..n-1] is sorted as the suffixes of T$, where $ is a sentinel smaller than every
// byte. Row r of the sorted matrix is the r-th smallest suffix; row 0 is "$" alone. The last
// column L holds, for each row, the byte before its suffix, and $ in the row of the whole block.
// That row (the primary index, 1..n) is kept, and L is stored without its $: n bytes.
//
// Decoding one long chain of the LF mapping waits on a cache miss per byte, so the block is also
// cut into up to kBwtChains equal segments, and the row of each segment's first suffix is kept
// with the block: the inverse then walks all segments at once, its loads overlap, and where the
// chains must meet gives a check of the rows for free.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec_status.h"

namespace pb::codec {

inline constexpr size_t kBwtChains = 8;
// Rows and bytes are packed into one 32-bit word in the inverse, so a block has at most 2^23.
inline constexpr size_t kBwtMaxBlock = size_t{1} << 23;

// Segments of a block of n bytes (1 <= n): each ceil(n / kBwtChains) long, the last shorter.
struct BwtSegments {
    size_t length;  // of every segment but the last
    size_t count;   // 1..kBwtChains
};
BwtSegments SegmentsOf(size_t n);

// Start rows of a block's segments; starts[0] is the primary index.
using BwtStarts = std::array<uint32_t, kBwtChains>;

// Working memory of the forward transform for blocks of up to capacity bytes (4 bytes a byte).
class BwtForward {
  public:
    explicit BwtForward(size_t capacity);
    // Transforms block[0..n-1] (n <= capacity, n >= 1) into out[0..n-1]; fills starts.
    // out_of_memory when the suffix sorter fails.
    Status Transform(const uint8_t* block, size_t n, uint8_t* out, BwtStarts& starts);

  private:
    size_t capacity_;
    std::unique_ptr<int32_t[]> suffixes_;
};

// Working memory of the inverse for blocks of up to capacity bytes (4 bytes a byte).
class BwtInverse {
  public:
    explicit BwtInverse(size_t capacity);
    // Restores block[0..n-1] from its last column and start rows. corrupt when a row is out of
    // range or the segments do not meet as a real transform's do; never reads out of bounds,
    // whatever the input.
    Status Restore(const uint8_t* last, size_t n, const BwtStarts& starts, uint8_t* block);

  private:
    size_t capacity_;
    std::unique_ptr<uint32_t[]> links_;
};

}  // namespace pb::codec
