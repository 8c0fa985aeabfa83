// Replays the saved fuzz inputs of every decoder (fuzz/corpus/<folder>/) as ordinary tests.
#include <gtest/gtest.h>

#include <filesystem>

#include "codec_registry.h"
#include "fuzz_decode.h"
#include "temp_dir.h"

namespace {

// Feeds each saved file to the decoder of the folder it lies in, with no expectation on the result
// stated here.
TEST(FuzzCorpus, EveryDecoderSurvivesItsSavedInputs) {
    namespace fs = std::filesystem;
    for (const auto& c : pb::codec::AllCodecs()) {
        const fs::path dir = fs::path(PB_SOURCE_DIR) / "fuzz" / "corpus" / std::string(c.folder);
        // A codec with no saved inputs is passed over, so the folder is optional.
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            SCOPED_TRACE(e.path().string());
            const auto bytes = ReadFileBytes(e.path().string());
            pb::codec::FuzzDecodeOne(*c.codec, bytes.data(), bytes.size());
        }
    }
}

}  // namespace
