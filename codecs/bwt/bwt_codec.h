// The Burrows–Wheeler transform alone, block by block: the pre-pass before a compressor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace pb::codec {

extern const Codec kBwtCodec;

// The program's block size and the most blocks it transforms at once (one thread each).
extern const size_t kBwtBlock;
extern const unsigned kBwtMaxThreads;

// The codec with a chosen block size (1 .. 2^23 bytes) and at most `threads` blocks in flight,
// for tests and measurements; kBwtCodec is these with kBwtBlock and kBwtMaxThreads. The
// decoder takes the block size from the stream, so one decoder restores every block size.
Status BwtEncodeBlocks(ByteReader& in, ByteWriter& out, uint64_t size, size_t block,
                       unsigned threads);
Status BwtDecodeBlocks(ByteReader& in, ByteWriter& out, uint64_t size, unsigned threads);

}  // namespace pb::codec
