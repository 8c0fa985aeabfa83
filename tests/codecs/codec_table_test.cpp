// Every built codec against the shared round-trip table and the damaged-archive table.
#include <gtest/gtest.h>

#include "codec_cases.h"
#include "codec_registry.h"

namespace {

using pb::codec::RegisteredCodec;

// Runs the same round-trip, damage and empty-input checks on each codec the registry lists. A
// codec reaches the tests as a parameter, so registering one is enough to have it checked here.
// The separate registry test compares the magics pairwise.
class EveryCodec : public ::testing::TestWithParam<RegisteredCodec> {};

TEST_P(EveryCodec, RoundTripsTheSharedTable) {
    const auto inputs =
        StandardInputs({127, 128, 129, 130, 131, 4095, 4096, 4097, 65535, 65536, 65537});
    for (const auto& input : inputs) ExpectRoundTrip(*GetParam().codec, input);
}

TEST_P(EveryCodec, RoundTripsSmallCorpusFiles) {
    const auto files = SmallCorpusFiles(160 * 1024);
    if (files.empty()) GTEST_SKIP() << "no corpus files in " << PB_CORPUS_DIR;
    for (const auto& input : files) ExpectRoundTrip(*GetParam().codec, input);
}

TEST_P(EveryCodec, RefusesDamagedArchives) {
    ExpectRefusesDamage(*GetParam().codec, TextBytes(20000, 1));
    ExpectRefusesDamage(*GetParam().codec, RandomBytes(5000, 2));
    ExpectRefusesDamage(*GetParam().codec, std::vector<uint8_t>(3000, 'z'));
}

TEST_P(EveryCodec, EmptyInputStillHasAHeaderOnly) {
    const auto archive = EncodeToVector(*GetParam().codec, {});
    std::vector<uint8_t> out;
    EXPECT_EQ(DecodeFromVector(*GetParam().codec, archive, out), pb::codec::Status::kOk);
    EXPECT_TRUE(out.empty());
    // The 64 bytes leave room for the little a codec may write after the header even when there is
    // no data.
    EXPECT_LE(archive.size(), pb::codec::kHeaderSize + 64);
}

TEST(CodecRegistry, MagicsAreDistinct) {
    const auto& all = pb::codec::AllCodecs();
    ASSERT_FALSE(all.empty());
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_NE(all[i].codec->magic, all[j].codec->magic)
                << all[i].folder << " and " << all[j].folder;
}

// GoogleTest puts this in the test name, so folders must be unique, non-empty and made of letters,
// digits or underscores.
std::string Name(const ::testing::TestParamInfo<RegisteredCodec>& info) {
    return std::string(info.param.folder);
}

INSTANTIATE_TEST_SUITE_P(All, EveryCodec, ::testing::ValuesIn(pb::codec::AllCodecs()), Name);

}  // namespace
