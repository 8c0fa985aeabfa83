// LZW: the code being defined (KwKwK), refused streams, the dictionary's fill point and code
// width steps, the reset of a stale dictionary, and phrases older than the decoder's history.
#include <gtest/gtest.h>

#include <cstring>
#include <unordered_map>

#include "checksum.h"
#include "codec_cases.h"
#include "lzw_codec.h"

namespace {

using pb::codec::kLzwCodec;
using pb::codec::Status;

struct Field {
    uint32_t value;
    unsigned bits;
};

// An archive around a hand-made stream: header, limit byte, fields packed LSB first.
std::vector<uint8_t> Archive(uint64_t size, uint64_t checksum, uint8_t limit_bits,
                             const std::vector<Field>& fields) {
    const pb::codec::ArchiveHeader h{kLzwCodec.magic, kLzwCodec.version, size, checksum};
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

// "abababa" is a, b, ab (256) and then aba (258), the phrase the decoder is defining as it reads
// it. Codes: 8 bits for the first; then phase-in codes below 257, 258 and 259.
const std::vector<Field> kAbababa = {{97, 8}, {98, 8}, {255, 9}, {511, 9}};

uint8_t LimitBits(const std::vector<uint8_t>& archive) {
    return archive.at(pb::codec::kHeaderSize);
}

TEST(Lzw, WritesAndReadsTheCodeBeingDefined) {
    const auto text = Bytes("abababa");
    const auto ours = EncodeToVector(kLzwCodec, text);
    const uint64_t sum = pb::codec::ChecksumOf(text.data(), text.size());
    const auto made = Archive(text.size(), sum, LimitBits(ours), kAbababa);
    EXPECT_EQ(ours, made);
    std::vector<uint8_t> back;
    ASSERT_EQ(DecodeFromVector(kLzwCodec, made, back), Status::kOk);
    EXPECT_EQ(back, text);
}

TEST(Lzw, RefusesStreamsNoEncoderWrites) {
    const auto text = Bytes("abababa");
    const uint64_t sum = pb::codec::ChecksumOf(text.data(), text.size());
    auto stray_bit = kAbababa;
    stray_bit.push_back({1, 1});
    const std::vector<Field> cut(kAbababa.begin(), kAbababa.begin() + 2);
    auto header_only = Archive(7, sum, 16, {});
    header_only.pop_back();
    struct Case {
        const char* name;
        std::vector<uint8_t> archive;
        Status expected;
    };
    const Case cases[] = {
        {"limit below 2^9", Archive(7, sum, 8, kAbababa), Status::kCorrupt},
        {"limit above 2^20", Archive(7, sum, 21, kAbababa), Status::kCorrupt},
        // The last code's phrase (aba) is longer than the two bytes still to restore.
        {"phrase past the size", Archive(6, sum, 16, kAbababa), Status::kCorrupt},
        {"set bit in the padding", Archive(7, sum, 16, stray_bit), Status::kCorrupt},
        {"stream ends early", Archive(7, sum, 16, cut), Status::kTruncated},
        {"no limit byte", header_only, Status::kTruncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kLzwCodec, c.archive, out), c.expected);
    }
}

// Where each code of a greedy LZW parse starts, found with a plain map (no reset; exact until
// the dictionary has been full for a while).
std::vector<size_t> CodeStarts(const std::vector<uint8_t>& data, uint32_t limit, size_t codes) {
    std::unordered_map<uint64_t, uint32_t> dict;
    uint32_t next = 256;
    std::vector<size_t> starts;
    size_t i = 0;
    while (i < data.size() && starts.size() < codes) {
        starts.push_back(i);
        uint32_t cur = data[i++];
        for (; i < data.size(); ++i) {
            const auto it = dict.find(uint64_t(cur) << 8 | data[i]);
            if (it == dict.end()) break;
            cur = it->second;
        }
        if (i < data.size() && next < limit) dict[uint64_t(cur) << 8 | data[i]] = next++;
    }
    return starts;
}

TEST(Lzw, RoundTripsAroundWidthStepsAndTheFullDictionary) {
    const auto data = RandomBytes(700000, 11);
    const unsigned bits = LimitBits(EncodeToVector(kLzwCodec, {1, 2}));
    ASSERT_GE(bits, 9u);
    const uint32_t limit = uint32_t{1} << bits;
    // Code j is a number below 256 + j: the alphabet reaches 2^w at code 2^w - 256. After code
    // limit - 256 the dictionary is exactly full; the code after it may be the reset.
    const size_t full = limit - 256;
    const auto starts = CodeStarts(data, limit, full + 3);
    ASSERT_EQ(starts.size(), full + 3) << "the sample does not fill the dictionary";
    std::vector<size_t> sizes;
    for (size_t j = 256; j <= full; j *= 2)
        for (const size_t k : {j, j + 1}) sizes.insert(sizes.end(), {starts[k] - 1, starts[k]});
    for (const size_t k : {full + 1, full + 2})
        sizes.insert(sizes.end(), {starts[k] - 1, starts[k], starts[k] + 1});
    for (const size_t n : sizes) {
        SCOPED_TRACE(n);
        ExpectRoundTrip(kLzwCodec, {"random prefix", {data.begin(), data.begin() + n}});
    }
}

TEST(Lzw, ResetsAStaleDictionaryAndKeepsGoing) {
    // Random bytes fill the dictionary; once full it no longer compresses and is reset, again
    // and again, and the text in between gets a fresh dictionary too.
    auto data = RandomBytes(900000, 5);
    const auto text = TextBytes(600000, 6);
    data.insert(data.begin() + 400000, text.begin(), text.end());
    ExpectRoundTrip(kLzwCodec, {"random, text, random", data});
    // The fact of the reset: the text in the middle costs at most twice what it costs alone, and
    // the random parts about what they cost alone. Without resets, a dictionary frozen full of
    // random phrases would code the text at more than a byte a byte (four times its cost alone).
    const std::vector<uint8_t> first(data.begin(), data.begin() + 400000);
    const std::vector<uint8_t> last(data.begin() + 1000000, data.end());
    const size_t alone = EncodeToVector(kLzwCodec, text).size();
    const size_t parts =
        EncodeToVector(kLzwCodec, first).size() + alone + EncodeToVector(kLzwCodec, last).size();
    EXPECT_LT(EncodeToVector(kLzwCodec, data).size(), parts + alone);
}

TEST(Lzw, RebuildsPhrasesOlderThanTheHistory) {
    // The text's phrases are last seen before 9 MB of one byte (the decoder keeps 4 to 8 MB),
    // whose phrases never fill the dictionary: the decoder must rebuild them through their
    // prefix links.
    auto data = TextBytes(30000, 3);
    data.insert(data.end(), 9'000'000, 'z');
    const auto again = TextBytes(30000, 3);
    data.insert(data.end(), again.begin(), again.end());
    ExpectRoundTrip(kLzwCodec, {"text, long run, same text", data});
}

}  // namespace
