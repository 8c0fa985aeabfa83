// Adaptive arithmetic coding: escapes after long absences, count rescaling, and precision.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "adaptive_arithmetic_codec.h"
#include "codec_cases.h"

namespace {

using pb::codec::kAdaptiveArithmeticCodec;
using pb::codec::kHeaderSize;
using pb::codec::Status;

std::vector<uint8_t> Repeat(uint8_t b, size_t n) {
    return std::vector<uint8_t>(n, b);
}

void Append(std::vector<uint8_t>& v, const std::vector<uint8_t>& more) {
    v.insert(v.end(), more.begin(), more.end());
}

std::vector<uint8_t> AllValues() {
    std::vector<uint8_t> v(256);
    for (size_t i = 0; i < 256; ++i) v[i] = uint8_t(i);
    return v;
}

// Order-0 entropy of v in bytes.
double EntropyBytes(const std::vector<uint8_t>& v) {
    double count[256] = {};
    for (const uint8_t b : v) ++count[b];
    double bits = 0;
    for (const double c : count)
        if (c != 0) bits -= c * std::log2(c / double(v.size()));
    return bits / 8;
}

// Counts are halved whenever their total reaches 2^16, so a long run halves them many times and
// a byte seen only before it drops to zero and must be escaped again when it comes back.
TEST(AdaptiveArithmetic, BytesReturningAfterTheirCountsWereHalvedAway) {
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> v = Repeat('a', 300000);  // a byte first seen late
        v.push_back('b');
        Append(v, Repeat('a', 1000));
        cases.push_back({"first_seen_late", v});
    }
    {
        std::vector<uint8_t> v = {'q', 'r'};  // seen once, then gone through many halvings
        Append(v, Repeat('a', 200000));
        Append(v, {'q', 'r', 'q'});
        Append(v, Repeat('a', 70000));
        cases.push_back({"back_after_halving", v});
    }
    {
        // Every value seen (no escape left), then one value long enough to zero the others.
        std::vector<uint8_t> v = AllValues();
        Append(v, Repeat(0xFF, 250000));
        Append(v, AllValues());
        Append(v, Repeat(0x00, 70000));
        Append(v, AllValues());
        cases.push_back({"all_values_around_runs", v});
    }
    {
        // The total sits at the rescale limit with both count models halving at different times.
        std::vector<uint8_t> v;
        std::mt19937 rng(7);
        for (size_t i = 0; i < 400000; ++i) v.push_back(uint8_t(rng() % 3 == 0 ? rng() : 'e'));
        cases.push_back({"skewed_across_many_halvings", v});
    }
    for (const auto& c : cases) {
        ExpectRoundTrip(kAdaptiveArithmeticCodec, {c.name, c.data});
        const auto archive = EncodeToVector(kAdaptiveArithmeticCodec, c.data);
        EXPECT_LE(double(archive.size() - kHeaderSize), 1.002 * EntropyBytes(c.data) + 1024)
            << c.name;
    }
}

// A model without enough precision, or one that keeps probability on bytes that never occur,
// loses most on stationary sources; the archive must stay within 0.2% (+1 KiB) of the entropy.
TEST(AdaptiveArithmetic, StaysCloseToTheEntropyOfStationarySources) {
    struct Source {
        const char* name;
        double (*draw)(std::mt19937&);
    };
    const Source sources[] = {
        {"uniform", [](std::mt19937& r) { return double(r() % 256); }},
        {"geometric",
         [](std::mt19937& r) { return double(std::geometric_distribution<int>(0.2)(r) % 256); }},
        {"two_symbols_99_to_1", [](std::mt19937& r) { return r() % 100 == 0 ? 1.0 : 0.0; }},
        {"sixteen_of_256", [](std::mt19937& r) { return double((r() % 16) * 16 + 3); }},
    };
    for (const auto& src : sources) {
        std::mt19937 rng(11);
        std::vector<uint8_t> v(size_t(1) << 21);
        for (auto& b : v) b = uint8_t(src.draw(rng));
        const auto archive = EncodeToVector(kAdaptiveArithmeticCodec, v);
        EXPECT_LE(double(archive.size() - kHeaderSize), 1.002 * EntropyBytes(v) + 1024) << src.name;
        ExpectRoundTrip(kAdaptiveArithmeticCodec, {src.name, v});
    }
}

// The coding table is rebuilt after 16 bytes, then after periods that grow with the position to
// 1024 bytes (from 64 KiB on). Sizes just around those rebuilds, and a new byte value as the first
// or last byte of a period, must round-trip: the decoder rebuilds at the same byte as the encoder.
TEST(AdaptiveArithmetic, RoundTripsAroundTableRebuilds) {
    std::vector<std::pair<std::string, std::vector<uint8_t>>> cases;
    for (const size_t n : {size_t{15}, size_t{16}, size_t{17}, size_t{33}, size_t{65535},
                           size_t{65536}, size_t{65537}, size_t{65536 + 1023}}) {
        std::vector<uint8_t> v(n);
        std::mt19937 rng{static_cast<unsigned>(n)};
        for (auto& b : v) b = uint8_t('a' + rng() % 5);
        cases.push_back({"size_" + std::to_string(n), v});
    }
    for (const size_t at : {size_t{15}, size_t{16}, size_t{17}, size_t{65536}, size_t{65537}}) {
        std::vector<uint8_t> v = Repeat('x', at);
        v.push_back('y');  // first seen next to a rebuild, then again right after it
        Append(v, Repeat('x', 3));
        v.push_back('y');
        Append(v, Repeat('x', 2000));
        cases.push_back({"new_byte_at_" + std::to_string(at), v});
    }
    for (const auto& [name, data] : cases) ExpectRoundTrip(kAdaptiveArithmeticCodec, {name, data});
}

