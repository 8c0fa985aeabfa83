// Adaptive Huffman coder: new bytes late in long inputs, after many halvings, long blocks of
// equal weights and moving trees pinned to format 2, nodes near the root moving after calm runs,
// a bad escape and the refused format 1.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "adaptive_huffman_codec.h"
#include "archive_header.h"
#include "checksum.h"
#include "codec_cases.h"

namespace {

using pb::codec::kAdaptiveHuffmanCodec;
using pb::codec::Status;

std::vector<uint8_t> Skewed(size_t n, uint32_t seed, int symbols) {
    std::mt19937 rng(seed);
    std::geometric_distribution<int> g(0.3);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t('a' + std::min(g(rng), symbols - 1));
    return v;
}

TEST(AdaptiveHuffman, NewBytesArriveLateAfterManyHalvings) {
    std::vector<NamedInput> inputs;
    {
        // Three symbols for long, then every byte value, then text.
        auto v = Skewed(400000, 1, 3);
        for (int i = 0; i < 256; ++i) v.push_back(uint8_t(255 - i));
        const auto t = TextBytes(5000, 2);
        v.insert(v.end(), t.begin(), t.end());
        inputs.push_back({"all_values_after_400k", v});
    }
    {
        // Every value once, then one byte for long: many leaves stay at the smallest weight.
        std::vector<uint8_t> v;
        for (int i = 0; i < 256; ++i) v.push_back(uint8_t(i));
        v.insert(v.end(), 300000, 'x');
        v.insert(v.end(), {0, 1, 2, 255});
        inputs.push_back({"all_values_then_one_byte", v});
    }
    {
        // 255 values seen early; the last one first appears after half a megabyte.
        auto v = RandomBytes(500000, 3);
        for (auto& b : v) b = b == 0xFF ? 0xFE : b;
        v.push_back(0xFF);
        v.insert(v.end(), {0xFF, 0x00, 0xFF});
        inputs.push_back({"last_value_after_500k", v});
    }
    {
        // Skewed to 26 symbols: deep paths through the tree.
        inputs.push_back({"deep_tree", Skewed(600000, 4, 26)});
    }
    for (const auto& input : inputs) ExpectRoundTrip(kAdaptiveHuffmanCodec, input);
}

// An input whose stream (the archive after its header) is pinned by length and FNV-1a hash.
struct PinnedStream {
    const char* name;
    std::vector<uint8_t> data;
    size_t stream_size;
    uint64_t stream_hash;
};

void ExpectPinnedStreams(const std::vector<PinnedStream>& cases) {
    for (const PinnedStream& c : cases) {
        const auto archive = EncodeToVector(kAdaptiveHuffmanCodec, c.data);
        ASSERT_GE(archive.size(), pb::codec::kHeaderSize) << c.name;
        uint64_t hash = 0xcbf29ce484222325u;
        for (size_t i = pb::codec::kHeaderSize; i < archive.size(); ++i) {
            hash = (hash ^ archive[i]) * 0x100000001b3u;
        }
        EXPECT_EQ(archive.size() - pb::codec::kHeaderSize, c.stream_size) << c.name;
        EXPECT_EQ(hash, c.stream_hash) << c.name;
        ExpectRoundTrip(kAdaptiveHuffmanCodec, {c.name, c.data});
    }
}

// Long blocks of equal weights (the letters in turn, every byte value in turn) are where the
// leader search and the escape's sibling matter most. Their streams are pinned by length and
// FNV-1a hash, so a change to the tree's updating cannot slip in without a new format version:
// archives already written would no longer restore.
TEST(AdaptiveHuffman, CodesEqualWeightsAsFormatTwoDoes) {
    std::vector<PinnedStream> cases;
    {
        std::vector<uint8_t> v(100000);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t('a' + i % 26);
        cases.push_back({"letters_in_turn", v, 60126, 0xf81656091ec0f76au});
    }
    {
        std::vector<uint8_t> v(256 * 1200);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i);
        cases.push_back({"every_value_in_turn", v, 307610, 0xf30438228d3b5321u});
    }
    ExpectPinnedStreams(cases);
}

