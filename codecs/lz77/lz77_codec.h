// LZ77: (distance, length, next byte) triples over a sliding window.
#pragma once

#include "codec.h"

namespace pb::codec {

extern const Codec kLz77Codec;

}  // namespace pb::codec
