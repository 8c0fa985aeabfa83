// Adaptive Huffman coder: new bytes late in long inputs, after many halvings, streams pinned to
// formats 2 and 3 (long blocks of equal weights, moving trees), a format-2 archive restoring, calm
// and busy runs, a bad escape in either format and the refused versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "adaptive_huffman_codec.h"
#include "adaptive_huffman_format2.h"
#include "archive_header.h"
#include "checksum.h"
#include "codec_cases.h"
#include "temp_dir.h"

namespace {

using pb::codec::Codec;
using pb::codec::kAdaptiveHuffmanCodec;
using pb::codec::kAdaptiveHuffmanFormat2Codec;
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

// A stream (the archive after its header) pinned by length and FNV-1a hash.
struct Pin {
    size_t stream_size;
    uint64_t stream_hash;
};

// Each input's stream as the codec writes it must be the pinned one, and round-trip; the program
// restores the streams of the older format too.
void ExpectPinnedStreams(const Codec& codec, const std::vector<NamedInput>& inputs,
                         const std::vector<Pin>& pins) {
    ASSERT_EQ(inputs.size(), pins.size());
    for (size_t k = 0; k < inputs.size(); ++k) {
        const NamedInput& c = inputs[k];
        const auto archive = EncodeToVector(codec, c.data);
        ASSERT_GE(archive.size(), pb::codec::kHeaderSize) << c.name;
        uint64_t hash = 0xcbf29ce484222325u;
        for (size_t i = pb::codec::kHeaderSize; i < archive.size(); ++i) {
            hash = (hash ^ archive[i]) * 0x100000001b3u;
        }
        EXPECT_EQ(archive.size() - pb::codec::kHeaderSize, pins[k].stream_size) << c.name;
        EXPECT_EQ(hash, pins[k].stream_hash) << c.name;
        ExpectRoundTrip(codec, c);
        if (&codec != &kAdaptiveHuffmanCodec) {
            std::vector<uint8_t> out;
            EXPECT_EQ(DecodeFromVector(kAdaptiveHuffmanCodec, archive, out), Status::kOk) << c.name;
            EXPECT_EQ(out, c.data) << c.name;
        }
    }
}

// Long blocks of equal weights: the letters in turn, every byte value in turn.
std::vector<NamedInput> EqualWeightInputs() {
    std::vector<NamedInput> inputs;
    {
        std::vector<uint8_t> v(100000);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t('a' + i % 26);
        inputs.push_back({"letters_in_turn", v});
    }
    {
        std::vector<uint8_t> v(256 * 1200);
        for (size_t i = 0; i < v.size(); ++i) v[i] = uint8_t(i);
        inputs.push_back({"every_value_in_turn", v});
    }
    return inputs;
}

// Text into noise and back (many halvings), counts in Fibonacci proportions (the deepest code the
// weight limit allows), and new bytes arriving again and again.
std::vector<NamedInput> MovingTreeInputs() {
    std::vector<NamedInput> inputs;
    {
        auto v = TextBytes(150000, 21);
        const auto noise = RandomBytes(40000, 22);
        v.insert(v.end(), noise.begin(), noise.end());
        const auto t = TextBytes(60000, 23);
        v.insert(v.end(), t.begin(), t.end());
        inputs.push_back({"text_noise_text", v});
    }
    {
        // Counts 1, 1, 2, 3, 5, ... over 20 symbols, shuffled, over and over.
        std::vector<uint8_t> unit = FibonacciCountBytes(20);
        std::mt19937 rng(24);
        std::vector<uint8_t> v;
        for (int round = 0; round < 6; ++round) {
            std::shuffle(unit.begin(), unit.end(), rng);
            v.insert(v.end(), unit.begin(), unit.end());
        }
        inputs.push_back({"fibonacci_counts", v});
    }
    {
        // A new byte after every few old ones: the leaf beside the escape is used again and again.
        std::vector<uint8_t> v;
        for (int i = 0; i < 256; ++i) {
            v.push_back(uint8_t(i));
            for (int j = 0; j < 5; ++j) v.push_back(uint8_t(i - j * 3));
        }
        inputs.push_back({"new_bytes_beside_the_escape", v});
    }
    return inputs;
}

// Long blocks of equal weights are where format 2's leader search and the escape's sibling
// matter most. The streams are pinned, so a change to the tree's updating cannot slip in
// without a new format version: archives already written would no longer restore.
TEST(AdaptiveHuffman, CodesEqualWeightsAsFormatTwoDoes) {
    ExpectPinnedStreams(kAdaptiveHuffmanFormat2Codec, EqualWeightInputs(),
                        {{60126, 0xf81656091ec0f76au}, {307610, 0xf30438228d3b5321u}});
}

// Format 2's coders keep paths and count along them without walking the tree where they can;
// where nodes move often (which also takes the encoder from its kept paths to walking the tree
// and back), the streams must still be those format 2's encoder wrote.
TEST(AdaptiveHuffman, CodesMovingTreesAsFormatTwoDoes) {
    ExpectPinnedStreams(
        kAdaptiveHuffmanFormat2Codec, MovingTreeInputs(),
        {{154600, 0xb5e323642c4df8ecu}, {34882, 0x8e70135582620663u}, {1857, 0xbe1694412f9957b8u}});
}

// Format 3's code is built from the counts at fixed points: the same inputs pin its order of
// ties, its halving, its weighing of recent bytes and its canonical codes.
TEST(AdaptiveHuffman, CodesAsFormatThreeDoes) {
    auto inputs = EqualWeightInputs();
    for (auto& m : MovingTreeInputs()) inputs.push_back(std::move(m));
    ExpectPinnedStreams(kAdaptiveHuffmanCodec, inputs,
                        {{60223, 0x6ad9609c557de762u},
                         {307666, 0xea2252cc38cd6d85u},
                         {154142, 0xab278cd10af63853u},
                         {34875, 0x0b31acdbc8ca73e4u},
                         {1723, 0x15f799f37971e83au}});
}

// An archive today's format-2 program wrote (the first 20,000 bytes of calgary's progp, through
// one halving) restores; the format-2 encoder kept here writes it byte for byte again.
TEST(AdaptiveHuffman, RestoresAFormatTwoArchive) {
    const auto archive = ReadFileBytes(std::string(PB_SOURCE_DIR) +
                                       "/tests/codecs/data/hufad_format2_progp_20000.hufad");
    ASSERT_EQ(archive.at(4), 2);
    std::vector<uint8_t> out;
    ASSERT_EQ(DecodeFromVector(kAdaptiveHuffmanCodec, archive, out), Status::kOk);
    EXPECT_EQ(out.size(), 20000u);
    EXPECT_EQ(EncodeToVector(kAdaptiveHuffmanFormat2Codec, out), archive);
    // Damaged, it is refused as format 3's archives are.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"cut after the header", {archive.begin(), archive.begin() + 22}});
    cases.push_back({"cut by one byte", {archive.begin(), archive.end() - 1}});
    {
        auto longer = archive;
        longer.push_back(0);
        cases.push_back({"a byte more", longer});
    }
    for (size_t at : {size_t(30), archive.size() / 2, archive.size() - 2}) {
        auto bad = archive;
        bad[at] ^= 0x24;
        cases.push_back({"flipped bits", bad});
    }
    for (const Case& c : cases) {
        EXPECT_NE(DecodeFromVector(kAdaptiveHuffmanCodec, c.bytes, out), Status::kOk) << c.name;
    }
}

TEST(AdaptiveHuffman, RefusesAnEscapeForAByteAlreadySeen) {
    // "aa": 'a' after the empty escape code, then 'a' by one bit: in format 2 the leaf reached
    // by bit 1, in format 3 the canonical code 0 (the escape, lighter, gets 1). The bad streams
    // escape again and repeat 'a' as a new byte.
    const std::vector<uint8_t> original = {'a', 'a'};
    struct Case {
        const char* name;
        uint8_t version;
        std::vector<uint8_t> stream;
        Status expected;
    };
    const Case cases[] = {
        {"format 2, well-formed", 2, {0x61, 0x01}, Status::kOk},
        {"format 2, an escape for a seen byte", 2, {0x61, 0xC2, 0x00}, Status::kCorrupt},
        {"format 3, well-formed", 3, {0x61, 0x00}, Status::kOk},
        {"format 3, an escape for a seen byte", 3, {0x61, 0xC3, 0x00}, Status::kCorrupt},
    };
    for (const Case& c : cases) {
        const pb::codec::ArchiveHeader header{
            kAdaptiveHuffmanCodec.magic, c.version, original.size(),
            pb::codec::ChecksumOf(original.data(), original.size())};
        const auto head = pb::codec::SerializeHeader(header);
        std::vector<uint8_t> archive(head.begin(), head.end());
        archive.insert(archive.end(), c.stream.begin(), c.stream.end());
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kAdaptiveHuffmanCodec, archive, out), c.expected) << c.name;
        if (c.expected == Status::kOk) {
            EXPECT_EQ(out, original) << c.name;
        }
    }
    EXPECT_EQ(EncodeToVector(kAdaptiveHuffmanCodec, original).size(), pb::codec::kHeaderSize + 2);
}

// Calm runs (letters in turn), where format 2's kept paths held for long and format 3's code
// barely changes, then a burst of one letter, a byte never seen and random bytes: every code
// must come from the counts as they are now.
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

// Archives of format 1 coded some updates differently; they are refused by version, never
// misread, as are versions not written yet.
TEST(AdaptiveHuffman, RefusesOtherVersions) {
    auto archive = EncodeToVector(kAdaptiveHuffmanCodec, TextBytes(3000, 9));
    ASSERT_EQ(archive[4], 3);
    for (const uint8_t version : {uint8_t(0), uint8_t(1), uint8_t(4)}) {
        archive[4] = version;
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kAdaptiveHuffmanCodec, archive, out),
                  Status::kUnsupportedVersion)
            << int(version);
    }
}

}  // namespace
