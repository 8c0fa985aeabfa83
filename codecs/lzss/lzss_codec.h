// LZSS: flagged literals and (distance, length) pairs over a sliding window.
#pragma once

#include "codec.h"
#include "lz_lazy_parse.h"

namespace pb::codec {

extern const Codec kLzssCodec;

// How far back a pair reaches, and its longest length.
inline constexpr uint32_t kLzssWindow = lz_parse::kSettings.window;
inline constexpr uint32_t kLzssMaxMatch = lz_parse::kSettings.max_match;

}  // namespace pb::codec
