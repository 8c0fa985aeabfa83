// Run-length coding: block edges, runs across them, and the bound on expansion.
#include <gtest/gtest.h>

#include "codec_cases.h"
#include "rle_codec.h"

namespace {

using pb::codec::kHeaderSize;
using pb::codec::kRleCodec;

TEST(Rle, RunsAndLiteralsAcrossBlockAndBufferEdges) {
    // The encoder works in blocks of 2^18 bytes and the reader's buffer holds 2^17.
    for (const size_t edge : {size_t(1) << 17, size_t(1) << 18, size_t(2) << 18}) {
        for (const long delta : {-131L, -130L, -129L, -3L, -1L, 0L, 1L, 2L, 127L, 128L, 259L}) {
            const size_t n = size_t(long(edge) + delta);
            // Random literals up to a run that straddles the edge, then more literals.
            std::vector<uint8_t> v = RandomBytes(n + 600, uint32_t(n));
            for (size_t i = n - 100; i < n + 300; ++i) v[i] = 0x5A;
            ExpectRoundTrip(kRleCodec, {"straddle_" + std::to_string(n), v});
            ExpectRoundTrip(kRleCodec, {"random_" + std::to_string(n), RandomBytes(n, 3)});
        }
    }
}

TEST(Rle, RunLengthsAroundTheTokenLimits) {
    for (const size_t run : {2, 3, 4, 129, 130, 131, 260, 261, 1000}) {
        std::vector<uint8_t> v = {1, 2};
        v.insert(v.end(), run, 7);
        v.push_back(9);
        ExpectRoundTrip(kRleCodec, {"run_" + std::to_string(run), v});
    }
}

TEST(Rle, ExpansionIsAtMostOneByteIn128) {
    for (const size_t n : {1, 127, 128, 129, 100000}) {
        std::vector<uint8_t> v(n);
        for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i % 2 ? i : 0xFF - i % 251);  // no runs
        const auto archive = EncodeToVector(kRleCodec, v);
        EXPECT_LE(archive.size(), kHeaderSize + n + (n + 127) / 128) << n;
    }
    const auto archive = EncodeToVector(kRleCodec, std::vector<uint8_t>(130 * 1000, 0));
    EXPECT_EQ(archive.size(), kHeaderSize + 2 * 1000) << "one two-byte token per 130 bytes";
}

TEST(Rle, TokensPastTheDeclaredSizeAreRefused) {
    // A valid header for 5 bytes followed by a run of 10.
    auto archive = EncodeToVector(kRleCodec, {1, 2, 3, 4, 5});
    archive.resize(kHeaderSize);
    archive.push_back(128 + 10 - 3);
    archive.push_back('x');
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeFromVector(kRleCodec, archive, out), pb::codec::Status::kCorrupt);
}

}  // namespace
