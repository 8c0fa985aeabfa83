// LZ77: every token a (distance, length, next byte) triple, in whole bytes.
//
// The stream is a sequence of groups of up to eight triples, each group led by a flag byte whose
// bit i (from the lowest) tells the form of triple i:
//   0  (0, 0, c): no match; the one byte c follows;
//   1  (distance, length, c): the pair as lz_pair_code.h codes it, then the byte c.
// The last group may be partial; its unused flag bits are zero. Every triple ends in its next
// byte, so the encoder keeps one byte of the input after each match; the decoder refuses a match
// whose next byte would lie past the restored size.
//
// One flag bit for the empty match keeps a literal at nine bits, as cheap as the class allows;
// the lazy parse (lz_lazy_parse.h, with LZSS's window and effort) weighs in bits whether a match
// now or one a byte later covers more.
#include "lz77_codec.h"

#include "lz_lazy_parse.h"
#include "lz_tokens.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBL7");
constexpr uint8_t kVersion = 1;

Status Encode(ByteReader& in, ByteWriter& out, uint64_t) {
    MatchFinder mf(lz_parse::FinderConfig(lz_parse::kSettings), in);
    lz_tokens::TokenWriter<1> w(out);
    lz_parse::LazyParse<1, lz_parse::kSettings>(mf, w);  // a next byte after every match
    w.Finish();
    return out.status();
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    return lz_tokens::DecodeTokens<1, kLz77Window, kLz77MaxMatch>(in, out, size);
}

}  // namespace

const Codec kLz77Codec{"LZ77", kMagic, kVersion, Encode, Decode, 10923};

}  // namespace pb::codec
