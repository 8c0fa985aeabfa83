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

using Coder = lz_parse::TokenCoder<1>;         // a next byte after every match
static_assert(Coder::kMaxExpansion == 10923);  // 65,537 bytes from a 6-byte triple

}  // namespace

const Codec kLz77Codec{"LZ77",        kMagic,        kVersion,
                       Coder::Encode, Coder::Decode, Coder::kMaxExpansion};

}  // namespace pb::codec
