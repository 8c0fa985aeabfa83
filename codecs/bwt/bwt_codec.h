// The Burrows–Wheeler transform and its ranks, block by block: the pre-pass before a compressor.
//
// Block sizes: the coders behind the transform gain all the way to the largest block the format
// takes (8 MiB), order-0 ones most (ooffice 0.5 % smaller in one block than in two). So a file is
// one block up to 8 MiB, and a larger one is cut into as few equal blocks as keep each within
// 8 MiB, two of them sorted side by side. A file of one block is sorted in two halves side by side
// instead (bwt_transform.h), or it would take about bzip2 -9's whole time (the figures are in
// doc/developers/measurements.md).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace pb::codec {

extern const Codec kBwtCodec;

// Stream versions: the sorted column as it is (1, restored still), and its ranks (2, written).
inline constexpr uint8_t kBwtColumnVersion = 1;
inline constexpr uint8_t kBwtRanksVersion = 2;

inline constexpr uint64_t kBwtLargestBlock = uint64_t{1} << 23;
// The most bytes one stream byte restores: a block of 2^23 equal bytes takes 32 x 4 bytes of
// rows, a rule byte, the two parts' 4-byte lengths and their runs of 22 digits each (smaller
// blocks restore fewer per byte).
inline constexpr uint64_t kBwtEqualBlockStream = 32 * 4 + 1 + 2 * 4 + 2 * 22;
inline constexpr uint32_t kBwtMaxExpansion =
    uint32_t((kBwtLargestBlock + kBwtEqualBlockStream - 1) / kBwtEqualBlockStream);
static_assert(kBwtMaxExpansion == 46346);

inline constexpr uint64_t kBwtSplitAbove = kBwtLargestBlock;
// Blocks transformed at once, each sorted on a thread of its own (its ranks then take up to four
// threads for a moment, its inverse two). Peak memory is about 5 bytes per block byte per block
// in flight (the block and its 32-bit suffix array or links; the ranks live in the same memory)
// plus the stream buffers: at most 2 x 40 MiB for 8 MiB blocks, 82.5 MiB measured on nci (a block
// sorted in halves takes 64 KiB more, and the second sort's 256 KiB of buckets).
inline constexpr unsigned kBwtThreads = 2;
// Blocks smaller than this are not worth a thread's start: they run one after another.
inline constexpr size_t kBwtThreadWorthy = size_t{1} << 16;

// The block size the program uses for a file of `size` bytes: the whole file up to
// kBwtSplitAbove, else the size of two or more equal blocks of at most kBwtLargestBlock.
size_t BwtBlockFor(uint64_t size);

// The codec with a chosen block size (1 .. 2^23 bytes), at most `threads` blocks in flight and
// either stream version, for tests and measurements; kBwtCodec uses BwtBlockFor(size),
// kBwtThreads and writes kBwtRanksVersion. The decoder takes the block size from the stream, so
// one decoder restores every block size. unsupported_version for a version of neither kind.
Status BwtEncodeBlocks(ByteReader& in, ByteWriter& out, uint64_t size, size_t block,
                       unsigned threads, uint8_t version = kBwtRanksVersion);
Status BwtDecodeBlocks(ByteReader& in, ByteWriter& out, uint64_t size, unsigned threads,
                       uint8_t version = kBwtRanksVersion);

}  // namespace pb::codec
