// LZ78: a hand-made stream with a last pair that has no byte, refused streams, the dictionary's
// fill point and index width steps, the reset of a stale dictionary, and phrases older than the
// decoder's history.
#include <gtest/gtest.h>

#include <cstring>
#include <unordered_map>

#include "checksum.h"
#include "codec_cases.h"
#include "lz78_codec.h"

namespace {

using pb::codec::kLz78Codec;
using pb::codec::Status;

struct Field {
    uint32_t value;
    unsigned bits;
};

// An archive around a hand-made stream: header, limit byte, fields packed LSB first.
std::vector<uint8_t> Archive(uint64_t size, uint64_t checksum, uint8_t limit_bits,
                             const std::vector<Field>& fields) {
    const pb::codec::ArchiveHeader h{kLz78Codec.magic, kLz78Codec.version, size, checksum};
    const auto head = pb::codec::SerializeHeader(h);
    std::vector<uint8_t> a(head.begin(), head.end());
    a.push_back(limit_bits);
    uint64_t acc = 0;
    unsigned n = 0;
    for (const Field& f : fields) {
        acc |= uint64_t(f.value) << n;
        n += f.bits;
        for (; n >= 8; n -= 8, acc >>= 8) a.push_back(uint8_t(acc));
    }
    if (n != 0) a.push_back(uint8_t(acc));
    return a;
}

std::vector<uint8_t> Bytes(const char* s) {
    return std::vector<uint8_t>(s, s + strlen(s));
}

// "abababab" is (0,a) (0,b) (1,b) (3,a) and the phrase b (2) without a byte. Phrase numbers are
// phase-in codes below 1, 2, 3, 4 and 5.
const std::vector<Field> kAbababab = {{0, 0},   {'a', 8}, {0, 1},   {'b', 8}, {1, 2},
                                      {'b', 8}, {3, 2},   {'a', 8}, {2, 2}};

uint8_t LimitBits(const std::vector<uint8_t>& archive) {
    return archive.at(pb::codec::kHeaderSize);
}

TEST(Lz78, WritesAndReadsALastPairWithoutByte) {
    const auto text = Bytes("abababab");
    const auto ours = EncodeToVector(kLz78Codec, text);
    const uint64_t sum = pb::codec::ChecksumOf(text.data(), text.size());
    const auto made = Archive(text.size(), sum, LimitBits(ours), kAbababab);
    EXPECT_EQ(ours, made);
    std::vector<uint8_t> back;
    ASSERT_EQ(DecodeFromVector(kLz78Codec, made, back), Status::ok);
    EXPECT_EQ(back, text);
}

TEST(Lz78, RefusesStreamsNoEncoderWrites) {
    const auto text = Bytes("abababab");
    const uint64_t sum = pb::codec::ChecksumOf(text.data(), text.size());
    auto stray_bit = kAbababab;
    stray_bit.push_back({1, 1});
    const std::vector<Field> cut(kAbababab.begin(), kAbababab.begin() + 3);
    auto header_only = Archive(8, sum, 16, {});
    header_only.pop_back();
    struct Case {
        const char* name;
        std::vector<uint8_t> archive;
        Status expected;
    };
    const Case cases[] = {
        {"limit below 2^9", Archive(8, sum, 8, kAbababab), Status::corrupt},
        {"limit above 2^20", Archive(8, sum, 21, kAbababab), Status::corrupt},
        // Pair 4's phrase (ab) is longer than the one byte still to restore.
        {"phrase past the size", Archive(5, sum, 16, kAbababab), Status::corrupt},
        // Pair 4's phrase ends the output: its byte and the last pair are left over.
        {"pairs after the end", Archive(6, sum, 16, kAbababab), Status::corrupt},
        {"set bit in the padding", Archive(8, sum, 16, stray_bit), Status::corrupt},
        {"stream ends early", Archive(8, sum, 16, cut), Status::truncated},
        {"no limit byte", header_only, Status::truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kLz78Codec, c.archive, out), c.expected);
    }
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
