// LZ77: the window edge, overlapping copies, long matches, and hand-made streams of triples
// that are valid or that no encoder writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec_cases.h"
#include "lz77_codec.h"

namespace {

using pb::codec::kHeaderSize;
using pb::codec::kLz77Codec;
using pb::codec::Status;

constexpr size_t kWindow = size_t(1) << 19;

// Random bytes with a 64-byte repeat of the start at offset window + extra.
std::vector<uint8_t> RepeatAt(size_t offset) {
    std::vector<uint8_t> v = RandomBytes(offset + 64, uint32_t(offset));
    std::copy(v.begin(), v.begin() + 64, v.begin() + long(offset));
    return v;
}

TEST(Lz77, SizesAroundTheWindow) {
    for (const size_t n : {kWindow - 1, kWindow, kWindow + 1, 3 * kWindow + 5}) {
        ExpectRoundTrip(kLz77Codec, {"text_" + std::to_string(n), TextBytes(n, uint32_t(n))});
        // A random block repeated with period n: every match reaches exactly n back.
        std::vector<uint8_t> v = RandomBytes(n, 9);
        v.insert(v.end(), v.begin(), v.begin() + long(std::min<size_t>(n, 100000)));
        ExpectRoundTrip(kLz77Codec, {"period_" + std::to_string(n), v});
    }
}

TEST(Lz77, RepeatExactlyAtTheWindowIsUsedAndOneFartherIsNot) {
    const auto at = RepeatAt(kWindow);
    const auto past = RepeatAt(kWindow + 1);
    ExpectRoundTrip(kLz77Codec, {"at_window", at});
    ExpectRoundTrip(kLz77Codec, {"past_window", past});
    const auto a = EncodeToVector(kLz77Codec, at).size();
    const auto b = EncodeToVector(kLz77Codec, past).size();
    EXPECT_LT(a + 50, b) << "the 64-byte repeat at the window's distance should be one triple";
}

TEST(Lz77, OverlappingCopiesLongMatchesAndMatchesEndingAtTheEnd) {
    // Periods 1..9 cover the byte-wise, the fill and the 8-byte copies; lengths cross the
    // one- and three-byte length extensions and the longest match.
    for (const size_t period : {1, 2, 3, 7, 8, 9}) {
        for (const size_t n : {5, 15, 16, 270, 271, 65536 + 17, 200000}) {
            std::vector<uint8_t> v = RandomBytes(period, uint32_t(period + n));
            while (v.size() < n) v.push_back(v[v.size() - period]);
            ExpectRoundTrip(kLz77Codec,
                            {"p" + std::to_string(period) + "_" + std::to_string(n), v});
        }
    }
    // A repeat of text whose match ends exactly at the last byte.
    std::vector<uint8_t> v = TextBytes(5000, 4);
    v.insert(v.end(), v.begin() + 1000, v.begin() + 1400);
    ExpectRoundTrip(kLz77Codec, {"match_to_end", v});
}

struct StreamCase {
    const char* name;
    std::vector<uint8_t> original;  // gives the header's size and checksum
    std::vector<uint8_t> stream;    // what follows the header
    Status want;
};

TEST(Lz77, HandMadeStreams) {
    const std::vector<uint8_t> a5 = {'a', 'a', 'a', 'a', 'a'};
    const std::vector<uint8_t> a5b = {'a', 'a', 'a', 'a', 'a', 'b'};
    const std::vector<StreamCase> cases = {
        // An empty triple (0, 0, 'a'), then (1, 4, 'b'): a match copied over itself.
        {"overlap_distance_1", a5b, {0x02, 'a', 0x00, 0x00, 'b'}, Status::ok},
        {"next_byte_past_the_size", a5, {0x02, 'a', 0x00, 0x00, 'a'}, Status::corrupt},
        {"distance_before_start", a5b, {0x02, 'a', 0x00, 0x01, 'b'}, Status::corrupt},
        {"first_token_a_match", a5b, {0x01, 0x00, 0x00, 'a'}, Status::corrupt},
        // A mid pair for a distance that a near pair holds.
        {"mid_form_for_near_distance", a5b, {0x02, 'a', 0x80, 0x00, 0x00, 'b'}, Status::corrupt},
        {"far_form_for_mid_distance", a5b, {0x02, 'a', 0xC0, 0, 0, 0, 'b'}, Status::corrupt},
        {"flag_bits_past_the_end", {'a'}, {0x02, 'a'}, Status::corrupt},
        {"truncated_in_an_empty_triple", a5, {0x00, 'a', 'a'}, Status::truncated},
        {"truncated_before_the_next_byte", a5b, {0x02, 'a', 0x00, 0x00}, Status::truncated},
    };
    for (const StreamCase& c : cases) {
        auto archive = EncodeToVector(kLz77Codec, c.original);
        archive.resize(kHeaderSize);
        archive.insert(archive.end(), c.stream.begin(), c.stream.end());
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kLz77Codec, archive, out), c.want) << c.name;
        if (c.want == Status::ok) {
            EXPECT_EQ(out, c.original) << c.name;
        }
    }
}

}  // namespace
