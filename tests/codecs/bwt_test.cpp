// The Burrows–Wheeler transform: exact rows against a naive sort, block edges, bad rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>

#include "bwt_codec.h"
#include "bwt_transform.h"
#include "codec_cases.h"

namespace {

using pb::codec::BwtBlockFor;
using pb::codec::BwtForward;
using pb::codec::BwtInverse;
using pb::codec::BwtStarts;
using pb::codec::Codec;
using pb::codec::kBwtCodec;
using pb::codec::kBwtLargestBlock;
using pb::codec::kBwtSplitAbove;
using pb::codec::kHeaderSize;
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

// Checks the forward transform against Naive before inverting it, so an error that the two
// directions share cannot cancel out unnoticed.
TEST(BwtTransform, MatchesANaiveSortAndInvertsExactly) {
    for (const auto& input : HardInputs()) {
        SCOPED_TRACE(input.name);
        const size_t n = input.data.size();
        const NaiveTransform want = Naive(input.data);
        BwtForward forward(n);
        BwtStarts starts{};
        ASSERT_EQ(forward.Transform(input.data.data(), n, starts), Status::ok);
        // Restore works in place, replacing the last column with the text, so it gets a copy of
        // the transform's output.
        std::vector<uint8_t> data(forward.last(), forward.last() + n);
        EXPECT_EQ(data, want.last);
        EXPECT_EQ(starts, want.starts);

        BwtInverse inverse(n);
        ASSERT_EQ(inverse.Restore(data.data(), n, starts), Status::ok);
        EXPECT_EQ(data, input.data);
    }
}

TEST(BwtTransform, RowsOutOfRangeOrOutOfOrderAreCorrupt) {
    const std::vector<uint8_t> t = TextBytes(1000, 2);
    const NaiveTransform good = Naive(t);
    BwtInverse inverse(t.size());
    auto restore = [&](const BwtStarts& s) {
        // A fresh copy for each call, since Restore may overwrite the bytes it is given; the
        // inverse itself is reused throughout.
        std::vector<uint8_t> data = good.last;
        return inverse.Restore(data.data(), data.size(), s);
    };
    const size_t count = SegmentsOf(t.size()).count;
    // The cases below touch segments 0, 1 and the last, and swap 1 with 2, so fewer than three
    // would index wrongly or test nothing.
    ASSERT_GE(count, size_t(3));
    for (const size_t q : {size_t(0), size_t(1), count - 1}) {
        // Rows run from 1 to n for a text of n bytes: 0 is the sentinel's row, and 1001 is the
        // first one past the end here.
        for (const uint32_t bad : {0u, uint32_t(t.size()) + 1, 0x00FFFFFFu, 0xFFFFFFFFu}) {
            BwtStarts s = good.starts;
            s[q] = bad;
            EXPECT_EQ(restore(s), Status::corrupt) << "row " << bad << " for segment " << q;
        }
    }
    BwtStarts swapped = good.starts;
    // Both rows are in range, so a range check alone cannot catch this; the restored segments have
    // to be checked against each other.
    std::swap(swapped[1], swapped[2]);
    EXPECT_EQ(restore(swapped), Status::corrupt) << "segments that do not meet";
    // The good rows still restore after all the refusals, so a failed call leaves the inverse
    // usable.
    EXPECT_EQ(restore(good.starts), Status::ok);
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

TEST(BwtCodec, OutputIsTheInputPlusAFewBytesPerBlock) {
    // The block size once, then per block a start row per 256 bytes (one at least) and its bytes.
    for (const size_t n : {size_t(1), size_t(5), size_t(1000), size_t(2500)}) {
        const auto archive = EncodeToVector(kSmall<1000, 2>, RandomBytes(n, 1));
        const size_t blocks = (n + 999) / 1000;
        // A block of 1000 bytes has at most four start rows of 4 bytes: for 2500 bytes in three
        // blocks that allows 4 + 48 bytes beyond the header and the data.
        EXPECT_LE(archive.size(), kHeaderSize + 4 + n + blocks * 4 * 4) << n;
    }
    const size_t big = 3 * kBwtSplitAbove + 5;  // two blocks in the program
    const auto archive = EncodeToVector(kBwtCodec, RandomBytes(big, 2));
    EXPECT_LE(archive.size(), kHeaderSize + 4 + big + 2 * 4 * pb::codec::kBwtChains) << big;
}

// Overwrites four bytes in place, lowest first: 1001 is 0x3E9 and is written as E9 03 00 00. The
// vector must already reach at + 4.
void PutU32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int k = 0; k < 4; ++k) v[at + size_t(k)] = uint8_t(x >> (8 * k));
}

TEST(BwtCodec, BadBlockSizesAndPrimaryIndexesAreRefused) {
    // Two blocks of 1000 and one of 500; the primary index of the first block follows the
    // block size, the second block's its start rows and 1000 bytes later.
    const std::vector<uint8_t> data = TextBytes(2500, 3);
    const auto good = EncodeToVector(kSmall<1000, 2>, data);
    const size_t block_size_at = kHeaderSize;
    const size_t first_primary_at = kHeaderSize + 4;
    // Skips the first block's start rows, 4 bytes each, and its 1000 bytes of data.
    const size_t second_primary_at = first_primary_at + SegmentsOf(1000).count * 4 + 1000;
    std::vector<uint8_t> out;

    struct Case {
        size_t at;
        uint32_t value;
        bool must_be_corrupt;  // else any refusal will do
    };
    // Sizes 999, 1001 and 2500 are in range themselves but put the block edges elsewhere, so what
    // the decoder trips over first depends on the data, and only success is ruled out. For the
    // rows, 1001 is one past the last row of a 1000-byte block.
    const Case cases[] = {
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
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        PutU32(bad, c.at, c.value);
        // The program's own decoder reads these small blocks, taking their size from the stream.
        const Status s = DecodeFromVector(kBwtCodec, bad, out);
        if (c.must_be_corrupt) {
            EXPECT_EQ(s, Status::corrupt) << c.value << " at " << c.at;
        } else {
            EXPECT_NE(s, Status::ok) << c.value << " at " << c.at;
        }
    }
    // Every other row in range for the primary index must be refused too.
    uint32_t primary = 0;
    for (int k = 0; k < 4; ++k) primary |= uint32_t(good[first_primary_at + size_t(k)]) << (8 * k);
    for (uint32_t row = 1; row <= 1000; ++row) {
        // The true row restores the data and must be left out; the other 999 start the first
        // segment at a wrong place.
        if (row == primary) continue;
        std::vector<uint8_t> bad = good;
        PutU32(bad, first_primary_at, row);
        ASSERT_NE(DecodeFromVector(kBwtCodec, bad, out), Status::ok) << "primary " << row;
    }
}

}  // namespace
