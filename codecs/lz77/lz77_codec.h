// LZ77: (distance, length, next byte) triples over a sliding window.
#pragma once

#include "codec.h"
#include "lz_lazy_parse.h"

namespace pb::codec {

extern const Codec kLz77Codec;

// How far back a match reaches, and its longest length.
inline constexpr uint32_t kLz77Window = lz_parse::kSettings.window;
inline constexpr uint32_t kLz77MaxMatch = lz_parse::kSettings.max_match;

}  // namespace pb::codec
