// LZ78: last pairs without a byte, bytes the dictionary rules out, what the byte after a phrase
// costs, refused streams, the dictionary's fill point and index width steps, the reset of a stale
// dictionary, and phrases older than the decoder's history.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "checksum.h"
#include "codec_cases.h"
#include "lz78_codec.h"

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

TEST(Lz78, RoundTripsLastPairsAndBytesTheDictionaryRulesOut) {
    const NamedInput cases[] = {
        // (0,a) (0,b) (1,b) (3,a), then the phrase b without a byte.
        {"ends on a whole phrase", Bytes("abababab")},
        {"ends on a pair", Bytes("ababababa")},
        {"one byte", Bytes("x")},
        {"every byte after one phrase", EveryChildOfA()},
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
        {"limit below 2^9", with_limit(8), Status::corrupt},
        {"limit above 2^20", with_limit(21), Status::corrupt},
        {"stream ends early", cut, Status::truncated},
        {"a byte after the stream", trailing, Status::corrupt},
        {"no limit byte", header_only, Status::truncated},
        {"version 1", old_version, Status::unsupported_version},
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

TEST(Lz78, RebuildsPhrasesOlderThanTheHistory) {
    // The text's phrases are last seen before 9 MB of one byte (the decoder keeps 4 to 8 MB),
    // whose phrases never fill the dictionary: the decoder must rebuild them through their
    // prefix links.
    auto data = TextBytes(30000, 3);
    data.insert(data.end(), 9'000'000, 'z');
    const auto again = TextBytes(30000, 3);
    data.insert(data.end(), again.begin(), again.end());
    ExpectRoundTrip(kLz78Codec, {"text, long run, same text", data});
}

}  // namespace
