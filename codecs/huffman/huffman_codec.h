// Static canonical order-0 Huffman coding, block by block.
#pragma once

#include "codec.h"

namespace pb::codec {

extern const Codec kHuffmanCodec;

}  // namespace pb::codec
