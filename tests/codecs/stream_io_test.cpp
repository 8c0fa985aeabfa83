// The byte and bit streams and the range coder that every codec rests on.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "bit_io.h"
#include "byte_io.h"
#include "codec.h"
#include "codec_cases.h"
#include "codec_registry.h"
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
    EXPECT_EQ(r.status(), Status::kTruncated);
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

// A reader over lent pieces hands out the bytes in order whichever way they are taken, and may
// load kReadSlack bytes past each piece: each input is an exact-size vector, so a piece without
// its slack is a read past the end under the address sanitizer.
TEST(ByteReader, TakesLentPiecesWithTheirSlack) {
    constexpr size_t kPiece = LendingMemorySource::kPiece;
    for (const size_t size : {size_t{0}, size_t{1}, kReadSlack, kReadSlack + 1, kPiece - 1,
                              kPiece + kReadSlack, kPiece + kReadSlack + 1, 3 * kPiece + 5}) {
        SCOPED_TRACE("size " + std::to_string(size));
        const auto data = RandomBytes(size, uint32_t(size));
        LendingMemorySource src(data.data(), data.size());
        ByteReader r(src);
        std::vector<uint8_t> got;
        volatile uint8_t slack = 0;  // the loads past each piece must not be optimised away
        for (int turn = 0; got.size() < size; ++turn) {
            const size_t want =
                std::min<size_t>(size - got.size(), 1 + (size_t(turn) * 7919) % 90000);
            if (turn % 3 == 0) {
                got.push_back(r.Get());
            } else if (turn % 3 == 1) {
                got.resize(got.size() + want);
                r.ReadExact(got.data() + got.size() - want, want);
            } else {
                const size_t avail = r.Available();
                ASSERT_NE(avail, 0u);
                const size_t take = std::min(avail, want);
                for (size_t k = 0; k < kReadSlack; ++k) slack = slack ^ r.Data()[avail + k];
                got.insert(got.end(), r.Data(), r.Data() + take);
                r.Skip(take);
            }
        }
        EXPECT_EQ(got, data);
        EXPECT_EQ(r.Consumed(), size);
        EXPECT_TRUE(r.AtEnd());
        EXPECT_FALSE(r.Overrun());
        EXPECT_EQ(r.Get(), 0);
        EXPECT_EQ(r.status(), Status::kTruncated);
    }
}

// Every codec writes the same archive from lent bytes as from read ones, and the frame's
// checksum sees them: the archive restores.
TEST(ByteReader, LentInputGivesEveryCodecTheSameArchive) {
    auto data = TextBytes(300000, 8);
    const auto binary = RandomBytes(70000, 9);
    data.insert(data.end(), binary.begin(), binary.end());
    for (const RegisteredCodec& c : AllCodecs()) {
        SCOPED_TRACE(std::string(c.folder));
        const auto expect = EncodeToVector(*c.codec, data);
        LendingMemorySource lent(data.data(), data.size());
        MemorySink sink;
        ASSERT_EQ(EncodeArchive(*c.codec, lent, data.size(), sink), Status::kOk);
        EXPECT_EQ(sink.bytes(), expect);
        LendingMemorySource short_by_one(data.data(), data.size() - 1);
        MemorySink ignored;
        EXPECT_EQ(EncodeArchive(*c.codec, short_by_one, data.size(), ignored),
                  Status::kInputChanged);
        LendingMemorySource archive(expect.data(), expect.size());
        MemorySink restored;
        ASSERT_EQ(DecodeArchive(*c.codec, archive, expect.size(), restored), Status::kOk);
        EXPECT_EQ(restored.bytes(), data);
    }
}

// Blocks of the buffer's size or more go straight to the sink: after what was buffered before
// them, and counted.
TEST(ByteWriter, KeepsTheOrderAroundBlocksPassedStraightThrough) {
    std::vector<uint8_t> expect;
    MemorySink sink;
    ByteWriter w(sink, 64);
    const auto write = [&](size_t n, uint8_t first) {
        std::vector<uint8_t> block(n);
        for (size_t i = 0; i < n; ++i) block[i] = uint8_t(first + i);
        w.Write(block.data(), n);
        expect.insert(expect.end(), block.begin(), block.end());
    };
    write(10, 0);
    write(64, 100);  // exactly the buffer's size, with bytes buffered before it
    w.Put(7);
    expect.push_back(7);
    write(200, 50);
    write(63, 1);
    write(1000, 9);  // with the buffer empty
    EXPECT_EQ(w.Written(), expect.size());
    ASSERT_EQ(w.Flush(), Status::kOk);
    EXPECT_EQ(sink.bytes(), expect);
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
        ASSERT_EQ(w.Flush(), Status::kOk);
    }
    MemorySource src(sink.bytes());
    ByteReader r(src, 100);
    BitReader br(r);
    for (const auto& [v, n] : items) ASSERT_EQ(br.Get(n), v);
    EXPECT_FALSE(br.Overrun());
    EXPECT_EQ(br.Finish(), Status::kOk);
    br.Get(16);
    EXPECT_TRUE(br.Overrun());
    EXPECT_EQ(br.Finish(), Status::kTruncated);
}

// The same ending rules for both readers: the rest of a stream and a block in memory.
TEST(BitIo, FinishRefusesTrailingBytesAndDirtyPadding) {
    for (const auto& [bytes, expect] : std::vector<std::pair<std::vector<uint8_t>, Status>>{
             {{0x05}, Status::kOk}, {{0x05, 0x00}, Status::kCorrupt}, {{0x25}, Status::kCorrupt}}) {
        MemorySource src(bytes);
        ByteReader r(src);
        BitReader br(r);
        EXPECT_EQ(br.Get(3), 5u);
        EXPECT_EQ(br.Finish(), expect);

        SpanBitReader sr(bytes.data(), bytes.size());
        EXPECT_EQ(sr.Get(3), 5u);
        EXPECT_EQ(sr.Finish(), expect);
        sr.Get(16);
        EXPECT_EQ(sr.Finish(), Status::kTruncated);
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
    ASSERT_EQ(out.Flush(), Status::kOk);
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
        ASSERT_EQ(w.Flush(), Status::kOk);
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
    EXPECT_EQ(dec.Finish(), Status::kOk);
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
            ASSERT_EQ(w.Flush(), Status::kOk);
        }
        MemorySource src(sink.bytes());
        ByteReader r(src);
        RangeDecoder dec(r);
        for (int i = 0; i < n; ++i) ASSERT_EQ(dec.DecodeBitAtBranchless<16>(kRareZero), 1u) << i;
        EXPECT_EQ(dec.Finish(), Status::kOk);
        EXPECT_TRUE(r.AtEnd());
    }
}

}  // namespace
