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

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBL7");
constexpr uint8_t kVersion = 1;

using Coder = lz_parse::TokenCoder<1>;  // a next byte after every match
// The most bytes one stream byte restores: the longest match and its next byte, from the near
// pair with the 3-byte length and that byte (6 bytes); shorter triples restore fewer per byte.
constexpr uint32_t kLongestTriple = lz_pairs::Bytes(lz_parse::kSettings.max_match, 1) + 1;
constexpr uint32_t kMaxExpansion =
    (lz_parse::kSettings.max_match + 1 + kLongestTriple - 1) / kLongestTriple;
static_assert(kMaxExpansion == 10923);

}  // namespace

const Codec kLz77Codec{"LZ77", kMagic, kVersion, Coder::Encode, Coder::Decode, kMaxExpansion};

}  // namespace pb::codec
