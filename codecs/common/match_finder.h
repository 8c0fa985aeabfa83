// Sliding-window match finding over hash chains, buckets or binary trees, shared by the LZ coders.
//
// The finder reads the source itself, through a ByteReader, into a buffer that holds the window
// behind the current position and a stretch of look-ahead in front of it; when the look-ahead
// runs short it slides the buffer down and reads on, so memory stays bounded by the window
// whatever the input size. A parser walks the input with it like this:
//
//   MatchFinder mf(config, in);
//   while (mf.Available() != 0) {
//       const Match m = mf.Find();          // longest match at the current position
//       if (m.length == 0) { literal mf.Cur()[0]; mf.Skip(1); }
//       else               { pair m;           mf.Skip(m.length); }
//   }
//
// A lazy parser calls Find again after Skip(1) and keeps the longer of the two; an optimal or
// price-based parser calls FindAll at every position, Skip(1)s on, and reads the bytes of the
// literals it decides on later through Cur()[-k] (they stay readable up to max_distance back).
//
// Positions are inserted into the chains and buckets only by Skip, so Find and FindAll may be
// called any number of times at one position. Chains and buckets suit the greedy and lazy parsers,
// which want one longest match per position cheaply; binary trees (MatchFinderConfig::binary_tree)
// suit a coder that pays for the longest match anywhere in a large window.
//
// A finder may instead keep each hash's newest positions in one bucket of a few ways (see
// MatchFinderConfig::bucket_ways). A chain is a walk of dependent loads, one cache miss after
// another, and over a large window most links miss; a bucket is one cache line whose candidates
// are all known at once, so their loads overlap. It forgets a hash's older positions sooner, and
// hash collisions share its ways, so it finds somewhat fewer matches for much less time on data
// where short matches are spread all over the window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "byte_io.h"

namespace pb::codec {

struct Match {
    uint32_t length = 0;    // 0: no match
    uint32_t distance = 0;  // 1 = the byte just before the current position
};

struct MatchFinderConfig {
    // Farthest distance a match may have (1 .. 1 << 26).
    uint32_t max_distance = 1u << 16;
    // Shortest match reported (3 .. max_match). 3 hashes three bytes; 4 and more hash four.
    uint32_t min_match = 3;
    // Longest match reported (min_match .. 1 << 16).
    uint32_t max_match = 258;
    // Effort: chain links followed per search at most (>= 1).
    uint32_t max_chain = 32;
    // Effort: a search stops as soon as it has a match this long (clamped to max_match).
    uint32_t nice_length = 258;
    // Hash table size as a power of two (10 .. 24); 0 picks one from max_distance. With
    // buckets it counts buckets, so the table holds bucket_ways << hash_bits positions.
    unsigned hash_bits = 0;
    // 0: hash chains, which can reach every position of the window. 4, 8 or 16: buckets of that
    // many ways, newest first; a search looks at min(bucket_ways, max_chain) of them.
    unsigned bucket_ways = 0;
    // Binary trees instead (with bucket_ways 0): each hash's positions in the window are kept
    // sorted by the bytes that follow them, so a search walks straight to the longest matches
    // wherever they lie; max_chain bounds its steps. A search inserts its position as it walks,
    // and Find and FindAll at one position then share the walk. Of equal lengths the one met
    // first on the walk wins, which is mostly but not always the nearest.
    bool binary_tree = false;
};

class MatchFinder {
  public:
    // Reads the first look-ahead from in at once. The configuration is clamped into its ranges.
    MatchFinder(const MatchFinderConfig& config, ByteReader& in);
    MatchFinder(const MatchFinder&) = delete;
    MatchFinder& operator=(const MatchFinder&) = delete;

    const MatchFinderConfig& config() const { return cfg_; }

    // Bytes from the current position to the end of what has been read. It is at least
    // min(max_match + 1, bytes left in the input), and 0 only at the end of the input.
    size_t Available() const { return filled_ - cur_; }
    // The current position's byte. Cur()[-max_distance] .. Cur()[Available() - 1] are readable.
    const uint8_t* Cur() const { return buf_.data() + cur_; }
    // Offset of the current position in the input.
    uint64_t Position() const { return base_ + cur_; }

    // The longest match at the current position that is longer than longer_than, within the
    // effort; length 0 when there is none. Length never exceeds min(max_match, Available()),
    // distance never exceeds min(max_distance, Position()). Of equal lengths, the nearest wins.
    Match Find(uint32_t longer_than = 0);

    // All useful matches at the current position: by increasing length and increasing distance,
    // each the nearest match found of its length (so any length up to out[i].length is
    // available at distance out[i].distance). Writes at most MaxMatches() entries; returns the
    // count.
    size_t FindAll(Match* out);
    size_t MaxMatches() const { return cfg_.max_match - cfg_.min_match + 1; }

    // Inserts the next n positions into the chains and moves past them (n <= Available()).
    void Skip(size_t n);

    // Changes the effort between searches (a parser may search less hard past a long match).
    void SetEffort(uint32_t max_chain, uint32_t nice_length);

  private:
    uint32_t Hash(size_t pos) const;
    void Insert(size_t from, size_t to);
    // Inserts the position into its tree, writing the longer and longer matches it meets to out
    // when Collect (out is not read otherwise); returns their count.
    template <bool Collect>
    size_t TreeInsert(size_t pos, uint32_t limit, Match* out);
    // Binary-tree mode: walks the tree at the current position unless done already.
    void TreeSearch(uint32_t limit);
    uint32_t* Bucket(uint32_t hash) { return bucket_base_ + size_t(hash) * cfg_.bucket_ways; }
    template <typename Visit>
    void Search(uint32_t best_len, uint32_t limit, Visit&& visit);
    void Refill();
    void Slide();

    MatchFinderConfig cfg_;
    ByteReader& in_;
    std::vector<uint8_t> buf_;
    std::vector<uint32_t> head_;     // per hash: buffer index + 1 of the newest position, 0 = none
    std::vector<uint32_t> chain_;    // per index & chain_mask_: the previous position of its hash
    std::vector<uint32_t> buckets_;  // bucket mode: the ways of every hash, newest first
    uint32_t* bucket_base_ = nullptr;  // first bucket in buckets_, on a cache line boundary
    std::vector<uint8_t> slot_count_;  // per bucket: inserts so far, modulo 256
    std::vector<uint32_t> tree_;  // tree mode: per index & chain_mask_, smaller and larger child
    size_t tree_done_ = 0;        // tree mode: buffer indices below this are inserted
    std::vector<Match> found_;    // tree mode: the matches of the last walk, by buffer index
    size_t found_count_ = 0;
    size_t found_at_ = SIZE_MAX;
    unsigned way_mask_ = 0;
    size_t chain_mask_ = 0;
    size_t capacity_ = 0;  // bytes of buf_ that hold data (the rest is slack)
    size_t keep_ahead_ = 0;
    size_t cur_ = 0;
    size_t filled_ = 0;
    uint64_t base_ = 0;  // input offset of buf_[0]
    unsigned hash_shift_ = 0;
    unsigned hash_pre_shift_ = 0;
    bool eof_ = false;
};

}  // namespace pb::codec
