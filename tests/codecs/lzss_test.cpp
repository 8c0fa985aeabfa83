// LZSS: the window edge, overlapping copies, long matches, and hand-made streams that are
// valid or that no encoder writes.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec_cases.h"
#include "lzss_codec.h"

namespace {

using pb::codec::kHeaderSize;
using pb::codec::kLzssCodec;
using pb::codec::Status;

constexpr size_t kWindow = size_t(1) << 19;

// Random bytes with a 64-byte repeat of the start at offset window + extra.
std::vector<uint8_t> RepeatAt(size_t offset) {
    std::vector<uint8_t> v = RandomBytes(offset + 64, uint32_t(offset));
    std::copy(v.begin(), v.begin() + 64, v.begin() + long(offset));
    return v;
}

TEST(Lzss, SizesAroundTheWindow) {
    for (const size_t n : {kWindow - 1, kWindow, kWindow + 1, 3 * kWindow + 5}) {
        ExpectRoundTrip(kLzssCodec, {"text_" + std::to_string(n), TextBytes(n, uint32_t(n))});
        // A random block repeated with period n: every match reaches exactly n back.
        std::vector<uint8_t> v = RandomBytes(n, 9);
        v.insert(v.end(), v.begin(), v.begin() + long(std::min<size_t>(n, 100000)));
        ExpectRoundTrip(kLzssCodec, {"period_" + std::to_string(n), v});
    }
}

TEST(Lzss, RepeatExactlyAtTheWindowIsUsedAndOneFartherIsNot) {
    const auto at = RepeatAt(kWindow);
    const auto past = RepeatAt(kWindow + 1);
    ExpectRoundTrip(kLzssCodec, {"at_window", at});
    ExpectRoundTrip(kLzssCodec, {"past_window", past});
    const auto a = EncodeToVector(kLzssCodec, at).size();
    const auto b = EncodeToVector(kLzssCodec, past).size();
    EXPECT_LT(a + 50, b) << "the 64-byte repeat at the window's distance should be one pair";
}

TEST(Lzss, OverlappingCopiesLongMatchesAndMatchesEndingAtTheEnd) {
    // Periods 1..9 cover the byte-wise, the fill and the 8-byte copies; lengths cross the
    // one- and three-byte length extensions and the longest match.
    for (const size_t period : {1, 2, 3, 7, 8, 9}) {
        for (const size_t n : {5, 15, 16, 270, 271, 65536 + 17, 200000}) {
            std::vector<uint8_t> v = RandomBytes(period, uint32_t(period + n));
            while (v.size() < n) v.push_back(v[v.size() - period]);
            ExpectRoundTrip(kLzssCodec,
                            {"p" + std::to_string(period) + "_" + std::to_string(n), v});
        }
    }
    // A repeat of text whose match ends exactly at the last byte.
    std::vector<uint8_t> v = TextBytes(5000, 4);
    v.insert(v.end(), v.begin() + 1000, v.begin() + 1400);
    ExpectRoundTrip(kLzssCodec, {"match_to_end", v});
}

struct StreamCase {
    const char* name;
    std::vector<uint8_t> original;  // gives the header's size and checksum
    std::vector<uint8_t> stream;    // what follows the header
    Status want;
};

TEST(Lzss, HandMadeStreams) {
    const std::vector<uint8_t> a5 = {'a', 'a', 'a', 'a', 'a'};
    const std::vector<StreamCase> cases = {
        // Literal 'a', then a near pair of length 4 at distance 1, copied over itself.
        {"overlap_distance_1", a5, {0x02, 'a', 0x00, 0x00}, Status::ok},
        {"distance_before_start", a5, {0x02, 'a', 0x00, 0x01}, Status::corrupt},
        {"first_token_a_pair", a5, {0x01, 0x00, 0x00}, Status::corrupt},
        {"length_past_the_size", {'a', 'a', 'a', 'a'}, {0x02, 'a', 0x00, 0x00}, Status::corrupt},
        // A mid pair for a distance that a near pair holds.
        {"mid_form_for_near_distance", a5, {0x02, 'a', 0x80, 0x00, 0x00}, Status::corrupt},
        {"far_form_for_mid_distance", a5, {0x02, 'a', 0xC0, 0x00, 0x00, 0x00}, Status::corrupt},
        {"flag_bits_past_the_end", {'a'}, {0x02, 'a'}, Status::corrupt},
        {"truncated_in_a_literal", a5, {0x00, 'a', 'a'}, Status::truncated},
        {"truncated_in_a_pair", a5, {0x02, 'a', 0x00}, Status::truncated},
    };
    for (const StreamCase& c : cases) {
        auto archive = EncodeToVector(kLzssCodec, c.original);
        archive.resize(kHeaderSize);
        archive.insert(archive.end(), c.stream.begin(), c.stream.end());
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kLzssCodec, archive, out), c.want) << c.name;
        if (c.want == Status::ok) {
            EXPECT_EQ(out, c.original) << c.name;
        }
    }
}

}  // namespace
