// LZ78: last pairs without a byte, bytes the dictionary rules out, what the byte after a phrase
// costs, the limited code lengths of those bytes, refused streams, archives of format 2, the
// dictionary's fill point and index width steps, the reset of a stale dictionary, phrases
// older than the decoder's history, and the decoder's tables mapped ahead without losing a byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <unordered_map>

#include "checksum.h"
#include "codec_cases.h"
#include "follow_code.h"
#include "lz78_codec.h"
#include "page_populate.h"
#include "temp_dir.h"

namespace {

using pb::codec::kLz78Codec;
using pb::codec::Status;

std::vector<uint8_t> Bytes(const char* s) {
    return std::vector<uint8_t>(s, s + strlen(s));
}

uint8_t LimitBits(const std::vector<uint8_t>& archive) {
    return archive.at(pb::codec::kHeaderSize);
}

// Where each pair of a greedy LZ78 parse starts, found with a plain map (no reset; exact until
// the dictionary has been full for a while).
std::vector<size_t> PairStarts(const std::vector<uint8_t>& data, uint32_t limit, size_t pairs) {
    std::unordered_map<uint64_t, uint32_t> dict;
    uint32_t next = 1;
    std::vector<size_t> starts;
    size_t i = 0;
    while (i < data.size() && starts.size() < pairs) {
        starts.push_back(i);
        uint32_t cur = 0;
        for (; i < data.size(); ++i) {
            const auto it = dict.find(uint64_t(cur) << 8 | data[i]);
            if (it == dict.end()) break;
            cur = it->second;
        }
        if (i < data.size()) {
            if (next < limit) dict[uint64_t(cur) << 8 | data[i]] = next++;
            ++i;
        }
    }
    return starts;
}

// Text in which the phrase "a" gets every byte value as a child: after that, the byte after "a"
// is no choice at all, and every half of the byte tree is shut somewhere along the way.
std::vector<uint8_t> EveryChildOfA() {
    std::vector<uint8_t> d;
    for (int round = 0; round < 3; ++round) {
        for (int x = 0; x < 256; ++x) d.insert(d.end(), {'a', uint8_t(x), 'a', uint8_t(255 - x)});
    }
    return d;
}

// Bytes from a steep distribution (each value about 0.7 times as likely as the one before): the
// rare ones get codes longer than the decoder's one-step table reads.
std::vector<uint8_t> SteepBytes(size_t n) {
    std::vector<uint8_t> d(n);
    uint32_t x = 12345;
    for (uint8_t& b : d) {
        x = x * 1103515245u + 12345u;
        uint32_t r = x >> 8, v = 0;
        while (v < 255 && r % 10 < 3) {
            r = r / 10 + (x >> 3) * (v + 1);
            ++v;
        }
        b = uint8_t(v * 37);
    }
    return d;
}

TEST(Lz78, RoundTripsLastPairsAndBytesTheDictionaryRulesOut) {
    const NamedInput cases[] = {
        // (0,a) (0,b) (1,b) (3,a), then the phrase b without a byte.
        {"ends on a whole phrase", Bytes("abababab")},
        {"ends on a pair", Bytes("ababababa")},
        {"one byte", Bytes("x")},
        {"every byte after one phrase", EveryChildOfA()},
        {"bytes with long codes", SteepBytes(300000)},
    };
    for (const NamedInput& c : cases) ExpectRoundTrip(kLz78Codec, c);
}

TEST(Lz78, TheByteAfterAPhraseCostsFarLessThanEightBits) {
    // Pair j's phrase number takes at most bit_width(j) bits (below 2^16 + 1 values); the text's
    // bytes after the phrases must take under 5 bits on average, where raw bytes take 8.
    const auto text = TextBytes(400000, 9);
    const auto archive = EncodeToVector(kLz78Codec, text);
    const uint32_t limit = uint32_t{1} << LimitBits(archive);
    const size_t pairs = PairStarts(text, limit, text.size()).size();
    uint64_t bound = 0;
    for (size_t j = 0; j < pairs; ++j) bound += std::bit_width(std::min<size_t>(j, limit)) + 5;
    EXPECT_LT(8 * (archive.size() - pb::codec::kHeaderSize - 1), bound);
}

TEST(Lz78FollowCode, LengthsStayWithinTheLimitAndFillTheCodeSpace) {
    using pb::codec::kFollowMaxBits;
    std::vector<uint32_t> fibonacci(257, 1);
    for (size_t i = 2; i < 40; ++i) fibonacci[i] = fibonacci[i - 1] + fibonacci[i - 2];
    std::vector<uint32_t> one_heavy(257, 1);
    one_heavy[7] = 1u << 26;
    struct Case {
        const char* name;
        std::vector<uint32_t> weights;
    };
    const Case cases[] = {
        {"two symbols", {5, 1}},
        {"equal weights", std::vector<uint32_t>(257, 3)},
        {"Fibonacci weights, 40 levels deep unlimited", fibonacci},
        {"one symbol outweighs all", one_heavy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> lengths(c.weights.size());
        pb::codec::FollowCodeLengths(c.weights.data(), unsigned(c.weights.size()), lengths.data());
        uint64_t kraft = 0;
        for (const uint8_t l : lengths) {
            ASSERT_GE(l, 1u);
            ASSERT_LE(l, kFollowMaxBits);
            kraft += uint64_t{1} << (kFollowMaxBits - l);
        }
        EXPECT_EQ(kraft, uint64_t{1} << kFollowMaxBits) << "the code must be complete";
        // A heavier symbol never gets a longer code.
        for (size_t i = 0; i < lengths.size(); ++i) {
            for (size_t j = 0; j < lengths.size(); ++j) {
                if (c.weights[i] > c.weights[j]) {
                    EXPECT_LE(lengths[i], lengths[j]);
                }
            }
        }
    }
}

// Made by the encoder of format 2 (range-coded bytes) from FormatTwoSample().
const uint8_t kFormatTwoArchive[] = {
    0x50, 0x42, 0x4c, 0x38, 0x02, 0x00, 0x50, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xce, 0x03,
    0x02, 0x95, 0x97, 0x9a, 0x69, 0x67, 0x10, 0x61, 0x0f, 0x9c, 0x86, 0xf1, 0xc8, 0xca, 0xda, 0xc8,
    0xb6, 0xb5, 0x7a, 0xb2, 0xe5, 0x07, 0x8d, 0x48, 0x11, 0x07, 0xf2, 0x72, 0x9b, 0xc4, 0xbe, 0xa0,
    0xf9, 0x40, 0x5b, 0x37, 0x36, 0x4d, 0x47, 0xb9, 0xdc, 0xcb, 0x93, 0xb5, 0x34, 0x26, 0x82, 0x4e,
    0x2a, 0x20, 0x35, 0x5d, 0x13, 0x69, 0xe5, 0x2d, 0x78, 0xf7, 0x3f, 0xb6, 0x7f, 0xee, 0x69, 0x04,
    0x8e, 0xc4, 0xaf, 0x31, 0xf5, 0xb3, 0xfb, 0x28, 0xfd, 0x6f, 0x1e, 0x1c, 0x68, 0x13, 0x30, 0xf0,
    0x00, 0x36, 0xd3, 0x46, 0xee, 0x8f, 0xd3, 0xbb, 0xca, 0x4e, 0x70, 0xe1, 0xe7, 0x77, 0x02, 0x27,
    0x46, 0xd8, 0x39, 0x68, 0xe7, 0x83, 0xc9, 0x15, 0x37, 0x12, 0x1c, 0xbd, 0x90, 0x35, 0x3b, 0x80,
    0x6c, 0x43, 0x57, 0xd5, 0x35, 0x99, 0xff, 0xca, 0xfa, 0x40, 0x9f, 0x72, 0xec, 0x23, 0x74, 0x9b,
    0xa4, 0xbf, 0x2a, 0xf4, 0x28, 0x11, 0x40, 0x88, 0x24, 0xa0, 0x44, 0x12, 0x41, 0x22, 0x32, 0x35,
    0x80, 0x9a, 0x04, 0xd0, 0x08, 0x82, 0x68, 0x04, 0x40, 0x43, 0xe6, 0x42, 0x68, 0x04, 0x40, 0x43,
    0xe6, 0x40, 0x87, 0xcc, 0x79, 0x8d, 0x51, 0x41, 0xfc, 0xcb, 0xe6, 0x5f, 0x14, 0xf3, 0x2f, 0x8a,
    0x78, 0xa7, 0x6c, 0x73, 0x2f, 0x8a, 0x78, 0xa7, 0x6c, 0x71, 0x4e, 0xd8, 0xdb, 0x19, 0x83, 0x32,
    0xf8, 0xa7, 0x8a, 0x76, 0xc7, 0x14, 0xed, 0x8d, 0xb0, 0x0b, 0xe4, 0x52, 0x1b, 0x01, 0xb0, 0x0b,
    0xe3, 0x60, 0x17, 0xc2, 0xf7, 0x6f, 0x87, 0x1c, 0x93, 0xfc, 0x13, 0x27, 0x77, 0x89, 0x0c, 0xba,
    0x8b, 0xca, 0x10, 0x2f, 0xf3, 0xfa, 0x12, 0x7e, 0x26, 0xa1, 0xc7, 0x05, 0xd2, 0x17, 0x6c, 0x00,
};

std::vector<uint8_t> FormatTwoSample() {
    const std::string s =
        "a rose is a rose is a rose; the rose is red and the red rose is a rose. ";
    std::vector<uint8_t> d;
    for (int i = 0; i < 3; ++i) d.insert(d.end(), s.begin(), s.end());
    for (int b = 255; b >= 192; --b) d.push_back(uint8_t(b));
    for (int i = 0; i < 8; ++i) d.insert(d.end(), {'a', 'b'});
    d.insert(d.end(), s.begin(), s.begin() + 40);
    return d;
}

TEST(Lz78, RestoresArchivesOfFormatTwo) {
    const std::vector<uint8_t> archive(std::begin(kFormatTwoArchive), std::end(kFormatTwoArchive));
    ASSERT_EQ(archive[4], 2);
    std::vector<uint8_t> out;
    ASSERT_EQ(DecodeFromVector(kLz78Codec, archive, out), Status::kOk);
    EXPECT_EQ(out, FormatTwoSample());
    // Damaged, it is refused like the current format (the range coder's last bytes may carry
    // slack that no decision reads, so the flips stop short of them).
    auto cut = archive;
    cut.resize(archive.size() - 2);
    EXPECT_EQ(DecodeFromVector(kLz78Codec, cut, out), Status::kTruncated);
    for (size_t at = pb::codec::kHeaderSize + 1; at + 4 < archive.size(); at += 7) {
        auto bad = archive;
        bad[at] ^= 0x10;
        EXPECT_NE(DecodeFromVector(kLz78Codec, bad, out), Status::kOk) << at;
    }
}

TEST(Lz78, RestoresFormatTwoArchivesEndingInAReset) {
    // Format 2's encoder could write the reset command after the last pair (here 38,983 bytes of
    // two words, then a third mixed in, with the dictionary limit at 2^9 so that a stale one is
    // reset soon); its decoder stopped before it and refused the archive. The header's checksum
    // vouches for what comes out.
    const auto archive = ReadFileBytes(
        std::string(PB_SOURCE_DIR) + "/tests/codecs/data/lz78_format2_reset_after_last_pair.lz78");
    ASSERT_EQ(archive.at(4), 2);
    ASSERT_EQ(LimitBits(archive), 9);
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeFromVector(kLz78Codec, archive, out), Status::kOk);
    EXPECT_EQ(out.size(), 38983u);
    // Nothing more than the reset command is taken there.
    auto longer = archive;
    longer.push_back(0);
    EXPECT_EQ(DecodeFromVector(kLz78Codec, longer, out), Status::kCorrupt);
}

TEST(Lz78, RefusesStreamsNoEncoderWrites) {
    const auto text = TextBytes(20000, 4);
    const auto good = EncodeToVector(kLz78Codec, text);
    const size_t limit_at = pb::codec::kHeaderSize;
    const auto with_limit = [&](uint8_t bits) {
        auto a = good;
        a[limit_at] = bits;
        return a;
    };
    auto old_version = good;
    old_version[4] = 1;  // the raw-byte format, no longer read
    auto next_version = good;
    next_version[4] = 4;
    auto cut = good;
    cut.resize(good.size() - 3);
    auto trailing = good;
    trailing.push_back(0);
    const std::vector<uint8_t> header_only(good.begin(), good.begin() + limit_at);
    struct Case {
        const char* name;
        std::vector<uint8_t> archive;
        Status expected;
    };
    const Case cases[] = {
        {"limit below 2^9", with_limit(8), Status::kCorrupt},
        {"limit above 2^20", with_limit(21), Status::kCorrupt},
        {"stream ends early", cut, Status::kTruncated},
        {"a byte after the stream", trailing, Status::kCorrupt},
        {"no limit byte", header_only, Status::kTruncated},
        {"version 1", old_version, Status::kUnsupportedVersion},
        {"version 4", next_version, Status::kUnsupportedVersion},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kLz78Codec, c.archive, out), c.expected);
    }
}

