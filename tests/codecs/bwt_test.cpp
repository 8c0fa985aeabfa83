// The Burrows–Wheeler transform: exact rows against a naive sort, block edges, bad rows, the
// ranks of the second stage, and the first version's archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "bwt_codec.h"
#include "bwt_ranks.h"
#include "bwt_transform.h"
#include "codec_cases.h"

namespace {

using pb::codec::BwtBlockFor;
using pb::codec::BwtForward;
using pb::codec::BwtInverse;
using pb::codec::BwtStarts;
using pb::codec::Codec;
using pb::codec::DecodeRankParts;
using pb::codec::DecodeRanks;
using pb::codec::EncodeCheaperRanks;
using pb::codec::EncodeRanks;
using pb::codec::kBwtCodec;
using pb::codec::kBwtLargestBlock;
using pb::codec::kBwtSplitAbove;
using pb::codec::kHeaderSize;
using pb::codec::RankCodeBound;
using pb::codec::RankPartsOf;
using pb::codec::RankRule;
using pb::codec::SegmentsOf;
using pb::codec::Status;

// The transform of T$ by sorting every suffix with std::sort: the last column without the
// sentinel, and the rows of the segments' first suffixes.
struct NaiveTransform {
    std::vector<uint8_t> last;
    // Entries past the segment count stay 0. The transform test compares the whole array, so the
    // unused ones count too.
    BwtStarts starts{};
};

// Row 0 belongs to the sentinel, so suffixes[row - 1] is the suffix of a row. For "banana" the
// suffixes sort as 5, 3, 1, 0, 4, 2: last becomes "annbaa" and suffix 0 lies in row 4. The text
// must not be empty, as its last byte is read.
NaiveTransform Naive(const std::vector<uint8_t>& t) {
    const size_t n = t.size();
    std::vector<size_t> suffixes(n);
    std::iota(suffixes.begin(), suffixes.end(), size_t{0});
    // A suffix that is a prefix of another sorts first, just as if it ended in a sentinel below
    // every byte value.
    std::sort(suffixes.begin(), suffixes.end(), [&t](size_t a, size_t b) {
        return std::lexicographical_compare(t.begin() + long(a), t.end(), t.begin() + long(b),
                                            t.end());
    });
    NaiveTransform r;
    r.last.push_back(t[n - 1]);  // row 0: the sentinel's suffix
    const size_t length = SegmentsOf(n).length;
    for (size_t row = 1; row <= n; ++row) {
        const size_t s = suffixes[row - 1];
        // Segments begin at multiples of length, so suffix 0 always records a row, the primary
        // index.
        if (s % length == 0) r.starts[s / length] = uint32_t(row);
        // Suffix 0 has the sentinel before it, which is left out; with the byte from row 0 that
        // makes exactly n bytes.
        if (s != 0) r.last.push_back(t[s - 1]);
    }
    return r;
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// The last repeat may be cut short: "abc" over 1001 bytes ends in "ab".
std::vector<uint8_t> Period(const std::string& unit, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = uint8_t(unit[i % unit.size()]);
    return v;
}

// Inputs that are hard for suffix sorting or for the primary index, each small enough to sort
// naively.
std::vector<NamedInput> HardInputs() {
    std::vector<NamedInput> in = {
        {"one_byte", {'x'}},
        {"two_equal", {0, 0}},
        {"two_falling", {0xFF, 0x00}},
        {"banana", Bytes("banana")},
        {"abracadabra", Bytes("abracadabra")},
        {"seven", Bytes("abcabca")},
        {"eight", Bytes("zzzzzzzy")},
        {"nine", Bytes("aaaaaaaab")},
        {"repeated_byte", std::vector<uint8_t>(1500, 'a')},
        {"repeated_zero", std::vector<uint8_t>(1023, 0)},
        {"period_2", Period("ab", 1000)},
        {"period_3_odd_length", Period("abc", 1001)},
        {"period_7", Period("a\x01q\xffq\x01z", 1499)},
        {"random", RandomBytes(1777, 5)},
        {"text", TextBytes(2000, 6)},
    };
    // More a's before the b sort lower, so the whole text lands in row 1. In repeated_byte it is
    // the other way round: shorter suffixes sort first and the whole text lands in the last row,
    // 1500.
    std::vector<uint8_t> run_then_other(999, 'a');
    run_then_other.push_back('b');
    in.push_back({"run_then_other", run_then_other});
    std::vector<uint8_t> rising(256), falling(256), thrice;
    for (int i = 0; i < 256; ++i) rising[size_t(i)] = uint8_t(i);
    std::reverse_copy(rising.begin(), rising.end(), falling.begin());
    for (int k = 0; k < 3; ++k) thrice.insert(thrice.end(), rising.begin(), rising.end());
    in.push_back({"all_256_rising", rising});
    in.push_back({"all_256_falling", falling});
    in.push_back({"all_256_thrice", thrice});
    // Every length from 1 to 20, so the text ends after each of the three letters of the unit in
    // turn.
    for (size_t n = 1; n <= 20; ++n)
        in.push_back({"two_letters_" + std::to_string(n), Period("aab", n)});
    return in;
}

TEST(BwtTransform, MatchesANaiveSortAndInvertsExactly) {
    for (const auto& input : HardInputs()) {
        SCOPED_TRACE(input.name);
        const size_t n = input.data.size();
        const NaiveTransform want = Naive(input.data);
        BwtForward forward(n);
        BwtStarts starts{};
        ASSERT_EQ(forward.Transform(input.data.data(), n, starts), Status::kOk);
        std::vector<uint8_t> data(forward.last(), forward.last() + n);
        EXPECT_EQ(data, want.last);
        EXPECT_EQ(starts, want.starts);

        BwtInverse inverse(n);
        ASSERT_EQ(inverse.Restore(data.data(), n, starts), Status::kOk);
        EXPECT_EQ(data, input.data);
    }
}

TEST(BwtTransform, RowsOutOfRangeOrOutOfOrderAreCorrupt) {
    const std::vector<uint8_t> t = TextBytes(1000, 2);
    const NaiveTransform good = Naive(t);
    BwtInverse inverse(t.size());
    auto restore = [&](const BwtStarts& s) {
        std::vector<uint8_t> data = good.last;
        return inverse.Restore(data.data(), data.size(), s);
    };
    const size_t count = SegmentsOf(t.size()).count;
    ASSERT_GE(count, size_t(3));
    for (const size_t q : {size_t(0), size_t(1), count - 1}) {
        for (const uint32_t bad : {0u, uint32_t(t.size()) + 1, 0x00FFFFFFu, 0xFFFFFFFFu}) {
            BwtStarts s = good.starts;
            s[q] = bad;
            EXPECT_EQ(restore(s), Status::kCorrupt) << "row " << bad << " for segment " << q;
        }
    }
    BwtStarts swapped = good.starts;
    std::swap(swapped[1], swapped[2]);
    EXPECT_EQ(restore(swapped), Status::kCorrupt) << "segments that do not meet";
    EXPECT_EQ(restore(good.starts), Status::kOk);
}

// The codec with a small block and a few threads, so block edges cost little.
template <size_t kBlock, unsigned kThreads>
const Codec kSmall{"BWT small",
                   kBwtCodec.magic,
                   kBwtCodec.version,
                   [](pb::codec::ByteReader& in, pb::codec::ByteWriter& out, uint64_t size) {
                       // The lambda captures nothing: block size and thread count come from the
                       // template arguments, so each pair is a codec of its own. Decoding is
                       // kBwtCodec's, as the stream carries its block size.
                       return pb::codec::BwtEncodeBlocks(in, out, size, kBlock, kThreads);
                   },
                   kBwtCodec.decode,
                   kBwtCodec.max_expansion};

TEST(BwtTransform, LargeBlocksCountedAndWalkedInTwoHalvesStillCheckEveryRow) {
    const size_t n = pb::codec::kBwtWalkSplitFrom + 3;
    const std::vector<uint8_t> t = TextBytes(n, 14);
    BwtForward forward(n);
    BwtStarts good{};
    ASSERT_EQ(forward.Transform(t.data(), n, good), Status::kOk);
    const std::vector<uint8_t> last(forward.last(), forward.last() + n);
    BwtInverse inverse(n);
    auto restore = [&](const BwtStarts& s, std::vector<uint8_t>& data) {
        data = last;
        return inverse.Restore(data.data(), n, s);
    };
    std::vector<uint8_t> data;
    ASSERT_EQ(restore(good, data), Status::kOk);
    EXPECT_EQ(data, t);
    // Counts handed in, as the ranks' decoder makes them, cut anywhere (one part at n).
    for (const size_t cut : {size_t(1), n / 2 + 1, n - 1, n}) {
        pb::codec::BwtColumnCounts counts{cut, {}};
        for (size_t i = 0; i < n; ++i) ++counts.part[i < cut ? 0 : 1][last[i]];
        data = last;
        ASSERT_EQ(inverse.Restore(data.data(), n, good, &counts), Status::kOk) << cut;
        EXPECT_EQ(data, t) << cut;
    }
    for (const size_t cut : {size_t(0), n + 1}) {
        const pb::codec::BwtColumnCounts counts{cut, {}};
        data = last;
        EXPECT_EQ(inverse.Restore(data.data(), n, good, &counts), Status::kCorrupt) << cut;
    }
    // Rows of one half swapped, rows swapped across the halves, a row out of range in each.
    const auto swapped = [&](size_t a, size_t b) {
        BwtStarts s = good;
        std::swap(s[a], s[b]);
        return s;
    };
    for (const BwtStarts& s : {swapped(1, 2), swapped(20, 21), swapped(15, 16), swapped(3, 30)})
        EXPECT_EQ(restore(s, data), Status::kCorrupt);
    for (const size_t q : {size_t(5), size_t(25)}) {
        BwtStarts s = good;
        s[q] = uint32_t(n) + 1;
        EXPECT_EQ(restore(s, data), Status::kCorrupt) << q;
    }
}

// A block sorted in halves must give the one sort's column and rows exactly, whether the halves
// are merged as they are, after their order is confirmed, or given up for the one sort.
TEST(BwtTransform, SortingInHalvesGivesTheWholeSortsColumnAndRows) {
    const size_t n = pb::codec::kBwtSortSplitFrom + 4097;
    const size_t h = n / 2;
    constexpr size_t kMargin = size_t{1} << 14;  // what the first half's sort sees past it
    // A random run U ends exactly where that view ends, and a copy of it lies early in the block:
    // the view of U's start is then a prefix of the copy's, and the byte after each decides their
    // true order, either way.
    auto copy_across_the_edge = [&](uint8_t after_copy, uint8_t after_run) {
        std::vector<uint8_t> t = TextBytes(n, 21);
        const std::vector<uint8_t> u = RandomBytes(kMargin + 1000, 22);
        const size_t run_at = h + kMargin - u.size();
        std::copy(u.begin(), u.end(), t.begin() + long(run_at));
        std::copy(u.begin(), u.end(), t.begin() + 1000);
        t[1000 + u.size()] = after_copy;
        t[h + kMargin] = after_run;
        return t;
    };
    // The bytes just past the first half occur before it, but shorter than the view.
    std::vector<uint8_t> edge_seen_before = TextBytes(n, 23);
    std::copy_n(edge_seen_before.begin() + long(h), kMargin, edge_seen_before.begin() + 5000);
    std::vector<uint8_t> two_copies = RandomBytes(n / 2, 24);
    two_copies.insert(two_copies.end(), two_copies.begin(), two_copies.end());
    two_copies.resize(n, 'x');
    const NamedInput inputs[] = {
        {"text", TextBytes(n, 20)},
        {"random", RandomBytes(n, 25)},
        {"edge_seen_before", edge_seen_before},
        {"copy_sorts_first", copy_across_the_edge(0x00, 0xFF)},
        {"copy_sorts_last", copy_across_the_edge(0xFF, 0x00)},
        {"two_copies", two_copies},
        {"one_byte", std::vector<uint8_t>(n, 0)},
        {"period_3", Period("abc", n)},
        {"text_at_the_smallest_split", TextBytes(pb::codec::kBwtSortSplitFrom, 26)},
    };
    for (const NamedInput& input : inputs) {
        SCOPED_TRACE(input.name);
        const size_t size = input.data.size();
        BwtForward one_sort(size, pb::codec::BwtSort::whole), forward(size);
        BwtStarts whole{}, halves{};
        ASSERT_EQ(one_sort.Transform(input.data.data(), size, whole), Status::kOk);
        const std::vector<uint8_t> want(one_sort.last(), one_sort.last() + size);
        ASSERT_EQ(forward.Transform(input.data.data(), size, halves), Status::kOk);
        std::vector<uint8_t> got(forward.last(), forward.last() + size);
        EXPECT_TRUE(got == want) << "the columns differ";
        EXPECT_EQ(halves, whole);

        BwtInverse inverse(size);
        ASSERT_EQ(inverse.Restore(got.data(), size, halves), Status::kOk);
        EXPECT_TRUE(got == input.data) << "the block did not come back";
    }
}

// The first version's encoder, kept to check that its archives still restore.
template <size_t kBlock, unsigned kThreads>
const Codec kColumn{"BWT column",
                    kBwtCodec.magic,
                    pb::codec::kBwtColumnVersion,
                    [](pb::codec::ByteReader& in, pb::codec::ByteWriter& out, uint64_t size) {
                        return pb::codec::BwtEncodeBlocks(in, out, size, kBlock, kThreads,
                                                          pb::codec::kBwtColumnVersion);
                    },
                    [](pb::codec::ByteReader& in, pb::codec::ByteWriter& out, uint64_t size) {
                        return pb::codec::BwtDecodeBlocks(in, out, size, kThreads,
                                                          pb::codec::kBwtColumnVersion);
                    },
                    1};

TEST(BwtCodec, RoundTripsAroundBlockEdges) {
    struct Case {
        const Codec& codec;
        size_t block;
    };
    // Block sizes under, at and over the number of segments, and one with full segments.
    const Case cases[] = {{kSmall<1, 3>, 1},      {kSmall<7, 1>, 7},       {kSmall<8, 3>, 8},
                          {kSmall<9, 2>, 9},      {kSmall<1000, 1>, 1000}, {kSmall<1000, 3>, 1000},
                          {kSmall<4096, 4>, 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE("block " + std::to_string(c.block));
        for (const size_t blocks : {1, 2, 3, 7}) {
            for (const long delta : {-1L, 0L, 1L}) {
                const long signed_n = long(blocks * c.block) + delta;
                // One block of one byte less one is 0 bytes, which is passed over; the signed type
                // keeps the subtraction from wrapping.
                if (signed_n <= 0) continue;
                const size_t n = size_t(signed_n);
                const std::string tag = std::to_string(n);
                ExpectRoundTrip(c.codec, {"text_" + tag, TextBytes(n, uint32_t(n))});
                ExpectRoundTrip(c.codec, {"random_" + tag, RandomBytes(n, uint32_t(n))});
                ExpectRoundTrip(c.codec, {"one_byte_" + tag, std::vector<uint8_t>(n, 'q')});
                // The length is given because the unit starts with a zero byte, which would
                // otherwise end the string at once.
                ExpectRoundTrip(c.codec,
                                {"period_3_" + tag, Period(std::string("\x00\xff\x7f", 3), n)});
            }
        }
    }
}

TEST(BwtCodec, ProgramBlocksAreEvenAndBounded) {
    for (const uint64_t size : {uint64_t(0), uint64_t(1), kBwtSplitAbove - 1, kBwtSplitAbove,
                                kBwtSplitAbove + 1, 2 * kBwtLargestBlock, 2 * kBwtLargestBlock + 1,
                                5 * kBwtLargestBlock - 1, uint64_t(1) << 40}) {
        const uint64_t block = BwtBlockFor(size);
        // Rounds up without adding to size first; 0 is set apart because size - 1 would wrap.
        const uint64_t blocks = size == 0 ? 0 : (size - 1) / block + 1;
        ASSERT_GE(block, uint64_t(1)) << size;
        EXPECT_LE(block, kBwtLargestBlock) << size;
        // Nothing for an empty input, one block up to kBwtSplitAbove, and past it at least two, or
        // as many as kBwtLargestBlock demands.
        EXPECT_EQ(blocks, size <= kBwtSplitAbove
                              ? std::min<uint64_t>(size, 1)
                              : std::max<uint64_t>(2, (size - 1) / kBwtLargestBlock + 1))
            << size;
        if (blocks > 1) {
            // Rounding the block size up takes the shortfall from the last block, less than one
            // byte per block: 10 bytes in 3 blocks of 4 leave 2, and 2 + 3 reaches 4.
            const uint64_t last_block = size - (blocks - 1) * block;
            EXPECT_GE(last_block + blocks, block) << "the last block is short: " << size;
        }
    }
}

TEST(BwtCodec, RoundTripsHardInputsAroundTheProgramsBlockEdges) {
    // One block up to kBwtSplitAbove, two just over it; two blocks of the largest size, three
    // just over that.
    std::vector<uint8_t> all_values(kBwtSplitAbove + 1);
    // 167 is odd, so each stretch of 256 bytes holds every value once; i / 256 shifts the next
    // stretch by one, so the text does not simply repeat every 256 bytes.
    for (size_t i = 0; i < all_values.size(); ++i) all_values[i] = uint8_t(i * 167 + i / 256);
    for (const size_t n : {kBwtSplitAbove - 1, kBwtSplitAbove, kBwtSplitAbove + 1}) {
        const std::string tag = std::to_string(n);
        ExpectRoundTrip(kBwtCodec, {"one_byte_" + tag, std::vector<uint8_t>(n, 0)});
        ExpectRoundTrip(kBwtCodec, {"period_2_" + tag, Period("ab", n)});
        ExpectRoundTrip(kBwtCodec,
                        {"all_values_" + tag, {all_values.begin(), all_values.begin() + long(n)}});
        ExpectRoundTrip(kBwtCodec, {"text_" + tag, TextBytes(n, 4)});
    }
    for (const size_t n : {2 * kBwtLargestBlock, 2 * kBwtLargestBlock + 1})
        ExpectRoundTrip(kBwtCodec, {"one_byte_" + std::to_string(n), std::vector<uint8_t>(n, 'z')});
}

TEST(BwtCodec, ThreadsChangeNothingInTheStream) {
    // Blocks large enough to get threads of their own: five of them, in batches of 1, 3 and 4.
    constexpr size_t kBlock = pb::codec::kBwtThreadWorthy;
    // The last block is 123 bytes short, so a partial block is covered as well.
    const std::vector<uint8_t> data = TextBytes(5 * kBlock - 123, 7);
    const auto one = EncodeToVector(kSmall<kBlock, 1>, data);
    EXPECT_EQ(EncodeToVector(kSmall<kBlock, 3>, data), one);
    EXPECT_EQ(EncodeToVector(kSmall<kBlock, 4>, data), one);
    // One round trip is enough for the thread counts above once their streams are equal byte for
    // byte.
    ExpectRoundTrip(kSmall<kBlock, 3>, {"text", data});
}

TEST(BwtCodec, AOneBlockFileSortedInHalvesWritesTheSameStream) {
    // Two threads sort a file of one block in halves, one thread sorts it whole.
    constexpr size_t kBlock = pb::codec::kBwtSortSplitFrom + 5;
    for (const auto& input : {NamedInput{"text", TextBytes(kBlock, 9)},
                              NamedInput{"period_5", Period("ab\x00cd", kBlock)}}) {
        SCOPED_TRACE(input.name);
        const auto halves = EncodeToVector(kSmall<kBlock, 2>, input.data);
        EXPECT_TRUE(halves == EncodeToVector(kSmall<kBlock, 1>, input.data));
        ExpectRoundTrip(kSmall<kBlock, 2>, input);
    }
}

TEST(BwtCodec, ColumnArchivesAreTheInputPlusAFewBytesPerBlock) {
    // The block size once, then per block a start row per 256 bytes (one at least) and its bytes.
    for (const size_t n : {size_t(1), size_t(5), size_t(1000), size_t(2500)}) {
        const auto archive = EncodeToVector(kColumn<1000, 2>, RandomBytes(n, 1));
        const size_t blocks = (n + 999) / 1000;
        EXPECT_LE(archive.size(), kHeaderSize + 4 + n + blocks * 4 * 4) << n;
    }
}

TEST(BwtCodec, RanksOfRandomBytesStayNearTheirSize) {
    // Random bytes have few runs and ranks of 254 or more in about 1 of 128, which take 2 bytes.
    const size_t big = kBwtSplitAbove + 5;  // two blocks in the program
    const auto archive = EncodeToVector(kBwtCodec, RandomBytes(big, 2));
    EXPECT_LE(archive.size(), kHeaderSize + 4 + big + big / 64 + 2 * (4 * 32 + 5)) << big;
}

// Overwrites four bytes in place, lowest first: 1001 is 0x3E9 and is written as E9 03 00 00. The
// vector must already reach at + 4.
void PutU32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int k = 0; k < 4; ++k) v[at + size_t(k)] = uint8_t(x >> (8 * k));
}

// A 32-bit field of an archive set to a value the decoder must refuse.
struct FieldPatch {
    size_t at;
    uint32_t value;
    bool must_be_corrupt;  // else any refusal will do
};

template <size_t N>
void ExpectRefused(const std::vector<uint8_t>& good, const FieldPatch (&cases)[N]) {
    std::vector<uint8_t> out;
    for (const FieldPatch& c : cases) {
        std::vector<uint8_t> bad = good;
        PutU32(bad, c.at, c.value);
        const Status s = DecodeFromVector(kBwtCodec, bad, out);
        if (c.must_be_corrupt) {
            EXPECT_EQ(s, Status::kCorrupt) << c.value << " at " << c.at;
        } else {
            EXPECT_NE(s, Status::kOk) << c.value << " at " << c.at;
        }
    }
}

uint32_t GetU32(const std::vector<uint8_t>& v, size_t at) {
    uint32_t x = 0;
    for (int k = 0; k < 4; ++k) x |= uint32_t(v[at + size_t(k)]) << (8 * k);
    return x;
}

TEST(BwtCodec, BadBlockSizesRowsRulesAndLengthsAreRefused) {
    // Two blocks of 1000 and one of 500. Each block: its start rows (the primary index first),
    // the rule byte, the length of its ranks and the ranks.
    const std::vector<uint8_t> data = TextBytes(2500, 3);
    const auto good = EncodeToVector(kSmall<1000, 2>, data);
    const size_t block_size_at = kHeaderSize;
    const size_t first_primary_at = kHeaderSize + 4;
    const size_t rule_at = first_primary_at + SegmentsOf(1000).count * 4;
    const size_t length_at = rule_at + 1;
    const uint32_t length = GetU32(good, length_at);
    const size_t second_primary_at = length_at + 4 + length;
    ASSERT_LT(second_primary_at, good.size());
    std::vector<uint8_t> out;

    const FieldPatch cases[] = {
        {block_size_at, 0, true},
        {block_size_at, uint32_t(pb::codec::kBwtMaxBlock) + 1, true},
        {block_size_at, 0xFFFFFFFF, true},
        {block_size_at, 999, false},
        {block_size_at, 1001, false},
        {block_size_at, 2500, false},
        {first_primary_at, 0, true},
        {first_primary_at, 1001, true},
        {first_primary_at, 0x7FFFFFFF, true},
        {first_primary_at, 0xFFFFFFFF, true},
        {second_primary_at, 0, true},
        {second_primary_at, 1001, true},
        {length_at, 0, true},
        {length_at, uint32_t(RankCodeBound(1000)) + 1, true},
        {length_at, 0xFFFFFFFF, true},
        {length_at, length - 1, false},
        {length_at, length + 1, false},
    };
    ExpectRefused(good, cases);
    for (const uint8_t rule : {uint8_t(2), uint8_t(0x80), uint8_t(0xFF)}) {
        std::vector<uint8_t> bad = good;
        bad[rule_at] = rule;
        EXPECT_EQ(DecodeFromVector(kBwtCodec, bad, out), Status::kCorrupt) << int(rule);
    }
    {
        std::vector<uint8_t> bad = good;
        bad[rule_at] ^= 1;  // the other rule: other bytes, which the checksum refuses
        EXPECT_NE(DecodeFromVector(kBwtCodec, bad, out), Status::kOk);
    }
    // Every other row in range for the primary index must be refused too.
    const uint32_t primary = GetU32(good, first_primary_at);
    for (uint32_t row = 1; row <= 1000; ++row) {
        if (row == primary) continue;
        std::vector<uint8_t> bad = good;
        PutU32(bad, first_primary_at, row);
        ASSERT_NE(DecodeFromVector(kBwtCodec, bad, out), Status::kOk) << "primary " << row;
    }
}

TEST(BwtCodec, OtherVersionsAreRefused) {
    const auto good = EncodeToVector(kBwtCodec, TextBytes(3000, 8));
    std::vector<uint8_t> out;
    for (const uint8_t version : {uint8_t(0), uint8_t(3), uint8_t(0xFF)}) {
        std::vector<uint8_t> bad = good;
        bad[4] = version;
        EXPECT_EQ(DecodeFromVector(kBwtCodec, bad, out), Status::kUnsupportedVersion)
            << int(version);
    }
    EXPECT_EQ(DecodeFromVector(kBwtCodec, good, out), Status::kOk);
}

// 315 bytes of text as the program of December 2026 stored them: format version 1, one block
// of its sorted column.
const uint8_t kDecemberArchive[] = {
    0x50, 0x42, 0x42, 0x57, 0x01, 0x00, 0x3b, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xc5, 0x41,
    0x7d, 0xdb, 0x92, 0xe0, 0xe3, 0x3c, 0x3b, 0x01, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00, 0x1c, 0x00,
    0x00, 0x00, 0x20, 0x2e, 0x72, 0x72, 0x72, 0x2e, 0x2e, 0x66, 0x66, 0x66, 0x6e, 0x6e, 0x6e, 0x64,
    0x64, 0x64, 0x64, 0x64, 0x64, 0x73, 0x73, 0x73, 0x74, 0x74, 0x74, 0x73, 0x73, 0x73, 0x6d, 0x6d,
    0x6d, 0x73, 0x73, 0x73, 0x65, 0x65, 0x65, 0x65, 0x65, 0x65, 0x65, 0x65, 0x65, 0x79, 0x79, 0x79,
    0x65, 0x65, 0x65, 0x66, 0x66, 0x66, 0x65, 0x65, 0x65, 0x2c, 0x2c, 0x2c, 0x68, 0x68, 0x68, 0x36,
    0x36, 0x36, 0x73, 0x73, 0x73, 0x32, 0x32, 0x32, 0x20, 0x20, 0x20, 0x30, 0x30, 0x30, 0x32, 0x32,
    0x32, 0x20, 0x20, 0x20, 0x20, 0x20, 0x72, 0x72, 0x72, 0x20, 0x20, 0x20, 0x6d, 0x6d, 0x6d, 0x20,
    0x20, 0x20, 0x65, 0x65, 0x65, 0x69, 0x69, 0x69, 0x6f, 0x6f, 0x6f, 0x20, 0x20, 0x20, 0x65, 0x65,
    0x65, 0x65, 0x65, 0x65, 0x68, 0x68, 0x68, 0x72, 0x72, 0x72, 0x68, 0x68, 0x68, 0x74, 0x74, 0x74,
    0x6c, 0x6c, 0x6c, 0x44, 0x44, 0x44, 0x74, 0x74, 0x74, 0x74, 0x74, 0x74, 0x63, 0x63, 0x63, 0x62,
    0x62, 0x62, 0x77, 0x77, 0x77, 0x6f, 0x6f, 0x6f, 0x6f, 0x6f, 0x6f, 0x20, 0x20, 0x20, 0x6f, 0x6f,
    0x6f, 0x63, 0x63, 0x63, 0x74, 0x74, 0x74, 0x74, 0x74, 0x74, 0x77, 0x77, 0x77, 0x74, 0x74, 0x74,
    0x68, 0x68, 0x68, 0x66, 0x66, 0x66, 0x68, 0x68, 0x68, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x63,
    0x63, 0x63, 0x69, 0x69, 0x69, 0x42, 0x42, 0x42, 0x6f, 0x6f, 0x6f, 0x61, 0x61, 0x61, 0x65, 0x65,
    0x65, 0x75, 0x75, 0x75, 0x6d, 0x6d, 0x6d, 0x6c, 0x6c, 0x6c, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20,
    0x72, 0x72, 0x72, 0x63, 0x63, 0x63, 0x73, 0x73, 0x73, 0x73, 0x73, 0x73, 0x72, 0x72, 0x72, 0x20,
    0x20, 0x20, 0x65, 0x65, 0x65, 0x67, 0x67, 0x67, 0x65, 0x65, 0x65, 0x70, 0x70, 0x70, 0x77, 0x77,
    0x77, 0x6f, 0x6f, 0x6f, 0x6f, 0x6f, 0x6f, 0x69, 0x69, 0x69, 0x61, 0x61, 0x61, 0x6b, 0x6b, 0x6b,
    0x69, 0x69, 0x69, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x69, 0x69, 0x69, 0x6f, 0x6f, 0x6f, 0x72,
    0x72, 0x72, 0x72, 0x72, 0x72, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x6c, 0x6c,
    0x6c, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x62, 0x62, 0x62};

std::vector<uint8_t> DecemberText() {
    std::string s;
    for (int i = 0; i < 3; ++i)
        s += "Blocks of this file were sorted by the program of December 2026, which wrote the "
             "sorted column as it is. ";
    return Bytes(s);
}

TEST(BwtCodec, RestoresTheColumnArchivesOfTheFirstVersion) {
    std::vector<uint8_t> out;
    const std::vector<uint8_t> december(std::begin(kDecemberArchive), std::end(kDecemberArchive));
    ASSERT_EQ(december[4], pb::codec::kBwtColumnVersion);
    ASSERT_EQ(DecodeFromVector(kBwtCodec, december, out), Status::kOk);
    EXPECT_EQ(out, DecemberText());
    // The column encoder is kept for this: the program's decoder restores what it writes, around
    // block edges and with several blocks in flight.
    for (const auto& input : HardInputs()) {
        SCOPED_TRACE(input.name);
        const auto archive = EncodeToVector(kColumn<7, 3>, input.data);
        ASSERT_EQ(archive[4], pb::codec::kBwtColumnVersion);
        ASSERT_EQ(DecodeFromVector(kBwtCodec, archive, out), Status::kOk);
        EXPECT_EQ(out, input.data);
    }
}

TEST(BwtCodec, ColumnArchivesStillGoThroughTheDamagedArchiveTable) {
    // The table with the column codec's own decoder, and its cuts and flips again through the
    // program's decoder, which takes them by their version.
    const std::vector<uint8_t> data = TextBytes(5000, 9);
    ExpectRefusesDamage(kColumn<1000, 2>, data);
    const auto archive = EncodeToVector(kColumn<1000, 2>, data);
    std::vector<uint8_t> out;
    for (size_t cut = 0; cut < archive.size(); cut += 97) {
        const std::vector<uint8_t> bad(archive.begin(), archive.begin() + long(cut));
        EXPECT_NE(DecodeFromVector(kBwtCodec, bad, out), Status::kOk) << "cut at " << cut;
    }
    for (size_t at = kHeaderSize; at < archive.size(); at += 53) {
        std::vector<uint8_t> bad = archive;
        bad[at] ^= 0x04;
        EXPECT_NE(DecodeFromVector(kBwtCodec, bad, out), Status::kOk) << "flip at " << at;
    }
}

// The ranks alone: the worked example of the documentation page, round trips of columns that
// reach every kind of symbol, and codes no encoder writes.
std::vector<uint8_t> RankCode(const std::vector<uint8_t>& column, RankRule rule) {
    std::vector<uint8_t> code(RankCodeBound(column.size()));
    code.resize(EncodeRanks(column.data(), column.size(), rule, code.data()));
    return code;
}

TEST(BwtRanks, CodeTheDocumentedExample) {
    const std::vector<uint8_t> column = Bytes("ardrcaaaabb");
    EXPECT_EQ(RankCode(column, RankRule::to_front),
              (std::vector<uint8_t>{0x62, 0x73, 0x66, 0x02, 0x66, 0x04, 0x00, 0x00, 0x66, 0x00}));
    EXPECT_EQ(RankCode(column, RankRule::to_second),
              (std::vector<uint8_t>{0x62, 0x73, 0x66, 0x03, 0x66, 0x05, 0x02, 0x01, 0x66, 0x02}));
}

// The code as the rules read: the list moved one byte at a time, the run written when it ends.
std::vector<uint8_t> PlainRankCode(const std::vector<uint8_t>& column, RankRule rule) {
    std::vector<uint8_t> list(256), code;
    std::iota(list.begin(), list.end(), uint8_t{0});
    bool after_run = true;
    size_t run = 0;
    const auto put_run = [&] {
        for (; run != 0; run = (run - (2 - (run & 1))) >> 1) code.push_back(uint8_t(1 - (run & 1)));
    };
    for (const uint8_t c : column) {
        const size_t r = size_t(std::find(list.begin(), list.end(), c) - list.begin());
        if (r == 0) {
            ++run;
            continue;
        }
        if (run != 0) after_run = true;
        put_run();
        if (r < 254) {
            code.push_back(uint8_t(r + 1));
        } else {
            code.insert(code.end(), {0xFF, uint8_t(r - 254)});
        }
        const size_t to = rule == RankRule::to_front ? 0 : r >= 2 ? 1 : after_run ? 1 : 0;
        list.erase(list.begin() + long(r));
        list.insert(list.begin() + long(to), c);
        after_run = false;
    }
    put_run();
    return code;
}

// Moves of every length, under both rules: runs of 1 to 4 bytes drawn from alphabets of 2 to 256
// values, so that ranks of 1 follow runs and ranks reach every place of the list, by either form
// of the encoder's list.
TEST(BwtRanks, CodeAsThePlainListsMovesDo) {
    std::vector<NamedInput> columns = HardInputs();
    uint32_t seed = 12345;
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
    const auto drawn = [&next](std::vector<uint8_t>& column, uint32_t alphabet, size_t more) {
        for (const size_t end = column.size() + more; column.size() < end;)
            column.insert(column.end(), 1 + next() % 4, uint8_t(next() % alphabet));
    };
    for (const uint32_t alphabet : {2u, 5u, 17u, 40u, 100u, 256u}) {
        std::vector<uint8_t> column;
        drawn(column, alphabet, 20000);
        columns.push_back({"alphabet of " + std::to_string(alphabet), column});
    }
    // Stretches of 70,000 bytes of large ranks, small ones and large ones again: the encoder
    // changes the form of its list between them.
    std::vector<uint8_t> stretches;
    for (const uint32_t alphabet : {256u, 3u, 256u}) drawn(stretches, alphabet, 70000);
    columns.push_back({"stretches", stretches});
    // Runs of 1 to 40 bytes, whose ends the encoder finds 16 bytes at a time, then one across
    // the edge of its first 64 KiB span.
    std::vector<uint8_t> long_runs;
    for (size_t m = 1; m <= 40; ++m) long_runs.insert(long_runs.end(), m, uint8_t(m % 7));
    long_runs.resize(65536 + 30, 'q');
    long_runs.push_back('r');
    columns.push_back({"long runs", long_runs});
    for (const RankRule rule : {RankRule::to_front, RankRule::to_second}) {
        for (const auto& c : columns) {
            SCOPED_TRACE(c.name + (rule == RankRule::to_front ? " / to_front" : " / to_second"));
            EXPECT_EQ(RankCode(c.data, rule), PlainRankCode(c.data, rule));
        }
    }
}

TEST(BwtRanks, RoundTripUnderBothRules) {
    std::vector<NamedInput> columns = HardInputs();
    // Runs of every length up to 70 and around powers of two, between other bytes.
    std::vector<uint8_t> runs;
    for (size_t m = 1; m <= 70; ++m) runs.insert(runs.insert(runs.end(), 'x'), m, uint8_t(m));
    for (const size_t m : {127, 128, 129, 255, 256, 257, 65535, 65536, 65537})
        runs.insert(runs.insert(runs.end(), 'y'), m, 0);
    columns.push_back({"runs", runs});
    // Ranks 254 and 255, which are escaped: the byte values rising, four times over.
    std::vector<uint8_t> escapes;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 256; ++i) escapes.push_back(uint8_t(i));
    columns.push_back({"escapes", escapes});
    for (const RankRule rule : {RankRule::to_front, RankRule::to_second}) {
        for (const auto& c : columns) {
            SCOPED_TRACE(c.name + (rule == RankRule::to_front ? " / to_front" : " / to_second"));
            const auto code = RankCode(c.data, rule);
            EXPECT_LE(code.size(), RankCodeBound(c.data.size()));
            std::vector<uint8_t> back(c.data.size());
            ASSERT_EQ(DecodeRanks(code.data(), code.size(), rule, back.data(), back.size()),
                      Status::kOk);
            EXPECT_EQ(back, c.data);
        }
    }
    // After the first pass nearly every byte is 255 or 254 places back: 770 and 767 escapes.
    const auto front = RankCode(escapes, RankRule::to_front);
    const auto second = RankCode(escapes, RankRule::to_second);
    EXPECT_EQ(front.size(), 1794u);
    EXPECT_EQ(std::count(front.begin(), front.end(), 0xFF), 770);
    EXPECT_EQ(second.size(), 1791u);
    EXPECT_EQ(std::count(second.begin(), second.end(), 0xFF), 767);
}

