// LZSS parsing with literals, lengths and distances coded by adaptive binary range coding.
#pragma once

#include <vector>

#include "codec.h"

namespace pb::codec {

extern const Codec kLzariCodec;

// The farthest distance a match may have.
inline constexpr uint32_t kLzariWindow = (uint32_t(1) << 22) - 1;

// One token of the stream: a literal (length 0), a repeat of one of the last four distances
// (distance 0; rep says which, 0 the newest; length 1 repeats one byte of the newest), or a match
// with a new distance.
struct LzariToken {
    uint32_t length = 0;
    uint32_t distance = 0;
    uint8_t literal = 0;
    uint8_t rep = 0;
};

// Codes tokens exactly as the encoder would, without checking them, so that tests can make
// streams that no parse produces (distances before the start, lengths past the end). flagged:
// first the filter flag (not filtered), as the current version has for inputs over 64 KiB.
void WriteLzariTokens(const std::vector<LzariToken>& tokens, ByteWriter& out, bool flagged = false);

}  // namespace pb::codec
