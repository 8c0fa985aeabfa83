// One-pass adaptive Huffman coding (no table in the archive).
#pragma once

#include "codec.h"

namespace pb::codec {

extern const Codec kAdaptiveHuffmanCodec;

}  // namespace pb::codec