TEST(BwtRanks, TakeTheCheaperRuleWhereItsCodeFits) {
    // A run broken by one stray byte keeps its front under the second rule: one rank 1 fewer.
    std::vector<uint8_t> strays;
    for (int k = 0; k < 200; ++k) {
        strays.insert(strays.end(), 20, 'a');
        strays.push_back(uint8_t('b' + k % 5));
    }
    // Two bytes in turn: the plain list gives rank 1 each time, the second rule rank 0 and 1.
    const std::vector<uint8_t> turns = Period("ab", 2000);
    // The byte values rising: the second rule's code is smaller, but longer than the column.
    std::vector<uint8_t> rising;
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 256; ++i) rising.push_back(uint8_t(i));
    struct Case {
        const char* what;
        const std::vector<uint8_t>& column;
        RankRule want;
    };
    const Case cases[] = {
        {"strays", strays, RankRule::to_second},
        {"turns", turns, RankRule::to_front},
        {"rising", rising, RankRule::to_front},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = c.column.size();
        std::vector<uint8_t> wide(RankCodeBound(n)), narrow(n);
        const auto code = EncodeCheaperRanks(c.column.data(), n, wide.data(), narrow.data());
        EXPECT_EQ(code.rule, c.want);
        EXPECT_EQ(code.data[0], c.want == RankRule::to_front ? wide.data() : narrow.data());
        EXPECT_EQ(std::vector<uint8_t>(code.data[0], code.data[0] + code.length[0]),
                  RankCode(c.column, c.want));
    }
    EXPECT_LT(RankCode(rising, RankRule::to_second).size(),
              RankCode(rising, RankRule::to_front).size());
}

