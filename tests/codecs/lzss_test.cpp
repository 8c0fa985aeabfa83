// LZSS: hand-made streams that are valid or that no encoder writes (the window and copy cases
// it shares with LZ77 are in sliding_window_test.cpp).
#include <gtest/gtest.h>

#include "codec_cases.h"
#include "lzss_codec.h"

namespace {

using pb::codec::kHeaderSize;
using pb::codec::kLzssCodec;
using pb::codec::Status;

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
        {"overlap_distance_1", a5, {0x02, 'a', 0x00, 0x00}, Status::kOk},
        {"distance_before_start", a5, {0x02, 'a', 0x00, 0x01}, Status::kCorrupt},
        {"first_token_a_pair", a5, {0x01, 0x00, 0x00}, Status::kCorrupt},
        {"length_past_the_size", {'a', 'a', 'a', 'a'}, {0x02, 'a', 0x00, 0x00}, Status::kCorrupt},
        // A mid pair for a distance that a near pair holds.
        {"mid_form_for_near_distance", a5, {0x02, 'a', 0x80, 0x00, 0x00}, Status::kCorrupt},
        {"far_form_for_mid_distance", a5, {0x02, 'a', 0xC0, 0x00, 0x00, 0x00}, Status::kCorrupt},
        {"flag_bits_past_the_end", {'a'}, {0x02, 'a'}, Status::kCorrupt},
        {"truncated_in_a_literal", a5, {0x00, 'a', 'a'}, Status::kTruncated},
        {"truncated_in_a_pair", a5, {0x02, 'a', 0x00}, Status::kTruncated},
    };
    for (const StreamCase& c : cases) {
        auto archive = EncodeToVector(kLzssCodec, c.original);
        archive.resize(kHeaderSize);
        archive.insert(archive.end(), c.stream.begin(), c.stream.end());
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kLzssCodec, archive, out), c.want) << c.name;
        if (c.want == Status::kOk) {
            EXPECT_EQ(out, c.original) << c.name;
        }
    }
}

}  // namespace
