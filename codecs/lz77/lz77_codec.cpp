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
// the lazy parse weighs in bits whether a match now or one a byte later covers more.
#include "lz77_codec.h"

#include <algorithm>

#include "lz_history.h"
#include "lz_pair_code.h"
#include "match_finder.h"

namespace pb::codec {

namespace {

constexpr Magic kMagic = MakeMagic("PBL7");
constexpr uint8_t kVersion = 1;

using lz_pairs::kMinMatch;
// Longest match: as far as the finder goes.
constexpr uint32_t kMaxMatch = 1u << 16;

// Window, effort and hashing as for LZSS, whose pairs these are and whose measurements carry
// over: a 512 KiB window, buckets of 8 ways under 2^16 four-byte hashes, all 8 ways per search
// and 4 for the lazy look, searches ending at 64 bytes, no lazy look past a 16-byte match.
constexpr uint32_t kWindow = 1u << 19;
constexpr unsigned kBucketWays = 8;
constexpr unsigned kHashBits = 16;
constexpr uint32_t kMaxChain = 8;
constexpr uint32_t kLazyChain = 4;
constexpr uint32_t kNiceLength = 64;
constexpr uint32_t kLazyLength = 16;
constexpr size_t kMaxGroupBytes = 1 + 8 * (lz_pairs::kMaxBytes + 1);

constexpr uint32_t kEmptyBits = 9;  // flag and byte of a triple without a match

// Bits of a triple with a match, its next byte included.
uint32_t TripleBits(const Match& m) {
    return 1 + lz_pairs::Bytes(m.length, m.distance) * 8 + 8;
}

// A match is worth taking when its triple is smaller than empty triples for the same bytes.
bool Pays(const Match& m) {
    return m.length != 0 && TripleBits(m) < (m.length + 1) * kEmptyBits;
}

// True when an empty triple and then b (one byte later) beats taking a now, counting the bytes
// that either leaves uncovered as empty triples.
bool LaterIsBetter(const Match& a, const Match& b) {
    if (!Pays(b)) return false;
    const uint32_t end_a = a.length + 1;
    const uint32_t end_b = 1 + b.length + 1;
    const uint32_t end = std::max(end_a, end_b);
    const uint32_t cost_a = TripleBits(a) + (end - end_a) * kEmptyBits;
    const uint32_t cost_b = kEmptyBits + TripleBits(b) + (end - end_b) * kEmptyBits;
    return cost_b < cost_a;
}

// Empty and matching triples in flag-led groups.
class GroupWriter {
  public:
    explicit GroupWriter(ByteWriter& out) : groups_(out) {}

    void Empty(uint8_t next) {
        uint8_t* p = groups_.Begin(false);
        *p++ = next;
        groups_.End(p);
    }
    void Triple(const Match& m, uint8_t next) {
        uint8_t* p = lz_pairs::Write(groups_.Begin(true), m.length, m.distance);
        *p++ = next;
        groups_.End(p);
    }
    void Finish() { groups_.Finish(); }

  private:
    lz_pairs::FlagGroupWriter<kMaxGroupBytes> groups_;
};

// The match at the finder's position, shortened so that a next byte follows it.
Match FindWithNext(MatchFinder& mf, uint32_t longer_than = 0) {
    Match m = mf.Find(longer_than);
    if (m.length != 0 && m.length == mf.Available()) {
        --m.length;
        if (m.length < kMinMatch || m.length <= longer_than) m.length = 0;
    }
    return m;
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
        Match m = FindWithNext(mf);
        if (!Pays(m)) {
            w.Empty(mf.Cur()[0]);
            mf.Skip(1);
            continue;
        }
        // Lazy step: while the next position offers a better match, this byte goes alone.
        while (m.length < kLazyLength) {
            const uint8_t here = mf.Cur()[0];
            mf.Skip(1);
            mf.SetEffort(kLazyChain, kNiceLength);
            const Match next = FindWithNext(mf, m.length - 1);
            mf.SetEffort(kMaxChain, kNiceLength);
            if (!LaterIsBetter(m, next)) {
                // m started one byte back: its next byte is m.length - 1 ahead.
                w.Triple(m, mf.Cur()[m.length - 1]);
                mf.Skip(m.length);
                m.length = 0;
                break;
            }
            w.Empty(here);
            m = next;
        }
        if (m.length != 0) {
            w.Triple(m, mf.Cur()[m.length]);
            mf.Skip(m.length + 1);
        }
    }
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
    LzHistory hist(out, size, kWindow, kMaxMatch + 1);
    const Status s = lz_pairs::DecodeFlagGroups<kMaxGroupBytes>(
        in, hist, size, [&](auto& src, uint8_t*& pos, uint64_t& produced) {
            return DecodeGroup(src, hist, pos, produced, size);
        });
    return s != Status::ok ? s : out.status();
}

}  // namespace

const Codec kLz77Codec{"LZ77", kMagic, kVersion, Encode, Decode, 10923};

}  // namespace pb::codec
