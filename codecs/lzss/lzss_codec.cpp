// LZSS: flagged literals and (distance, length) pairs in whole bytes, no entropy coding.
//
// The stream is a sequence of groups of up to eight tokens, each group led by a flag byte whose
// bit i (from the lowest) says whether token i is a pair (1) or a literal byte (0). The last
// group may be partial; its unused flag bits are zero. Pairs are coded as lz_pair_code.h says.
//
// Byte-aligned tokens keep the decoder to a few loads and one copy per token. Most of the ratio
// comes from the three pair sizes and from the lazy parse, which weighs what each choice costs
// in bits.
#include "lzss_codec.h"

#include <algorithm>
#include <cstring>

#include "lz_history.h"
#include "lz_pair_code.h"
#include "match_finder.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBLS");
constexpr uint8_t kVersion = 1;

using lz_pairs::kMinMatch;
// Longest match: as far as the finder goes; long runs cost five bytes per 64 KiB.
constexpr uint32_t kMaxMatch = 1u << 16;

// Parameters chosen by measurement on the Silesia files, the bible and Calgary (against gzip -6
// on the same files, in the same runs):
//  - window 512 KiB: against 64 KiB it shrinks the archives by 5-15 % (x-ray, xml, nci most);
//    1 MiB gained under 1 % more but pushed the tables out of the cache and cost 30 % speed;
//  - buckets of 8 ways under 2^16 four-byte hashes (2 MiB) instead of hash chains: on x-ray
//    (short matches all over the window) a 6-link chain walk is a queue of cache misses and ran
//    no faster than gzip -6 on a busy machine; a bucket's candidates are fetched together, which
//    halves the cache misses per byte on every Silesia file and made x-ray 1.3-1.9 x gzip -6 under
//    load from other processes. Archives: x-ray +1.1 %, ooffice +0.04 %, the others 0.3-2.4 %
//    smaller. 2^17 buckets gained 1 % on x-ray and lost the speed; 4 ways lost 3.5 % on x-ray;
//  - all 8 ways per search and 4 for the lazy look one byte on;
//  - a search ends at 64 bytes, and a match of 16 or more is taken without the lazy look;
//  - four-byte hashes, so a four-byte minimum match: three-byte hashes fill the buckets with
//    short candidates, which cost both ratio and time.
constexpr uint32_t kWindow = 1u << 19;
constexpr unsigned kBucketWays = 8;
constexpr unsigned kHashBits = 16;
constexpr uint32_t kMaxChain = 8;
constexpr uint32_t kLazyChain = 4;
constexpr uint32_t kNiceLength = 64;
constexpr uint32_t kLazyLength = 16;
constexpr size_t kMaxGroupBytes = 1 + 8 * lz_pairs::kMaxBytes;

// Size of a pair in bits, with its flag bit.
uint32_t PairBits(uint32_t length, uint32_t distance) {
    return lz_pairs::Bytes(length, distance) * 8 + 1;
}
constexpr uint32_t kLiteralBits = 9;

// A pair is worth taking when it is smaller than its bytes as literals.
bool Pays(const Match& m) {
    return m.length != 0 && PairBits(m.length, m.distance) < m.length * kLiteralBits;
}

// Literals and pairs in flag-led groups.
class GroupWriter {
  public:
    explicit GroupWriter(ByteWriter& out) : groups_(out) {}

    void Literal(uint8_t b) {
        uint8_t* p = groups_.Begin(false);
        *p++ = b;
        groups_.End(p);
    }
    void Pair(uint32_t length, uint32_t distance) {
        groups_.End(lz_pairs::Write(groups_.Begin(true), length, distance));
    }
    void Finish() { groups_.Finish(); }

  private:
    lz_pairs::FlagGroupWriter<kMaxGroupBytes> groups_;
};

// True when taking literal then b (one byte later) beats taking a now, counting the bytes that
// either leaves uncovered as literals.
bool LaterIsBetter(const Match& a, const Match& b) {
    if (!Pays(b)) return false;
    const uint32_t end_a = a.length;
    const uint32_t end_b = 1 + b.length;
    const uint32_t end = std::max(end_a, end_b);
    const uint32_t cost_a = PairBits(a.length, a.distance) + (end - end_a) * kLiteralBits;
    const uint32_t cost_b =
        kLiteralBits + PairBits(b.length, b.distance) + (end - end_b) * kLiteralBits;
    return cost_b < cost_a;
}

Status Encode(ByteReader& in, ByteWriter& out, uint64_t) {
    MatchFinderConfig cfg;
    cfg.max_distance = kWindow;
    cfg.min_match = kMinMatch;
    cfg.max_match = kMaxMatch;
    cfg.max_chain = kMaxChain;
    cfg.nice_length = kNiceLength;
    cfg.hash_bits = kHashBits;
    cfg.bucket_ways = kBucketWays;
    MatchFinder mf(cfg, in);
    GroupWriter w(out);
    while (mf.Available() != 0) {
        Match m = mf.Find();
        if (!Pays(m)) {
            w.Literal(mf.Cur()[0]);
            mf.Skip(1);
            continue;
        }
        // Lazy step: while the next position offers a better pair, this byte goes as a literal.
        while (m.length < kLazyLength) {
            const uint8_t here = mf.Cur()[0];
            mf.Skip(1);
            mf.SetEffort(kLazyChain, kNiceLength);
            const Match next = mf.Find(m.length - 1);
            mf.SetEffort(kMaxChain, kNiceLength);
            if (!LaterIsBetter(m, next)) {
                w.Pair(m.length, m.distance);
                mf.Skip(m.length - 1);
                m.length = 0;
                break;
            }
            w.Literal(here);
            m = next;
        }
        if (m.length != 0) {
            w.Pair(m.length, m.distance);
            mf.Skip(m.length);
        }
    }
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
    LzHistory hist(out, size, kWindow, kMaxMatch);
    const Status s = lz_pairs::DecodeFlagGroups<kMaxGroupBytes>(
        in, hist, size, [&](auto& src, uint8_t*& pos, uint64_t& produced) {
            return DecodeGroup(src, hist, pos, produced, size);
        });
    return s != Status::ok ? s : out.status();
}

}  // namespace

const Codec kLzssCodec{"LZSS", kMagic, kVersion, Encode, Decode, 13108};

}  // namespace pb::codec