// The coders keep paths and count along them without walking the tree where they can; where
// nodes move often (text into noise and back, which also halves the weights many times, and
// takes the encoder from its kept paths to walking the tree and back), where
// the tree is as deep as its weight limit lets it be (counts in Fibonacci proportions) and where
// new bytes keep arriving beside the escape, the streams must still be those of format 2, pinned
// as format 2's encoder wrote them.
TEST(AdaptiveHuffman, CodesMovingTreesAsFormatTwoDoes) {
    std::vector<PinnedStream> cases;
    {
        auto v = TextBytes(150000, 21);
        const auto noise = RandomBytes(40000, 22);
        v.insert(v.end(), noise.begin(), noise.end());
        const auto t = TextBytes(60000, 23);
        v.insert(v.end(), t.begin(), t.end());
        cases.push_back({"text_noise_text", v, 154600, 0xb5e323642c4df8ecu});
    }
    {
        // Counts 1, 1, 2, 3, 5, ... over 20 symbols, shuffled, over and over.
        std::vector<uint8_t> unit;
        uint32_t a = 1, b = 1;
        for (int sym = 0; sym < 20; ++sym) {
            unit.insert(unit.end(), a, uint8_t('A' + sym));
            const uint32_t c = a + b;
            a = b;
            b = c;
        }
        std::mt19937 rng(24);
        std::vector<uint8_t> v;
        for (int round = 0; round < 6; ++round) {
            std::shuffle(unit.begin(), unit.end(), rng);
            v.insert(v.end(), unit.begin(), unit.end());
        }
        cases.push_back({"fibonacci_counts", v, 34882, 0x8e70135582620663u});
    }
    {
        // A new byte after every few old ones: the leaf beside the escape is used again and again.
        std::vector<uint8_t> v;
        for (int i = 0; i < 256; ++i) {
            v.push_back(uint8_t(i));
            for (int j = 0; j < 5; ++j) v.push_back(uint8_t(i - j * 3));
        }
        cases.push_back({"new_bytes_beside_the_escape", v, 1857, 0xbe1694412f9957b8u});
    }
    ExpectPinnedStreams(cases);
}

TEST(AdaptiveHuffman, RefusesAnEscapeForAByteAlreadySeen) {
    // "aa": 'a' after the empty escape code, then 'a' as the leaf reached by bit 1. The bad
    // stream escapes again (bit 0) and repeats 'a' as a new byte.
    const std::vector<uint8_t> original = {'a', 'a'};
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        Status expected;
    };
    const Case cases[] = {
        {"the well-formed stream", {0x61, 0x01}, Status::kOk},
        {"an escape for a seen byte", {0x61, 0xC2, 0x00}, Status::kCorrupt},
    };
    for (const Case& c : cases) {
        const pb::codec::ArchiveHeader header{
            kAdaptiveHuffmanCodec.magic, kAdaptiveHuffmanCodec.version, original.size(),
            pb::codec::ChecksumOf(original.data(), original.size())};
        const auto head = pb::codec::SerializeHeader(header);
        std::vector<uint8_t> archive(head.begin(), head.end());
        archive.insert(archive.end(), c.stream.begin(), c.stream.end());
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kAdaptiveHuffmanCodec, archive, out), c.expected) << c.name;
        if (c.expected == Status::kOk) {
            EXPECT_EQ(out, original);
        }
    }
}

// Calm runs (letters in turn), where the coders' kept paths hold for long, then a burst of one
// letter, a byte never seen and random bytes that move nodes near the root: every code must come
// from the tree as it is now.
TEST(AdaptiveHuffman, DecodesTheTopLevelsAsTheyAreNow) {
    std::vector<uint8_t> v;
    auto letters = [&v](size_t n) {
        for (size_t i = 0; i < n; ++i) v.push_back(uint8_t('a' + i % 26));
    };
    letters(30000);
    v.insert(v.end(), 3000, 'q');
    letters(30000);
    v.push_back('!');  // a new leaf while the table is in use
    letters(20000);
    const auto noise = RandomBytes(20000, 11);
    v.insert(v.end(), noise.begin(), noise.end());
    letters(30000);
    v.insert(v.end(), 500, 'z');
    letters(10000);
    ExpectRoundTrip(kAdaptiveHuffmanCodec, {"calm_and_busy_runs", v});
}

// Archives of format 1 coded some updates differently; they are refused by version, never misread.
TEST(AdaptiveHuffman, RefusesFormatOne) {
    auto archive = EncodeToVector(kAdaptiveHuffmanCodec, TextBytes(3000, 9));
    ASSERT_EQ(archive[4], 2);
    archive[4] = 1;
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeFromVector(kAdaptiveHuffmanCodec, archive, out), Status::kUnsupportedVersion);
}

}  // namespace
