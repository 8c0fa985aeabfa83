// The archive frame's bound on the declared size, and its refusal to write past a stream's end.
#include <gtest/gtest.h>

#include "codec_cases.h"
#include "codec_registry.h"

namespace {

using namespace pb::codec;

// A sink that only counts, for restores far larger than memory.
class CountingSink final : public Sink {
  public:
    Status Write(const uint8_t*, size_t n) override {
        count += n;
        return Status::kOk;
    }
    Status Patch(uint64_t, const uint8_t*, size_t) override { return Status::kOk; }
    uint64_t count = 0;
};

// The codec's header claiming `claim` bytes, then `body` zero bytes.
std::vector<uint8_t> Claim(const Codec& codec, uint64_t claim, size_t body) {
    std::vector<uint8_t> a(codec.magic.begin(), codec.magic.end());
    a.push_back(codec.version);
    a.push_back(0);
    for (int i = 0; i < 8; ++i) a.push_back(uint8_t(claim >> (8 * i)));
    a.resize(kHeaderSize + body, 0);
    return a;
}

Status DecodeCounting(const Codec& codec, const std::vector<uint8_t>& archive, uint64_t& wrote) {
    MemorySource src(archive);
    CountingSink sink;
    const Status s = DecodeArchive(codec, src, archive.size(), sink);
    wrote = sink.count;
    return s;
}

class EveryCodecBound : public ::testing::TestWithParam<RegisteredCodec> {};

TEST_P(EveryCodecBound, ASizeTheStreamCannotHoldIsRefusedBeforeAnythingIsWritten) {
    const Codec& codec = *GetParam().codec;
    for (const size_t body : {size_t(0), size_t(1), size_t(65536), size_t(1) << 20}) {
        const uint64_t most = uint64_t(body) * codec.max_expansion;
        for (const uint64_t claim : {most + 1, uint64_t(1) << 62, ~uint64_t(0)}) {
            uint64_t wrote = 0;
            EXPECT_EQ(DecodeCounting(codec, Claim(codec, claim, body), wrote), Status::kTruncated)
                << "claim " << claim << " over " << body << " bytes";
            EXPECT_EQ(wrote, 0u);
        }
    }
}

// The most compressible inputs each format has are its archives with the highest expansion:
// they must restore, so the codec's figure is no lower than what its own encoder reaches.
TEST_P(EveryCodecBound, TheMostCompressibleInputsStillRestore) {
    const Codec& codec = *GetParam().codec;
    const size_t n = size_t(16) << 20;
    std::vector<uint8_t> pattern(n);
    for (size_t i = 0; i < n; ++i) pattern[i] = uint8_t("ab"[i % 2]);
    for (const auto& [name, data] :
         {std::pair{"zeros", std::vector<uint8_t>(n, 0)},
          std::pair{"0xFF", std::vector<uint8_t>(n, 0xFF)}, std::pair{"abab", pattern}}) {
        const auto archive = EncodeToVector(codec, data);
        const double ratio = double(n) / double(archive.size() - kHeaderSize);
        EXPECT_TRUE(SizeFitsArchive(codec, n, archive.size()))
            << name << ": restores " << ratio << " bytes per stream byte, over the figure "
            << codec.max_expansion;
        uint64_t wrote = 0;
        EXPECT_EQ(DecodeCounting(codec, archive, wrote), Status::kOk) << name;
        EXPECT_EQ(wrote, n) << name;
    }
}

std::string Name(const ::testing::TestParamInfo<RegisteredCodec>& info) {
    return std::string(info.param.folder);
}

INSTANTIATE_TEST_SUITE_P(All, EveryCodecBound, ::testing::ValuesIn(AllCodecs()), Name);

// A decoder that restores zero bytes from nothing and never looks at the reader: the frame still
// keeps what it makes past the stream's end from the sink.
Status HeedlessDecode(ByteReader& in, ByteWriter& out, uint64_t size) {
    for (uint64_t i = 0; i < size; ++i) out.Put(in.Get());
    return out.status();
}
Status NoEncode(ByteReader&, ByteWriter&, uint64_t) {
    return Status::kOk;
}
const Codec kHeedless{"heedless", MakeMagic("TEST"), 1, NoEncode, HeedlessDecode, 1u << 20};

TEST(DecodeArchive, NothingMadeAfterTheStreamRanOutReachesTheSink) {
    const size_t body = 10;
    const uint64_t claim = uint64_t(body) * kHeedless.max_expansion;  // 10 MiB from 10 bytes
    uint64_t wrote = 0;
    EXPECT_EQ(DecodeCounting(kHeedless, Claim(kHeedless, claim, body), wrote), Status::kTruncated);
    // At most what the writer held when the reader first ran dry.
    EXPECT_LE(wrote, ByteWriter::kDefaultBuffer);
}

}  // namespace
