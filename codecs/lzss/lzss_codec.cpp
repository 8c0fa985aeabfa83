// LZSS: flagged literals and (distance, length) pairs in whole bytes, no entropy coding.
//
// The stream is a sequence of groups of up to eight tokens, each group led by a flag byte whose
// bit i (from the lowest) says whether token i is a pair (1) or a literal byte (0). The last
// group may be partial; its unused flag bits are zero. Pairs are coded as lz_pair_code.h says.
//
// Byte-aligned tokens keep the decoder to a few loads and one copy per token. Most of the ratio
// comes from the three pair sizes and from the lazy parse (lz_lazy_parse.h), which weighs what
// each choice costs in bits.
#include "lzss_codec.h"

#include <algorithm>

#include "lz_history.h"
#include "lz_lazy_parse.h"
#include "lz_pair_code.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBLS");
constexpr uint8_t kVersion = 1;

constexpr uint32_t kMaxMatch = kLzssMaxMatch;
constexpr size_t kMaxGroupBytes = 1 + 8 * lz_pairs::kMaxBytes;

// Literals and pairs in flag-led groups.
class GroupWriter {
  public:
    explicit GroupWriter(ByteWriter& out) : groups_(out) {}

    void Literal(uint8_t b) {
        uint8_t* p = groups_.Begin(false);
        *p++ = b;
        groups_.End(p);
    }
    void Match(const codec::Match& m, const uint8_t*) {
        groups_.End(lz_pairs::Write(groups_.Begin(true), m.length, m.distance));
    }
    void Finish() { groups_.Finish(); }

  private:
    lz_pairs::FlagGroupWriter<kMaxGroupBytes> groups_;
};

Status Encode(ByteReader& in, ByteWriter& out, uint64_t) {
    MatchFinder mf(lz_parse::FinderConfig(lz_parse::kSettings), in);
    GroupWriter w(out);
    lz_parse::LazyParse<0>(mf, lz_parse::kSettings, w);
    w.Finish();
    return out.status();
}

// Restores one group of up to eight tokens. Returns ok, or corrupt for a token no encoder
// writes; produced counts the restored bytes.
template <typename Src>
Status DecodeGroup(Src& src, LzHistory& hist, uint8_t*& pos, uint64_t& produced, uint64_t size) {
    unsigned flags = src.Get();
    for (unsigned i = 0; i < 8; ++i, flags >>= 1) {
        if (produced == size) return flags == 0 ? Status::ok : Status::corrupt;
        pos = hist.Room(pos);
        if ((flags & 1) == 0) {
            *pos++ = src.Get();
            ++produced;
            continue;
        }
        uint32_t length, distance;
        if (!lz_pairs::Read(src, length, distance)) return Status::corrupt;
        if (length > kMaxMatch || length > size - produced || distance > hist.Behind(pos))
            return Status::corrupt;
        pos = LzHistory::Copy(pos, distance, length);
        produced += length;
    }
    return Status::ok;
}

Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
    LzHistory hist(out, size, kLzssWindow, kMaxMatch);
    const Status s = lz_pairs::DecodeFlagGroups<kMaxGroupBytes>(
        in, hist, size, [&](auto& src, uint8_t*& pos, uint64_t& produced) {
            return DecodeGroup(src, hist, pos, produced, size);
        });
    return s != Status::ok ? s : out.status();
}

}  // namespace

const Codec kLzssCodec{"LZSS", kMagic, kVersion, Encode, Decode};

}  // namespace pb::codec
