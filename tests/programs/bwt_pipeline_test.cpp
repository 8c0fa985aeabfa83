// The BWT pre-pass and post-pass around every built compressor program, as the jobs run them.
#include <gtest/gtest.h>

#include "codec_cases.h"
#include "codec_registry.h"
#include "process_runner.h"
#include "temp_dir.h"

using namespace pb;

namespace {

using pb::codec::RegisteredCodec;

// Runs two programs in series on files in a temporary folder and checks that the bytes come back.
// An input passes through four runs, BWT forward, compress, restore and BWT back, and the output
// file of one run is the input of the next. The codec registry gives the path of the BWT program
// as well as the list of compressors, with one test instance per compressor. A failed run ends its
// instance, because the later runs would have no file to read.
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
        // The product wraps at 32 bits. Where i divides by 7 all of it is kept, elsewhere just the
        // top byte: i = 1 gives 0x9E3779B1 >> 24 = 0x9E, stored low byte first as 9E 00 00 00.
        const uint32_t x = i * 2654435761u >> (i % 7 == 0 ? 0 : 24);
        for (int k = 0; k < 4; ++k) v.push_back(uint8_t(x >> (8 * k)));
        if (i % 1000 == 999) v.insert(v.end(), 3000, 0);
    }
    v.resize(n);
    return v;
}

class BwtPipeline : public ::testing::TestWithParam<RegisteredCodec> {};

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
        // Returns a bool so that the ASSERT_TRUE around the call can stop the test: gtest's fatal
        // macros work only in functions that return void.
        auto run = [](const std::string& app, const char* mode, const std::string& in,
                      const std::string& out) {
            const ProcessResult r = RunProcess(app, {mode, in, out});
            EXPECT_TRUE(r.Succeeded()) << app << " " << mode << " " << in << ": " << r.stderr_line;
            return r.Succeeded();
        };
        ASSERT_TRUE(run(bwt, "e", src, src + ".bwt"));
        ASSERT_TRUE(run(compressor, "e", src + ".bwt", src + ".bwt.arc"));
        ASSERT_TRUE(run(compressor, "d", src + ".bwt.arc", src + ".restored.bwt"));
        // Compared before the BWT is undone, so a compressor that changes bytes is told apart from
        // a fault in the inverse transform.
        EXPECT_EQ(ReadFileBytes(src + ".restored.bwt"), ReadFileBytes(src + ".bwt"));
        ASSERT_TRUE(run(bwt, "d", src + ".restored.bwt", src + ".restored"));
        EXPECT_TRUE(ReadFileBytes(src + ".restored") == input.data) << "restored bytes differ";
    }
}

std::vector<RegisteredCodec> Compressors() {
    std::vector<RegisteredCodec> all;
    for (const auto& c : pb::codec::AllCodecs())
        if (c.folder != "bwt") all.push_back(c);
    return all;
}

std::string Name(const ::testing::TestParamInfo<RegisteredCodec>& info) {
    return std::string(info.param.folder);
}

INSTANTIATE_TEST_SUITE_P(All, BwtPipeline, ::testing::ValuesIn(Compressors()), Name);

}  // namespace
