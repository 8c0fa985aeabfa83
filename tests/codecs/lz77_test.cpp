// LZ77: hand-made streams of triples that are valid or that no encoder writes (the window and
// copy cases it shares with LZSS are in sliding_window_test.cpp).
#include <gtest/gtest.h>

#include "codec_cases.h"
#include "lz77_codec.h"

namespace {

using pb::codec::kHeaderSize;
using pb::codec::kLz77Codec;
using pb::codec::Status;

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
        {"overlap_distance_1", a5b, {0x02, 'a', 0x00, 0x00, 'b'}, Status::kOk},
        {"next_byte_past_the_size", a5, {0x02, 'a', 0x00, 0x00, 'a'}, Status::kCorrupt},
        {"distance_before_start", a5b, {0x02, 'a', 0x00, 0x01, 'b'}, Status::kCorrupt},
        {"first_token_a_match", a5b, {0x01, 0x00, 0x00, 'a'}, Status::kCorrupt},
        // A mid pair for a distance that a near pair holds.
        {"mid_form_for_near_distance", a5b, {0x02, 'a', 0x80, 0x00, 0x00, 'b'}, Status::kCorrupt},
        {"far_form_for_mid_distance", a5b, {0x02, 'a', 0xC0, 0, 0, 0, 'b'}, Status::kCorrupt},
        {"flag_bits_past_the_end", {'a'}, {0x02, 'a'}, Status::kCorrupt},
        {"truncated_in_an_empty_triple", a5, {0x00, 'a', 'a'}, Status::kTruncated},
        {"truncated_before_the_next_byte", a5b, {0x02, 'a', 0x00, 0x00}, Status::kTruncated},
    };
    for (const StreamCase& c : cases) {
        auto archive = EncodeToVector(kLz77Codec, c.original);
        archive.resize(kHeaderSize);
        archive.insert(archive.end(), c.stream.begin(), c.stream.end());
        std::vector<uint8_t> out;
        EXPECT_EQ(DecodeFromVector(kLz77Codec, archive, out), c.want) << c.name;
        if (c.want == Status::kOk) {
            EXPECT_EQ(out, c.original) << c.name;
        }
    }
}

}  // namespace