TEST(Lz78, RoundTripsAroundWidthStepsAndTheFullDictionary) {
    const auto data = RandomBytes(700000, 12);
    const unsigned bits = LimitBits(EncodeToVector(kLz78Codec, {1, 2}));
    ASSERT_GE(bits, 9u);
    const uint32_t limit = uint32_t{1} << bits;
    // Pair j's phrase number is below 1 + j: the alphabet reaches 2^w at pair 2^w - 1. Pair
    // limit - 1 is the first with a full dictionary, the one after it may be the reset. Sizes
    // one past a pair's start end in a pair without byte.
    const size_t full = limit - 1;
    const auto starts = PairStarts(data, limit, full + 3);
    ASSERT_EQ(starts.size(), full + 3) << "the sample does not fill the dictionary";
    std::vector<size_t> sizes;
    for (size_t j = 1; j <= full; j *= 2) sizes.insert(sizes.end(), {starts[j], starts[j] + 1});
    for (const size_t j : {full, full + 1, full + 2})
        sizes.insert(sizes.end(), {starts[j] - 1, starts[j], starts[j] + 1});
    for (const size_t n : sizes) {
        SCOPED_TRACE(n);
        ExpectRoundTrip(kLz78Codec, {"random prefix", {data.begin(), data.begin() + n}});
    }
}

