// Static canonical order-0 Huffman coding, block by block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace pb::codec {

extern const Codec kHuffmanCodec;

// The bytes of a block (the last one may be shorter) and the longest code.
inline constexpr size_t kHuffmanBlock = size_t{1} << 16;
inline constexpr unsigned kHuffmanMaxLen = 11;

// The mode byte that starts each block.
enum HuffmanMode : uint8_t {
    kHuffmanNewTable = 0,  // a code-length table, then the four streams coded with it
    kHuffmanReuse = 1,     // the four streams coded with the previous block's table
    kHuffmanSingle = 2,    // one byte that fills the whole block
    kHuffmanStored = 3,    // the block's bytes as they are
};

}  // namespace pb::codec
