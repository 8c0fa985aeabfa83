// The lazy parse of the byte-aligned window coders (LZSS and LZ77) and the settings they share.
//
// At each position the parser takes the longest match; unless it is long already, it looks one
// byte on and, when a match there covers the bytes for fewer bits, sends this byte alone and
// moves on. The coders differ only in the size of their tokens and in LZ77's next byte after
// every match (the tail), so both the parse and the pricing take those as parameters.
#pragma once

#include <algorithm>
#include <cstdint>

#include "lz_pair_code.h"
#include "lz_tokens.h"
#include "match_finder.h"

namespace pb::codec::lz_parse {

// Chosen by measurement against gzip -6 on the same files in the same runs (the figures are in
// doc/developers/measurements.md):
//  - a 512 KiB window: 5-15% smaller archives than 64 KiB; 1 MiB gains under 1% for 30% speed;
//  - buckets of 8 ways under 2^16 four-byte hashes, not hash chains: half the cache misses per
//    byte, so x-ray runs 1.3-1.9 x gzip -6's speed under load instead of no faster;
//  - all 8 ways per search, 4 for the lazy look, searches end at 64 bytes, no lazy look past 16;
//  - a four-byte minimum match: three-byte hashes crowd the buckets with short candidates.
struct Settings {
    uint32_t window;
    uint32_t max_match;
    unsigned bucket_ways;
    unsigned hash_bits;
    uint32_t max_chain;
    uint32_t lazy_chain;
    uint32_t nice_length;
    uint32_t lazy_length;
};
inline constexpr Settings kSettings{
    .window = 1u << 19,
    .max_match = 1u << 16,  // as far as the finder goes; long runs cost five bytes per 64 KiB
    .bucket_ways = 8,
    .hash_bits = 16,
    .max_chain = 8,
    .lazy_chain = 4,
    .nice_length = 64,
    .lazy_length = 16,
};
static_assert(kSettings.max_match <= lz_pairs::kMaxMatch);

inline MatchFinderConfig FinderConfig(const Settings& s) {
    MatchFinderConfig cfg;
    cfg.max_distance = s.window;
    cfg.min_match = lz_pairs::kMinMatch;
    cfg.max_match = s.max_match;
    cfg.max_chain = s.max_chain;
    cfg.nice_length = s.nice_length;
    cfg.hash_bits = s.hash_bits;
    cfg.bucket_ways = s.bucket_ways;
    return cfg;
}

// Token prices in bits, for Tail bytes after every match: a flag bit and the byte of a literal,
// a flag bit, the pair and the tail of a match.
template <uint32_t Tail>
struct Prices {
    static constexpr uint32_t kLiteralBits = 9;
    static uint32_t MatchBits(const Match& m) {
        return 1 + lz_pairs::Bytes(m.length, m.distance) * 8 + Tail * 8;
    }
    // A match is worth taking when it is smaller than literals for the same bytes.
    static bool Pays(const Match& m) {
        return m.length != 0 && MatchBits(m) < (m.length + Tail) * kLiteralBits;
    }
    // True when a literal and then b (one byte later) beats taking a now, counting the bytes
    // that either leaves uncovered as literals.
    static bool LaterIsBetter(const Match& a, const Match& b) {
        if (!Pays(b)) return false;
        const uint32_t end_a = a.length + Tail;
        const uint32_t end_b = 1 + b.length + Tail;
        const uint32_t end = std::max(end_a, end_b);
        const uint32_t cost_a = MatchBits(a) + (end - end_a) * kLiteralBits;
        const uint32_t cost_b = kLiteralBits + MatchBits(b) + (end - end_b) * kLiteralBits;
        return cost_b < cost_a;
    }
};

// The match at the finder's position, shortened so that Tail bytes of input follow it.
template <uint32_t Tail>
Match FindWithTail(MatchFinder& mf, uint32_t longer_than = 0) {
    Match m = mf.Find(longer_than);
    if (Tail != 0 && m.length != 0 && m.length + Tail > mf.Available()) {
        m.length = uint32_t(mf.Available()) - Tail;
        if (m.length < lz_pairs::kMinMatch || m.length <= longer_than) m.length = 0;
    }
    return m;
}

// Parses the whole input of mf into tokens: out.Literal(byte) and out.Match(match, tail), where
// tail points at the Tail bytes after the match. The settings are a template argument so that
// the loop sees them as constants.
template <uint32_t Tail, const Settings& s, typename Out>
void LazyParse(MatchFinder& mf, Out& out) {
    using P = Prices<Tail>;
    while (mf.Available() != 0) {
        Match m = FindWithTail<Tail>(mf);
        if (!P::Pays(m)) {
            out.Literal(mf.Cur()[0]);
            mf.Skip(1);
            continue;
        }
        // Lazy step: while the next position offers a better match, this byte goes alone.
        while (m.length < s.lazy_length) {
            const uint8_t here = mf.Cur()[0];
            mf.Skip(1);
            mf.SetEffort(s.lazy_chain, s.nice_length);
            const Match next = FindWithTail<Tail>(mf, m.length - 1);
            mf.SetEffort(s.max_chain, s.nice_length);
            if (!P::LaterIsBetter(m, next)) {
                // m started one byte back.
                out.Match(m, mf.Cur() + m.length - 1);
                mf.Skip(m.length - 1 + Tail);
                m.length = 0;
                break;
            }
            out.Literal(here);
            m = next;
        }
        if (m.length != 0) {
            out.Match(m, mf.Cur() + m.length);
            mf.Skip(m.length + Tail);
        }
    }
}

// The encoder and decoder of a token stream with Tail bytes after every match, for a Codec: the
// lazy parse with the shared settings, and the token decoder.
template <uint32_t Tail>
struct TokenCoder {
    static Status Encode(ByteReader& in, ByteWriter& out, uint64_t) {
        MatchFinder mf(FinderConfig(kSettings), in);
        lz_tokens::TokenWriter<Tail> w(out);
        LazyParse<Tail, kSettings>(mf, w);
        w.Finish();
        return out.status();
    }
    static Status Decode(ByteReader& in, ByteWriter& out, uint64_t size) {
        return lz_tokens::DecodeTokens<Tail, kSettings.window, kSettings.max_match>(in, out, size);
    }

    // The most bytes one stream byte restores: the longest match and its tail, from the near pair
    // with the 3-byte length (5 bytes) and the tail; shorter tokens restore fewer per byte.
    static constexpr uint32_t kLongestToken = lz_pairs::Bytes(kSettings.max_match, 1) + Tail;
    static constexpr uint32_t kMaxExpansion =
        (kSettings.max_match + Tail + kLongestToken - 1) / kLongestToken;
};

}  // namespace pb::codec::lz_parse