// A damaged or altered archive and what decoding it must give; original is what an archive
// decoded as ok must restore.
struct DecodeCase {
    const char* name;
    std::vector<uint8_t> archive;
    Status expected;
};

void ExpectDecodes(const std::vector<uint8_t>& original, const std::vector<DecodeCase>& cases) {
    for (const DecodeCase& c : cases) {
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kAdaptiveArithmeticCodec, c.archive, out), c.expected) << c.name;
        if (c.expected == Status::kOk) {
            EXPECT_EQ(out, original);
        }
    }
}

}  // namespace

// Four range coders take the positions of each 1 MiB block in turn, so the last block can leave
// a coder with one symbol fewer than the others; a block under 64 KiB (a small file, or the tail
// of a large one) has a single coder instead.
TEST(AdaptiveArithmetic, RoundTripsAroundBlockEdges) {
    constexpr size_t kBlock = size_t{1} << 20, kSmall = size_t{1} << 16;
    for (const size_t n :
         {size_t{1}, size_t{5}, kSmall - 1, kSmall, kSmall + 1, kSmall + 3, kBlock - 1, kBlock,
          kBlock + 1, kBlock + kSmall - 1, kBlock + kSmall + 2, 2 * kBlock + 5}) {
        auto v = TextBytes(n, uint32_t(n));
        // A byte value new to the model right at the block edge.
        if (n > kBlock) v[kBlock] = 0xF7;
        ExpectRoundTrip(kAdaptiveArithmeticCodec, {"size_" + std::to_string(n), v});
    }
}

// The four stream lengths at the head of a block decide what the decoder reads and allocates:
// a length no encoder writes is refused before anything is allocated for it, and lengths that
// move bytes from one stream to another are caught where a stream does not end exactly.
TEST(AdaptiveArithmetic, RefusesBadStreamLengths) {
    const auto original = TextBytes(100000, 5);  // one block of four streams, 25,000 bytes each
    const auto good = EncodeToVector(kAdaptiveArithmeticCodec, original);
    auto length_at = [&](const std::vector<uint8_t>& a, size_t k) {
        const size_t at = kHeaderSize + 4 * k;
        return uint32_t(a[at]) | uint32_t(a[at + 1]) << 8 | uint32_t(a[at + 2]) << 16 |
               uint32_t(a[at + 3]) << 24;
    };
    auto with_lengths = [&](uint32_t first, uint32_t second) {
        auto a = good;
        for (int b = 0; b < 4; ++b) {
            a[kHeaderSize + b] = uint8_t(first >> (8 * b));
            a[kHeaderSize + 4 + b] = uint8_t(second >> (8 * b));
        }
        return a;
    };
    const uint32_t l0 = length_at(good, 0), l1 = length_at(good, 1);
    ExpectDecodes(
        original,
        {
            {"the archive as written", good, Status::kOk},
            {"a length of 4 GiB", with_lengths(0xFFFFFFFFu, l1), Status::kCorrupt},
            {"a length past 3 bytes a symbol", with_lengths(3 * 25000 + 500, l1), Status::kCorrupt},
            {"a stream shorter than the coder's first bytes", with_lengths(3, l0 + l1 - 3),
             Status::kCorrupt},
            {"a byte moved from the first stream to the second", with_lengths(l0 - 1, l1 + 1),
             Status::kCorrupt},
            {"a byte moved from the second stream to the first", with_lengths(l0 + 1, l1 - 1),
             Status::kCorrupt},
        });
}

// Archives of the single-coder format (version 2) are refused by version, never misread.
TEST(AdaptiveArithmetic, RefusesTheSingleCoderFormat) {
    auto archive = EncodeToVector(kAdaptiveArithmeticCodec, TextBytes(3000, 9));
    ASSERT_EQ(archive[4], 3);
    archive[4] = 2;
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeFromVector(kAdaptiveArithmeticCodec, archive, out),
              Status::kUnsupportedVersion);
}

// The last block, when short, is a single coder's stream that runs to the end of the archive:
// the decoder takes what is left and must find the coder's flush exactly there, whether a full
// block came before it or not.
TEST(AdaptiveArithmetic, RefusesAShortLastBlockThatDoesNotEndTheArchive) {
    constexpr size_t kBlock = size_t{1} << 20;
    for (const size_t n : {size_t{3000}, kBlock + 3000}) {
        SCOPED_TRACE(n);
        const auto original = TextBytes(n, 11);
        const auto good = EncodeToVector(kAdaptiveArithmeticCodec, original);
        auto with_tail = [&](size_t extra) {
            auto a = good;
            a.insert(a.end(), extra, 0);
            return a;
        };
        ExpectDecodes(original,
                      {
                          {"the archive as written", good, Status::kOk},
                          {"its last byte cut", std::vector<uint8_t>(good.begin(), good.end() - 1),
                           Status::kTruncated},
                          {"a byte after it", with_tail(1), Status::kCorrupt},
                      });
    }
}
