// The documentation page opens offline in any browser: it declares its encoding, is valid UTF-8,
// runs and fetches nothing, and the build puts an up-to-date copy beside the program.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

const std::string kSourcePage = std::string(PB_SOURCE_DIR) + "/doc/algorithm_notes.html";
const std::string kBuiltPage = std::string(PB_RUNTIME_DIR) + "/doc/algorithm_notes.html";

std::string Lowered(const std::vector<uint8_t>& bytes) {
    std::string s(bytes.begin(), bytes.end());
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

// Offset of the first byte that breaks UTF-8, or npos.
size_t FirstBadUtf8(const std::vector<uint8_t>& s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t b = s[i];
        const size_t n = b < 0x80         ? 1
                         : (b >> 5) == 6  ? 2
                         : (b >> 4) == 14 ? 3
                         : (b >> 3) == 30 ? 4
                                          : 0;
        if (n == 0 || i + n > s.size()) return i;
        for (size_t k = 1; k < n; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return i;
        }
        i += n;
    }
    return std::string::npos;
}

TEST(DocPage, IsUtf8AndSelfContained) {
    ASSERT_TRUE(PathExists(kSourcePage)) << kSourcePage;
    const std::vector<uint8_t> bytes = ReadFileBytes(kSourcePage);
    ASSERT_FALSE(bytes.empty()) << kSourcePage;
    EXPECT_EQ(FirstBadUtf8(bytes), std::string::npos);
    const std::string page = Lowered(bytes);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);

    struct Forbidden {
        const char* what;
        const char* pattern;
    };
    const Forbidden forbidden[] = {
        {"a script", R"(<script)"},
        {"an event handler", R"(\son[a-z]+\s*=)"},
        {"a link or source off the page", R"((src|href)\s*=\s*["']?\s*([a-z]+:|//))"},
        // url(#id) names a part of the page itself, as SVG markers do.
        {"a style sheet, font or image fetched", R"(<link\b|@import|url\s*\(\s*["']?\s*[^#"'\s])"},
        {"an embedded frame or object", R"(<(iframe|object|embed)\b)"},
    };
    for (const Forbidden& f : forbidden) {
        std::smatch m;
        EXPECT_FALSE(std::regex_search(page, m, std::regex(f.pattern)))
            << "the page has " << f.what << " at offset " << m.position(0);
    }
}

TEST(DocPage, BuildCopiesItBesideTheProgram) {
    ASSERT_TRUE(PathExists(kSourcePage)) << kSourcePage;
    const std::vector<uint8_t> source = ReadFileBytes(kSourcePage);
    ASSERT_FALSE(source.empty());
    ASSERT_TRUE(PathExists(kBuiltPage)) << kBuiltPage;
    EXPECT_TRUE(ReadFileBytes(kBuiltPage) == source) << "the copy beside the program is stale";
}

}  // namespace
