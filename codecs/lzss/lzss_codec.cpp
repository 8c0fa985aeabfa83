// LZSS: flagged literals and (distance, length) pairs in whole bytes, no entropy coding.
//
// The stream is lz_tokens.h's with no tail: a match is the pair alone.
//
// Byte-aligned tokens keep the decoder to a few loads and one copy per token. Most of the ratio
// comes from the three pair sizes and from the lazy parse (lz_lazy_parse.h), which weighs what
// each choice costs in bits.
#include "lzss_codec.h"

#include "lz_lazy_parse.h"
#include "lz_tokens.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBLS");
constexpr uint8_t kVersion = 1;

Status Encode(ByteReader& in, ByteWriter& out, uint64_t) {
    MatchFinder mf(lz_parse::FinderConfig(lz_parse::kSettings), in);
    lz_tokens::TokenWriter<0> w(out);
    lz_parse::LazyParse<0, lz_parse::kSettings>(mf, w);
    w.Finish();
    return out.status();
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    return lz_tokens::DecodeTokens<0, kLzssWindow, kLzssMaxMatch>(in, out, size);
}

}  // namespace

const Codec kLzssCodec{"LZSS", kMagic, kVersion, Encode, Decode, 13108};

}  // namespace pb::codec
