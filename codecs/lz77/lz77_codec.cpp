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

#include <algorithm>

#include "lz_history.h"
#include "lz_lazy_parse.h"
#include "lz_pair_code.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBL7");
constexpr uint8_t kVersion = 1;

constexpr uint32_t kMaxMatch = kLz77MaxMatch;
constexpr size_t kMaxGroupBytes = 1 + 8 * (lz_pairs::kMaxBytes + 1);

// Empty and matching triples in flag-led groups.
class GroupWriter {
  public:
    explicit GroupWriter(ByteWriter& out) : groups_(out) {}

    void Literal(uint8_t next) {
        uint8_t* p = groups_.Begin(false);
        *p++ = next;
        groups_.End(p);
    }
    void Match(const codec::Match& m, const uint8_t* next) {
        uint8_t* p = lz_pairs::Write(groups_.Begin(true), m.length, m.distance);
        *p++ = *next;
        groups_.End(p);
    }
    void Finish() { groups_.Finish(); }

  private:
    lz_pairs::FlagGroupWriter<kMaxGroupBytes> groups_;
};

Status Encode(ByteReader& in, ByteWriter& out, uint64_t) {
    MatchFinder mf(lz_parse::FinderConfig(lz_parse::kSettings), in);
    GroupWriter w(out);
    lz_parse::LazyParse<1>(mf, lz_parse::kSettings, w);  // a next byte after every match
    w.Finish();
    return out.status();
}

// Restores one group of up to eight triples; corrupt for a triple no encoder writes.
template <typename Src>
Status DecodeGroup(Src& src, LzHistory& hist, uint8_t*& pos, uint64_t& produced, uint64_t size) {
    unsigned flags = src.Get();
    for (unsigned i = 0; i < 8; ++i, flags >>= 1) {
        if (produced == size) return flags == 0 ? Status::ok : Status::corrupt;
        pos = hist.Room(pos);
        if ((flags & 1) != 0) {
            uint32_t length, distance;
            if (!lz_pairs::Read(src, length, distance)) return Status::corrupt;
            // The match and its next byte must both fit.
            if (length > kMaxMatch || length >= size - produced || distance > hist.Behind(pos))
                return Status::corrupt;
            pos = LzHistory::Copy(pos, distance, length);
            produced += length;
        }
        *pos++ = src.Get();
        ++produced;
    }
    return Status::ok;
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    LzHistory hist(out, size, kLz77Window, kMaxMatch + 1);
    const Status s = lz_pairs::DecodeFlagGroups<kMaxGroupBytes>(
        in, hist, size, [&](auto& src, uint8_t*& pos, uint64_t& produced) {
            return DecodeGroup(src, hist, pos, produced, size);
        });
    return s != Status::ok ? s : out.status();
}

}  // namespace

const Codec kLz77Codec{"LZ77", kMagic, kVersion, Encode, Decode};

}  // namespace pb::codec
