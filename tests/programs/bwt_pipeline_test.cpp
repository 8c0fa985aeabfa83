// The BWT pre-pass and post-pass around every built compressor program, as the jobs run them.
#include <gtest/gtest.h>

#include "codec_cases.h"
#include "codec_registry.h"
#include "process_runner.h"
#include "temp_dir.h"

using namespace pb;

namespace {

using pb::codec::RegisteredCodec;

// Gives an empty string when no registered codec has this folder, so callers check for that before
// running anything.
std::string ProgramOf(std::string_view folder) {
    for (const auto& c : pb::codec::AllCodecs())
        if (c.folder == folder) return std::string(PB_ARCH_DIR) + std::string(c.program);
    return {};
}

// Structured binary: counters, a small table repeated with changes, and a stretch of zeros.
std::vector<uint8_t> BinaryBytes(size_t n) {
    std::vector<uint8_t> v;
    v.reserve(n);
    for (uint32_t i = 0; v.size() < n; ++i) {
        // The product wraps modulo 2^32 and is formed before the shift. For i = 1 it is
        // 0x9E3779B1, shifted by 24 to 0x9E, which gives the bytes 9E 00 00 00. Every seventh
        // value keeps all 32 bits.
        const uint32_t x = i * 2654435761u >> (i % 7 == 0 ? 0 : 24);
        for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
        // A thousand values make 4000 bytes, so the pattern repeats every 7000 bytes and the
        // 150000 bytes used below hold 21 such stretches.
        if (i % 1000 == 999) v.insert(v.end(), 3000, 0);
    }
    // The loop can overshoot n by part of a value or by a run of zeros, so the excess is cut off
    // here.
    v.resize(n);
    return v;
}

class BwtPipeline : public ::testing::TestWithParam<RegisteredCodec> {};

// Runs four programs in a row, each on the file the one before it wrote: BWT, compressor,
// decompressor, inverse BWT. The empty input has to pass through all four as well.
TEST_P(BwtPipeline, RestoresTextAndBinaryThroughTheCompressor) {
    const std::string bwt = ProgramOf("bwt");
    ASSERT_FALSE(bwt.empty()) << "bwtpack.exe is not built";
    const std::string compressor = std::string(PB_ARCH_DIR) + std::string(GetParam().program);
    const NamedInput inputs[] = {
        {"text.txt", TextBytes(200000, 21)},
        {"binary.bin", BinaryBytes(150000)},
        {"empty", {}},
    };
    TempDir dir;
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.name);
        const std::string src = dir.File(input.name);
        WriteFileBytes(src, input.data);
        // Returns the outcome instead of asserting, because a fatal assertion inside a lambda
        // would leave only the lambda. The callers assert on it and so stop the chain.
        auto run = [](const std::string& app, const char* mode, const std::string& in,
                      const std::string& out) {
            const ProcessResult r = RunProcess(app, {mode, in, out});
            EXPECT_TRUE(r.Succeeded()) << app << " " << mode << " " << in << ": " << r.stderr_line;
            return r.Succeeded();
        };
        ASSERT_TRUE(run(bwt, "e", src, src + ".bwt"));
        ASSERT_TRUE(run(compressor, "e", src + ".bwt", src + ".bwt.arc"));
        ASSERT_TRUE(run(compressor, "d", src + ".bwt.arc", src + ".restored.bwt"));
        // Comparing the intermediates shows whether a difference came from the compressor or from
        // the BWT program.
        EXPECT_EQ(ReadFileBytes(src + ".restored.bwt"), ReadFileBytes(src + ".bwt"));
        ASSERT_TRUE(run(bwt, "d", src + ".restored.bwt", src + ".restored"));
        EXPECT_TRUE(ReadFileBytes(src + ".restored") == input.data) << "restored bytes differ";
    }
}

// Archives of the first format (the sorted column as it is) that the program of December 2026
// wrote, kept as fuzzing seeds: the program restores them still and writes the current format.
TEST(BwtProgram, RestoresTheFirstFormatsArchives) {
    const std::string bwt = ProgramOf("bwt");
    ASSERT_FALSE(bwt.empty()) << "bwtpack.exe is not built";
    TempDir dir;
    for (const char* seed : {"seed_blocks_of_7", "seed_text_blocks_of_100"}) {
        SCOPED_TRACE(seed);
        const std::string old_archive = std::string(PB_SOURCE_DIR) + "/fuzz/corpus/bwt/" + seed;
        const std::vector<uint8_t> old_bytes = ReadFileBytes(old_archive);
        // Guards the read of the fifth byte, which holds the format number: 1 in the old archives
        // and 2 in what the program writes now.
        ASSERT_GT(old_bytes.size(), size_t(4));
        ASSERT_EQ(old_bytes[4], 1) << "not a first-format archive";
        const std::string restored = dir.File(std::string(seed) + ".restored");
        const ProcessResult r = RunProcess(bwt, {"d", old_archive, restored});
        ASSERT_TRUE(r.Succeeded()) << r.stderr_line;
        const std::string again = restored + ".bwt";
        ASSERT_TRUE(RunProcess(bwt, {"e", restored, again}).Succeeded());
        // The checked access throws on a file that is too short, which gtest reports as a failure.
        EXPECT_EQ(ReadFileBytes(again).at(4), 2) << "the current format";
        ASSERT_TRUE(RunProcess(bwt, {"d", again, restored + ".2"}).Succeeded());
        EXPECT_TRUE(ReadFileBytes(restored + ".2") == ReadFileBytes(restored));
    }
}

// The BWT program is left out because it already stands at both ends of the chain.
std::vector<RegisteredCodec> Compressors() {
    std::vector<RegisteredCodec> all;
    for (const auto& c : pb::codec::AllCodecs())
        if (c.folder != "bwt") all.push_back(c);
    return all;
}

// gtest accepts only letters, digits and underscores in these names and needs them to be unique,
// so the codecs' folder names must keep to that.
std::string Name(const ::testing::TestParamInfo<RegisteredCodec>& info) {
    return std::string(info.param.folder);
}

INSTANTIATE_TEST_SUITE_P(All, BwtPipeline, ::testing::ValuesIn(Compressors()), Name);

}  // namespace