TEST(Lz78, ResetsAStaleDictionaryAndKeepsGoing) {
    // Random bytes fill the dictionary; once full it no longer compresses and is reset, again
    // and again, and the text in between gets a fresh dictionary too.
    auto data = RandomBytes(900000, 5);
    const auto text = TextBytes(600000, 6);
    data.insert(data.begin() + 400000, text.begin(), text.end());
    ExpectRoundTrip(kLz78Codec, {"random, text, random", data});
    // The fact of the reset: the text in the middle costs at most twice what it costs alone, and
    // the random parts about what they cost alone. Without resets, a dictionary frozen full of
    // random phrases would code the text at more than a byte a byte (four times its cost alone).
    const std::vector<uint8_t> first(data.begin(), data.begin() + 400000);
    const std::vector<uint8_t> last(data.begin() + 1000000, data.end());
    const size_t alone = EncodeToVector(kLz78Codec, text).size();
    const size_t parts =
        EncodeToVector(kLz78Codec, first).size() + alone + EncodeToVector(kLz78Codec, last).size();
    EXPECT_LT(EncodeToVector(kLz78Codec, data).size(), parts + alone);
}

TEST(Lz78, NoResetAfterTheLastPair) {
    // Random bytes keep the full dictionary stale, so it is reset at the first pair after each
    // 16 KiB stretch; cut where one of them falls (found by tracing the encoder), the input ends
    // on a pair at which a reset is due. Format 2 wrote the reset command there, and its archive
    // no longer restored.
    auto data = RandomBytes(700000, 12);
    data.resize(171143);
    ExpectRoundTrip(kLz78Codec, {"random, cut where a reset is due", data});
}

