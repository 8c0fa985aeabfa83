// The byte-aligned window coders (LZSS and LZ77, one window and pair code): the window edge,
// overlapping copies, long matches and matches ending at the input's end.
#include <gtest/gtest.h>

#include <algorithm>

#include "codec_cases.h"
#include "lz77_codec.h"
#include "lzss_codec.h"

namespace {

using pb::codec::Codec;

struct WindowCoder {
    const Codec* codec;
    size_t window;     // the farthest a match reaches back
    size_t max_match;  // the longest match
};

class SlidingWindowCoder : public ::testing::TestWithParam<WindowCoder> {
  protected:
    static const Codec& codec() { return *GetParam().codec; }
    static size_t window() { return GetParam().window; }
    static size_t max_match() { return GetParam().max_match; }
};

// Random bytes with a 64-byte repeat of the start at offset window + extra.
std::vector<uint8_t> RepeatAt(size_t offset) {
    std::vector<uint8_t> v = RandomBytes(offset + 64, uint32_t(offset));
    std::copy(v.begin(), v.begin() + 64, v.begin() + long(offset));
    return v;
}

TEST_P(SlidingWindowCoder, SizesAroundTheWindow) {
    const size_t w = window();
    for (const size_t n : {w - 1, w, w + 1, 3 * w + 5}) {
        ExpectRoundTrip(codec(), {"text_" + std::to_string(n), TextBytes(n, uint32_t(n))});
        // A random block repeated with period n: every match reaches exactly n back.
        std::vector<uint8_t> v = RandomBytes(n, 9);
        v.insert(v.end(), v.begin(), v.begin() + long(std::min<size_t>(n, 100000)));
        ExpectRoundTrip(codec(), {"period_" + std::to_string(n), v});
    }
}

TEST_P(SlidingWindowCoder, RepeatExactlyAtTheWindowIsUsedAndOneFartherIsNot) {
    const auto at = RepeatAt(window());
    const auto past = RepeatAt(window() + 1);
    ExpectRoundTrip(codec(), {"at_window", at});
    ExpectRoundTrip(codec(), {"past_window", past});
    const auto a = EncodeToVector(codec(), at).size();
    const auto b = EncodeToVector(codec(), past).size();
    EXPECT_LT(a + 50, b) << "the 64-byte repeat at the window's distance should be one token";
}

TEST_P(SlidingWindowCoder, OverlappingCopiesLongMatchesAndMatchesEndingAtTheEnd) {
    // Periods 1..9 cover the byte-wise, the fill and the 8-byte copies; lengths cross the
    // one- and three-byte length extensions and the longest match.
    for (const size_t period : {1, 2, 3, 7, 8, 9}) {
        for (const size_t n : {size_t(5), size_t(15), size_t(16), size_t(270), size_t(271),
                               max_match() + 17, size_t(200000)}) {
            std::vector<uint8_t> v = RandomBytes(period, uint32_t(period + n));
            while (v.size() < n) v.push_back(v[v.size() - period]);
            ExpectRoundTrip(codec(), {"p" + std::to_string(period) + "_" + std::to_string(n), v});
        }
    }
    // A repeat of text whose match ends exactly at the last byte.
    std::vector<uint8_t> v = TextBytes(5000, 4);
    v.insert(v.end(), v.begin() + 1000, v.begin() + 1400);
    ExpectRoundTrip(codec(), {"match_to_end", v});
}

std::string CodecName(const ::testing::TestParamInfo<WindowCoder>& info) {
    return info.param.codec->name;
}

INSTANTIATE_TEST_SUITE_P(
    LzssAndLz77, SlidingWindowCoder,
    ::testing::Values(
        WindowCoder{&pb::codec::kLzssCodec, pb::codec::kLzssWindow, pb::codec::kLzssMaxMatch},
        WindowCoder{&pb::codec::kLz77Codec, pb::codec::kLz77Window, pb::codec::kLz77MaxMatch}),
    CodecName);

}  // namespace
