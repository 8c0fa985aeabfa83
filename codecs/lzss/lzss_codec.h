// LZSS: flagged literals and (distance, length) pairs over a sliding window.
#pragma once

#include "codec.h"

namespace pb::codec {

extern const Codec kLzssCodec;

}  // namespace pb::codec
