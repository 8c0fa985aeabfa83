// LZSS: flagged literals and (distance, length) pairs in whole bytes, no entropy coding.
//
// The stream is lz_tokens.h's with no tail: a match is the pair alone.
//
// Byte-aligned tokens keep the decoder to a few loads and one copy per token. Most of the ratio
// comes from the three pair sizes and from the lazy parse (lz_lazy_parse.h), which weighs what
// each choice costs in bits.
#include "lzss_codec.h"

#include "lz_lazy_parse.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBLS");
constexpr uint8_t kVersion = 1;

using Coder = lz_parse::TokenCoder<0>;  // the pair alone
// The most bytes one stream byte restores: the longest match, as a near pair with the 3-byte
// length (5 bytes); shorter pairs restore fewer per byte.
constexpr uint32_t kLongestPair = lz_pairs::Bytes(lz_parse::kSettings.max_match, 1);
constexpr uint32_t kMaxExpansion =
    (lz_parse::kSettings.max_match + kLongestPair - 1) / kLongestPair;
static_assert(kMaxExpansion == 13108);

}  // namespace

const Codec kLzssCodec{"LZSS", kMagic, kVersion, Coder::Encode, Coder::Decode, kMaxExpansion};

}  // namespace pb::codec
