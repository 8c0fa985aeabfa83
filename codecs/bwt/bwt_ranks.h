// The second stage after the block sort: move-to-front ranks, with runs of rank 0 as counts.
//
// The sorted column is long runs of a few bytes that change slowly, which an order-0 coder sees
// as one flat mix of all of them. Recoded as each byte's rank in a list of the bytes by how
// recently they were seen, it becomes mostly zeros and small numbers whatever the context, and
// that skew is what an order-0 coder models well. A run of m zeros (m >= 1) is written as the
// digits of m in bijective base 2, least significant first: the byte 0 for the digit 1, the
// byte 1 for the digit 2 (m = d0 + 2 d1 + 4 d2 + ...), so a run of 1,000 costs 9 bytes. A rank
// r of 1..253 is the byte r + 1; the ranks 254 and 255, which only a column of nearly every byte
// value reaches, are the byte 255 followed by r - 254. The list starts as the byte values in
// order, for each block afresh.
//
// How a byte moves in the list is one of two rules, chosen per block by the smaller order-0 cost
// of the two codes. On text and code a byte seen once is often noise inside a run, so the
// second rule keeps the front longer (dickens 2.6 % smaller with one order-0 coder after it); on
// xml and nci it loses, and there the first one is taken.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec_status.h"

namespace pb::codec {

enum class RankRule : uint8_t {
    // Every byte that is not at the front moves there.
    to_front = 0,
    // A byte of rank 2 or more moves to rank 1; one of rank 1 moves to the front unless the
    // symbol before it was a rank 0 (the front repeated), and then it stays.
    to_second = 1,
};
inline constexpr uint8_t kRankRules = 2;

// The most bytes that EncodeRanks writes for a column of n bytes.
constexpr size_t RankCodeBound(size_t n) {
    return 2 * n;
}

// A column of n bytes is coded in parts of its own (each from a fresh list), so that they are
// coded and restored side by side: kRankParts of equal length (the last shorter) from
// kRankSplitFrom bytes on, else one. Cutting 6 MiB of ooffice in two costs 82 bytes.
inline constexpr size_t kRankParts = 2;
inline constexpr size_t kRankSplitFrom = size_t{1} << 20;
struct RankParts {
    size_t length;  // of every part but the last
    size_t count;   // 1..kRankParts
};
RankParts RankPartsOf(size_t n);

// A column's code under one rule, part by part.
struct RankCode {
    RankRule rule;
    std::array<const uint8_t*, kRankParts> data;
    std::array<size_t, kRankParts> length;
};

// Codes the parts of column[0..n-1] under both rules, every part and rule on a thread of its
// own: to_front into wide (room for RankCodeBound(n) bytes), to_second into narrow (room for n
// bytes), and returns the code of smaller order-0 cost (its entropy in bits). A to_second part
// that may not fit its share of narrow gives that rule up: such a column is mostly ranks of 254
// and 255, where the rules hardly differ, and a tiny one (under 66 bytes a part) is not worth it.
RankCode EncodeCheaperRanks(const uint8_t* column, size_t n, uint8_t* wide, uint8_t* narrow);

// Codes column[0..n-1] into out, which has room for RankCodeBound(n) bytes; returns the length.
size_t EncodeRanks(const uint8_t* column, size_t n, RankRule rule, uint8_t* out);

// How often each byte value occurs in a restored column (or part), counted as it is restored.
using ByteCounts = std::array<uint32_t, 256>;

// Restores the n bytes of a column from code[0..length-1], and counts them into counts if given.
// corrupt unless the code is made of whole symbols that give exactly n bytes; never reads or
// writes out of bounds.
Status DecodeRanks(const uint8_t* code, size_t length, RankRule rule, uint8_t* column, size_t n,
                   ByteCounts* counts = nullptr);

// Restores the parts of a column of n bytes from their codes, which lie one after another at
// code with the given lengths, each part on a thread of its own, and counts each part's bytes
// into counts if given; corrupt as DecodeRanks.
Status DecodeRankParts(const uint8_t* code, const std::array<size_t, kRankParts>& lengths,
                       RankRule rule, uint8_t* column, size_t n,
                       std::array<ByteCounts, kRankParts>* counts = nullptr);

}  // namespace pb::codec
