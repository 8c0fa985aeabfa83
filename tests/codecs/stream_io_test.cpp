// The byte and bit streams and the range coder that every codec rests on.
#include <gtest/gtest.h>

#include <random>

#include "bit_io.h"
#include "byte_io.h"
#include "codec_cases.h"
#include "range_coder.h"

namespace {

using namespace pb::codec;

TEST(ByteReader, CountsPhantomBytesPastTheEnd) {
    const std::vector<uint8_t> data = {1, 2, 3};
    MemorySource src(data);
    ByteReader r(src, 64);
    EXPECT_EQ(r.Get(), 1);
    uint8_t two[2];
    r.ReadExact(two, 2);
    EXPECT_FALSE(r.Overrun());
    EXPECT_TRUE(r.AtEnd());
    EXPECT_EQ(r.Get(), 0);
    EXPECT_TRUE(r.Overrun());
    EXPECT_EQ(r.status(), Status::truncated);
    EXPECT_EQ(r.Consumed(), 3u);
}

TEST(ByteReader, SmallBufferCrossesRefills) {
    const auto data = RandomBytes(10000, 3);
    MemorySource src(data);
    ByteReader r(src, 64);
    std::vector<uint8_t> got(data.size());
    size_t i = 0;
    while (i < 5000) got[i++] = r.Get();
    EXPECT_EQ(r.ReadSome(got.data() + i, data.size() - i), data.size() - i);
    EXPECT_EQ(got, data);
    EXPECT_FALSE(r.Overrun());
}

TEST(BitIo, RoundTripsMixedWidthsAndDetectsOverrun) {
    std::mt19937 rng(1);
    std::vector<std::pair<uint32_t, unsigned>> items;
    for (int i = 0; i < 20000; ++i) {
        const unsigned n = rng() % 33;
        const uint32_t v = n == 32 ? uint32_t(rng()) : uint32_t(rng()) & ((1u << n) - 1);
        items.push_back({v, n});
    }
    MemorySink sink;
    {
        ByteWriter w(sink, 100);
        BitWriter bw(w);
        for (const auto& [v, n] : items) bw.Put(v, n);
        bw.Flush();
        ASSERT_EQ(w.Flush(), Status::ok);
    }
    MemorySource src(sink.bytes());
    ByteReader r(src, 100);
    BitReader br(r);
    for (const auto& [v, n] : items) ASSERT_EQ(br.Get(n), v);
    EXPECT_FALSE(br.Overrun());
    EXPECT_EQ(br.Finish(), Status::ok);
    br.Get(16);
    EXPECT_TRUE(br.Overrun());
    EXPECT_EQ(br.Finish(), Status::truncated);
}

// The same ending rules for both readers: the rest of a stream and a block in memory.
TEST(BitIo, FinishRefusesTrailingBytesAndDirtyPadding) {
    for (const auto& [bytes, expect] : std::vector<std::pair<std::vector<uint8_t>, Status>>{
             {{0x05}, Status::ok}, {{0x05, 0x00}, Status::corrupt}, {{0x25}, Status::corrupt}}) {
        MemorySource src(bytes);
        ByteReader r(src);
        BitReader br(r);
        EXPECT_EQ(br.Get(3), 5u);
        EXPECT_EQ(br.Finish(), expect);

        SpanBitReader sr(bytes.data(), bytes.size());
        EXPECT_EQ(sr.Get(3), 5u);
        EXPECT_EQ(sr.Finish(), expect);
        sr.Get(16);
        EXPECT_EQ(sr.Finish(), Status::truncated);
    }
}

// Fields of every width 0..32, across many of the writer's chunks, then an odd tail that needs
// padding: the same bytes and bit counts as a plain bit-by-bit writer, both through BitWriter
// and through a BitPacker that gathers four fields before each store.
TEST(BitIo, WritersMatchABitByBitReference) {
    std::vector<uint8_t> expect;
    uint64_t bits = 0;
    const auto reference_put = [&](uint32_t v, unsigned n) {
        for (unsigned k = 0; k < n; ++k, ++bits) {
            if (bits % 8 == 0) expect.push_back(0);
            expect.back() |= uint8_t(((v >> k) & 1) << (bits % 8));
        }
    };
    MemorySink sink;
    ByteWriter out(sink);
    BitWriter writer(out);
    std::vector<uint8_t> packed(20000 * 4 + 16);  // 8 bytes of room past the end
    BitPacker packer(packed.data());
    std::mt19937 rng(3);
    for (int i = 0; i < 20000; ++i) {
        const unsigned n = unsigned(rng() % 33);
        const uint32_t v = n == 32 ? uint32_t(rng()) : uint32_t(rng()) & ((uint32_t{1} << n) - 1);
        reference_put(v, n);
        writer.Put(v, n);
        ASSERT_EQ(writer.BitsWritten(), bits);
        // Up to the whole 64 bits pending before a store.
        if (packer.pending() + n > 64 || packer.pending() == 64) packer.Drain();
        packer.Add(v, n);
    }
    reference_put(5, 3);
    writer.Put(5, 3);
    writer.Flush();
    packer.Add(5, 3);
    uint8_t* const end = packer.Finish();
    ASSERT_EQ(out.Flush(), Status::ok);
    EXPECT_EQ(sink.bytes(), expect);
    EXPECT_EQ(std::vector<uint8_t>(packed.data(), end), expect);
}

TEST(RangeCoder, RoundTripsFrequenciesBitsAndDirectBits) {
    std::mt19937 rng(2);
    struct Op {
        int kind;
        uint32_t a;
    };
    std::vector<Op> ops;
    for (int i = 0; i < 200000; ++i) {
        const int kind = int(rng() % 4);
        // Skewed bits push the coder through long carry chains.
        const uint32_t a = kind == 0   ? uint32_t(rng() % 546)
                           : kind == 3 ? uint32_t(rng() % 4096)
                                       : (rng() % 50 == 0);
        ops.push_back({kind, a});
    }
    // Frequencies of a 2^16 total: symbols below 10 have 6500 each, the 536 others 1.
    auto start_of = [](uint32_t s) { return s < 10 ? s * 6500 : 65000 + (s - 10); };
    auto size_of = [](uint32_t s) { return s < 10 ? 6500u : 1u; };
    constexpr unsigned kTotalBits = 16;
    constexpr uint32_t kZero12 = 4000, kZero16 = 65000;  // probabilities of a zero bit
    MemorySink sink;
    {
        ByteWriter w(sink);
        RangeEncoder enc(w);
        for (const auto& op : ops) {
            if (op.kind == 0) enc.EncodeShift(start_of(op.a), size_of(op.a), kTotalBits);
            if (op.kind == 1) enc.EncodeBitAtBranchless<12>(kZero12, op.a);
            if (op.kind == 2) enc.EncodeBitAtBranchless<16>(kZero16, op.a);
            if (op.kind == 3) enc.EncodeDirect(op.a, 12);
        }
        enc.Finish();
        ASSERT_EQ(w.Flush(), Status::ok);
    }
    MemorySource src(sink.bytes());
    ByteReader r(src);
    RangeDecoder dec(r);
    for (const auto& op : ops) {
        if (op.kind == 0) {
            const uint32_t f = dec.GetFreqShift(kTotalBits);
            const uint32_t s = f < 65000 ? f / 6500 : f - 65000 + 10;
            ASSERT_EQ(s, op.a);
            dec.Decode(start_of(s), size_of(s));
        }
        if (op.kind == 1) {
            ASSERT_EQ(dec.DecodeBitAtBranchless<12>(kZero12), op.a);
        }
        if (op.kind == 2) {
            ASSERT_EQ(dec.DecodeBitAtBranchless<16>(kZero16), op.a);
        }
        if (op.kind == 3) {
            ASSERT_EQ(dec.DecodeDirect(12), op.a);
        }
    }
    EXPECT_FALSE(dec.Corrupt());
    EXPECT_EQ(dec.Finish(), Status::ok);
    EXPECT_TRUE(r.AtEnd()) << "decoder must read exactly what the encoder wrote";
}

// Near-certain ones move low up by a sliver each time: long runs of pending 0xFF bytes and
// carries through them.
TEST(RangeCoder, LongRunsOfCarriesAndEmptyStreams) {
    constexpr uint32_t kRareZero = 16;  // of 2^16
    for (const int n : {0, 1, 100000}) {
        MemorySink sink;
        {
            ByteWriter w(sink);
            RangeEncoder enc(w);
            for (int i = 0; i < n; ++i) enc.EncodeBitAtBranchless<16>(kRareZero, 1);
            enc.Finish();
            ASSERT_EQ(w.Flush(), Status::ok);
        }
        MemorySource src(sink.bytes());
        ByteReader r(src);
        RangeDecoder dec(r);
        for (int i = 0; i < n; ++i) ASSERT_EQ(dec.DecodeBitAtBranchless<16>(kRareZero), 1u) << i;
        EXPECT_EQ(dec.Finish(), Status::ok);
        EXPECT_TRUE(r.AtEnd());
    }
}

}  // namespace