TEST(BwtRanks, LargeColumnsAreCodedInPartsOfTheirOwn) {
    const size_t n = pb::codec::kRankSplitFrom + 7;
    ASSERT_EQ(RankPartsOf(n).count, 2u);
    std::vector<uint8_t> column = TextBytes(n, 12);
    std::sort(column.begin(), column.begin() + long(n / 3));  // long runs across the cut
    std::vector<uint8_t> wide(RankCodeBound(n)), narrow(n);
    const auto code = EncodeCheaperRanks(column.data(), n, wide.data(), narrow.data());
    // Each part is the code of its own bytes from a fresh list.
    const size_t cut = RankPartsOf(n).length;
    const std::vector<uint8_t> first(column.begin(), column.begin() + long(cut));
    const std::vector<uint8_t> second(column.begin() + long(cut), column.end());
    EXPECT_EQ(std::vector<uint8_t>(code.data[0], code.data[0] + code.length[0]),
              RankCode(first, code.rule));
    EXPECT_EQ(std::vector<uint8_t>(code.data[1], code.data[1] + code.length[1]),
              RankCode(second, code.rule));

    std::vector<uint8_t> joined(code.data[0], code.data[0] + code.length[0]);
    joined.insert(joined.end(), code.data[1], code.data[1] + code.length[1]);
    std::vector<uint8_t> back(n);
    ASSERT_EQ(DecodeRankParts(joined.data(), code.length, code.rule, back.data(), n), Status::kOk);
    EXPECT_EQ(back, column);
    // Lengths that cut the parts elsewhere leave one part short and the other long.
    for (const long shift : {-1L, 1L}) {
        std::array<size_t, pb::codec::kRankParts> lengths = code.length;
        lengths[0] = size_t(long(lengths[0]) + shift);
        lengths[1] = size_t(long(lengths[1]) - shift);
        EXPECT_EQ(DecodeRankParts(joined.data(), lengths, code.rule, back.data(), n),
                  Status::kCorrupt)
            << shift;
    }
}

