// Replays the saved inputs of the .stat reader's fuzzer (fuzz/corpus/stat_reader/) as tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "stat_files.h"
#include "temp_dir.h"

using namespace pb;

namespace {

// Feeds each entry of the corpus folder to the parser, fills a grid from the records, renders the
// report, then writes the grid out and parses it again.
TEST(StatReaderCorpus, EverySavedInputLoadsAndSurvivesARoundTrip) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(PB_SOURCE_DIR) / "fuzz" / "corpus" / "stat_reader";
    ASSERT_TRUE(fs::is_directory(dir));
    int seen = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        SCOPED_TRACE(e.path().string());
        const auto raw = ReadFileBytes(e.path().string());
        const auto records = ParseStatFile(std::string(raw.begin(), raw.end()));
        StatGrid grid;
        ReplaceStatRows(grid, records);
        EXPECT_FALSE(StatHtmlReport(grid).empty());
        // A grid keeps one blank data row even without records, so only parsed records are
        // compared.
        if (!records.empty()) {
            EXPECT_EQ(ParseStatFile(StatFileBytes(grid)), records);
        }
        ++seen;
    }
    // An empty folder would otherwise pass unchecked.
    EXPECT_GT(seen, 0);
}

}  // namespace
