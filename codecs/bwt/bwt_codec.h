// The Burrows–Wheeler transform alone, block by block: the pre-pass before a compressor.
//
// Block sizes, measured on nine corpus files (56 MB): the coders behind the transform gain all
// the way to the largest block the format takes (8 MiB), order-0 ones most (static Huffman 55.1%
// of the original after 1 MiB blocks, 52.8% after 2 MiB, 50.0% after 8 MiB; adaptive arithmetic
// 42.9%, 40.8%, 37.2%; LZSS 40.9%, 39.9%, 38.7%). The sort slows as blocks grow (22 MB/s for 8
// MiB of text against 27 for 1 MiB), and one large block on one thread sorts only 1.4 times as
// fast as bzip2 -9 compresses. So a file over 1 MiB is cut into at least two equal blocks,
// sorted side by side, and into as few as keep each within 8 MiB: blocks as big as the file
// allows at the time of sorting half of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace pb::codec {

extern const Codec kBwtCodec;

inline constexpr uint64_t kBwtSplitAbove = uint64_t{1} << 20;
inline constexpr uint64_t kBwtLargestBlock = uint64_t{1} << 23;
// Blocks transformed at once, one thread each. Peak memory is about 5 bytes per block byte per
// thread (the block and its 32-bit suffix array or links) plus the stream buffers: at most
// 2 x 40 MiB for 8 MiB blocks.
inline constexpr unsigned kBwtThreads = 2;
// Blocks smaller than this are not worth a thread's start: they run one after another.
inline constexpr size_t kBwtThreadWorthy = size_t{1} << 16;

// The block size the program uses for a file of `size` bytes: the whole file up to
// kBwtSplitAbove, else the size of two or more equal blocks of at most kBwtLargestBlock.
size_t BwtBlockFor(uint64_t size);

// The codec with a chosen block size (1 .. 2^23 bytes) and at most `threads` blocks in flight,
// for tests and measurements; kBwtCodec uses BwtBlockFor(size) and kBwtThreads. The decoder
// takes the block size from the stream, so one decoder restores every block size.
Status BwtEncodeBlocks(ByteReader& in, ByteWriter& out, uint64_t size, size_t block,
                       unsigned threads);
Status BwtDecodeBlocks(ByteReader& in, ByteWriter& out, uint64_t size, unsigned threads);

}  // namespace pb::codec