TEST(Lz78, RebuildsPhrasesOlderThanTheHistory) {
    // The text's phrases are last seen before a long run of one byte, longer than the history
    // the decoder keeps (128 KiB up to 4 MiB restored, 256 KiB above), whose phrases never fill
    // the dictionary: the decoder must rebuild them through their prefix links.
    for (const size_t run : {size_t{1'000'000}, size_t{9'000'000}}) {
        auto data = TextBytes(30000, 3);
        data.insert(data.end(), run, 'z');
        const auto again = TextBytes(30000, 3);
        data.insert(data.end(), again.begin(), again.end());
        ExpectRoundTrip(kLz78Codec,
                        {"text, a run of " + std::to_string(run) + ", same text", data});
    }
}

TEST(Lz78, PagesMappedAheadKeepWhatTheyHold) {
    // The decoder maps its tables' pages before and while it writes them: that must leave every
    // byte as it was, on whole pages, parts of pages and ranges inside one page.
    std::vector<uint8_t> buffer(5 * 4096 + 123);
    for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = uint8_t(i * 37 + 11);
    const auto expected = buffer;
    const struct {
        size_t from, n;
    } ranges[] = {{0, buffer.size()}, {1, 3 * 4096}, {4000, 200}, {77, 0}, {4096, 4096}};
    for (const auto& r : ranges) {
        pb::codec::PopulatePages(buffer.data() + r.from, r.n);
        EXPECT_EQ(buffer, expected) << "from " << r.from << ", " << r.n << " bytes";
    }
}

}  // namespace
