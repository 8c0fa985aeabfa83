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
// chains must meet gives a check of the rows for free. On 8 MiB blocks of text 32 chains restore
// twice as fast as 8; segments stay at least kBwtMinSegment long, so a small block, which fits a
// cache anyway, carries few rows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec_status.h"

namespace pb::codec {

inline constexpr size_t kBwtChains = 32;
inline constexpr size_t kBwtMinSegment = 256;
// Rows and bytes are packed into one 32-bit word in the inverse, so a block has at most 2^23.
inline constexpr size_t kBwtMaxBlock = size_t{1} << 23;
// From this block size on the inverse walks its chains in two halves on two threads.
inline constexpr size_t kBwtWalkSplitFrom = size_t{1} << 20;

// Segments of a block of n bytes (1 <= n): each max(ceil(n / kBwtChains), kBwtMinSegment) long
// (at most n), the last shorter.
struct BwtSegments {
    size_t length;  // of every segment but the last
    size_t count;   // 1..kBwtChains
};
BwtSegments SegmentsOf(size_t n);

// Start rows of a block's segments; starts[0] is the primary index.
using BwtStarts = std::array<uint32_t, kBwtChains>;

// From this block size on the forward transform sorts the block's two halves on two threads and
// merges them (below).
inline constexpr size_t kBwtSortSplitFrom = size_t{1} << 20;

// How the forward transform sorts: `best` in halves where the block is large enough (on three
// threads more), `whole` in one sort always. Both give the same column and rows.
enum class BwtSort : uint8_t { best, whole };

// Working memory of the forward transform for blocks of up to capacity bytes (4 bytes a byte,
// and 64 KiB more for `best` from kBwtSortSplitFrom on).
//
// A large block is sorted as two halves side by side: the second half's suffixes alone are
// already in their final order; the first half's are sorted over the half and 16 Ki bytes past
// it, and that order is confirmed pair by pair against the whole block, where a repeat runs past
// those bytes. Then both lists are merged by comparing suffixes, in parts on several threads.
// Where the confirmation or the merge would compare more than a few hundred bytes per suffix (long
// repeats), the block is sorted whole instead. ooffice's 6.2 MB take 0.19 s so, 0.30 s whole.
class BwtForward {
  public:
    explicit BwtForward(size_t capacity, BwtSort sort = BwtSort::best);
    // Transforms block[0..n-1] (1 <= n <= capacity) and fills starts; the last column is then at
    // last(), until the next call. out_of_memory when the suffix sorter fails.
    Status Transform(const uint8_t* block, size_t n, BwtStarts& starts);
    const uint8_t* last() const { return last_; }
    // Bytes the last column does not use, 3 a block byte of the capacity, free until the next
    // call.
    uint8_t* spare() { return spare_; }

  private:
    enum class Halves : uint8_t { done, sort_whole, out_of_memory };
    Halves TransformInHalves(const uint8_t* block, size_t n, BwtStarts& starts);

    size_t capacity_;
    bool halves_;
    std::unique_ptr<int32_t[]> suffixes_;
    const uint8_t* last_;
    uint8_t* spare_;
};

// How often each byte value occurs in the last column, in two parts: [0, cut) and [cut, n).
struct BwtColumnCounts {
    size_t cut;
    std::array<std::array<uint32_t, 256>, 2> part;
};

// Working memory of the inverse for blocks of up to capacity bytes (4 bytes a byte).
class BwtInverse {
  public:
    explicit BwtInverse(size_t capacity);
    // Restores a block in place: data[0..n-1] (1 <= n <= capacity) holds its last column and
    // then the block. corrupt when a row is out of range or the segments do not meet as a real
    // transform's do; never reads or writes out of bounds, whatever the input. counts, when
    // given, must be the column's own (as the ranks' decoder counts them, 0 < cut <= n); they
    // save the inverse its own count.
    Status Restore(uint8_t* data, size_t n, const BwtStarts& starts,
                   const BwtColumnCounts* counts = nullptr);
    // The links' memory, 4 bytes a block byte of the capacity, free for the caller's use until
    // Restore writes over it.
    uint8_t* spare() { return reinterpret_cast<uint8_t*>(links_.get()); }

  private:
    size_t capacity_;
    std::unique_ptr<uint32_t[]> links_;
};

}  // namespace pb::codec
