// Format 2 of the adaptive Huffman stream (the tree updated after every byte), kept so that its
// archives restore; the codec of format 2 alone lets tests pin the streams it writes.
#pragma once

#include <cstdint>

#include "codec.h"

namespace pb::codec {

Status EncodeAdaptiveHuffmanFormat2(ByteReader& in, ByteWriter& out, uint64_t size);
Status DecodeAdaptiveHuffmanFormat2(ByteReader& in, ByteWriter& out, uint64_t size);

// Writes and restores format 2 only, under the program's magic.
extern const Codec kAdaptiveHuffmanFormat2Codec;

}  // namespace pb::codec
