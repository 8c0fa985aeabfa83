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

using Coder = lz_parse::TokenCoder<0>;         // the pair alone
static_assert(Coder::kMaxExpansion == 13108);  // 65,536 bytes from a 5-byte pair

}  // namespace

const Codec kLzssCodec{"LZSS",        kMagic,        kVersion,
                       Coder::Encode, Coder::Decode, Coder::kMaxExpansion};

}  // namespace pb::codec
