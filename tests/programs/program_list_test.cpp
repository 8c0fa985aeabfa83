// The one list of programs (codecs/CMakeLists.txt, from which the codec registry is generated)
// against the catalogue the window offers: the same programs, extensions and order.
#include <gtest/gtest.h>

#include <string>

#include "algos.h"
#include "codec_registry.h"

namespace {

using namespace pb;  // the catalogue

TEST(ProgramList, CatalogueAndCodecRegistryAgreeOnEveryProgram) {
    const Algos catalogue;
    const auto& codecs = codec::AllCodecs();
    ASSERT_EQ(codecs.size(), size_t(Algos::kCount)) << "every catalogue program is built";
    for (int id = 0; id < Algos::kCount; ++id) {
        const AlgoInfo& entry = catalogue[id];
        const codec::RegisteredCodec& c = codecs[size_t(id)];
        EXPECT_EQ(std::string(c.program), entry.exe) << "entry " << id << " (" << entry.name << ")";
        EXPECT_EQ(std::string(c.extension), entry.ext) << "program " << entry.exe;
    }
}

}  // namespace