TEST(BwtCodec, BadLengthsOfTheTwoPartsAreRefused) {
    // One block of kRankSplitFrom + 10 bytes: 32 start rows, the rule, the two parts' lengths.
    const size_t n = pb::codec::kRankSplitFrom + 10;
    ASSERT_EQ(SegmentsOf(n).count, 32u);
    const std::vector<uint8_t> good = EncodeToVector(kSmall<n, 1>, TextBytes(n, 13));
    const size_t first_at = kHeaderSize + 4 + 32 * 4 + 1;
    const size_t second_at = first_at + 4;
    const uint32_t first = GetU32(good, first_at), second = GetU32(good, second_at);
    ASSERT_EQ(kHeaderSize + 4 + 32 * 4 + 1 + 8 + first + second, good.size());
    std::vector<uint8_t> out;
    const uint32_t most = uint32_t(RankCodeBound(RankPartsOf(n).length));
    const FieldPatch cases[] = {
        {first_at, 0, true},         {second_at, 0, true},         {first_at, most + 1, true},
        {second_at, most + 1, true}, {first_at, first + 1, false}, {second_at, second - 1, false},
    };
    ExpectRefused(good, cases);
    ASSERT_EQ(DecodeFromVector(kBwtCodec, good, out), Status::kOk);
}

TEST(BwtRanks, CodesNoEncoderWritesAreCorrupt) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        size_t n;
    };
    const Case cases[] = {
        {"empty for one byte", {}, 1},
        {"fewer bytes than the column", {0x62, 0x00}, 3},
        {"a rank past the column's end", {0x00, 0x62}, 1},
        {"a run past the column's end", {0x01, 0x01}, 5},
        {"a run of 2^40", std::vector<uint8_t>(41, 0x00), 1000},
        {"an escape at the end", {0x62, 0xFF}, 2},
        {"an escape of rank 256", {0xFF, 0x02}, 1},
        {"an escape of rank 510", {0xFF, 0xFF}, 1},
    };
    for (const Case& c : cases) {
        for (const RankRule rule : {RankRule::to_front, RankRule::to_second}) {
            std::vector<uint8_t> column(c.n);
            EXPECT_EQ(DecodeRanks(c.code.data(), c.code.size(), rule, column.data(), c.n),
                      Status::kCorrupt)
                << c.what;
        }
    }
}

}  // namespace
