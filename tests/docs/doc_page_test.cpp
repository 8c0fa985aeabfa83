// The documentation page opens offline in any browser: it declares its encoding, is valid UTF-8,
// runs and fetches nothing, and the build puts an up-to-date copy beside the program; the
// window's texts it quotes are spelt as the window spells them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

const std::string kSourcePage = std::string(PB_SOURCE_DIR) + "/doc/algorithm_notes.html";
const std::string kBuiltPage = std::string(PB_RUNTIME_DIR) + "/doc/algorithm_notes.html";
constexpr size_t kNone = std::string::npos;

std::string Lowered(const std::vector<uint8_t>& bytes) {
    std::string s(bytes.begin(), bytes.end());
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return s;
}

// Offset of the first byte that breaks UTF-8, or kNone.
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
    return kNone;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool IsLetter(char c) {
    return c >= 'a' && c <= 'z';
}
size_t SkipBlanks(const std::string& s, size_t i) {
    while (i < s.size() && IsBlank(s[i])) ++i;
    return i;
}

// Where the value of an attribute whose name passes `is_name` starts (past '=', blanks and an
// opening quote), for every such attribute in the lowered page.
template <typename IsName>
std::vector<size_t> AttributeValues(const std::string& page, IsName is_name) {
    std::vector<size_t> values;
    for (size_t i = 0; i < page.size(); ++i) {
        if (!IsLetter(page[i]) || (i != 0 && !IsBlank(page[i - 1]) && page[i - 1] != ':')) continue;
        size_t end = i;
        while (end < page.size() && (IsLetter(page[end]) || page[end] == '-')) ++end;
        size_t v = SkipBlanks(page, end);
        if (v == page.size() || page[v] != '=' || !is_name(page.substr(i, end - i))) continue;
        v = SkipBlanks(page, v + 1);
        if (v < page.size() && (page[v] == '"' || page[v] == '\'')) ++v;
        values.push_back(SkipBlanks(page, v));
    }
    return values;
}

// True when a link value leaves the page: "//host", or a scheme such as "https:" or "data:".
bool LeavesThePage(const std::string& page, size_t v) {
    if (page.compare(v, 2, "//") == 0) return true;
    size_t i = v;
    while (i < page.size() && IsLetter(page[i])) ++i;
    return i != v && i < page.size() && page[i] == ':';
}

TEST(DocPage, IsUtf8AndSelfContained) {
    ASSERT_TRUE(PathExists(kSourcePage)) << kSourcePage;
    const std::vector<uint8_t> bytes = ReadFileBytes(kSourcePage);
    ASSERT_FALSE(bytes.empty()) << kSourcePage;
    EXPECT_EQ(FirstBadUtf8(bytes), kNone);
    const std::string page = Lowered(bytes);
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), kNone);

    for (const char* tag : {"<script", "<link", "<iframe", "<object", "<embed", "@import"}) {
        EXPECT_EQ(page.find(tag), kNone) << "the page has " << tag;
    }
    const auto link = [](const std::string& name) { return name == "src" || name == "href"; };
    for (const size_t v : AttributeValues(page, link)) {
        EXPECT_FALSE(LeavesThePage(page, v)) << "a link off the page: " << page.substr(v, 40);
    }
    const auto handler = [](const std::string& name) {
        return name.size() > 2 && name.compare(0, 2, "on") == 0;
    };
    for (const size_t v : AttributeValues(page, handler)) {
        ADD_FAILURE() << "an event handler: " << page.substr(v, 40);
    }
    // url(#id) names a part of the page itself, as SVG markers do; anything else is fetched.
    for (size_t at = page.find("url("); at != kNone; at = page.find("url(", at + 4)) {
        size_t v = SkipBlanks(page, at + 4);
        if (v < page.size() && (page[v] == '"' || page[v] == '\'')) ++v;
        EXPECT_EQ(page[v], '#') << "a style fetches " << page.substr(at, 40);
    }
}

// The texts of the string literals in the program's sources (C++ escapes left as written).
std::set<std::string> SourceLiterals() {
    std::set<std::string> literals;
    const std::filesystem::path src = std::filesystem::path(PB_SOURCE_DIR) / "src";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(src)) {
        const std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
        const std::vector<uint8_t> bytes = ReadFileBytes(entry.path().string());
        const std::string code(bytes.begin(), bytes.end());
        for (size_t i = 0; i < code.size(); ++i) {
            if (code.compare(i, 2, "//") == 0) {
                i = code.find('\n', i);
                if (i == kNone) break;
            } else if (code[i] == '\'') {
                i = code.find('\'', i + (code[i + 1] == '\\' ? 2 : 1) + 1);
                if (i == kNone) break;
            } else if (code[i] == '"') {
                std::string text;
                for (++i; i < code.size() && code[i] != '"'; ++i) {
                    if (code[i] == '\\' && i + 1 < code.size()) text += code[i++];
                    text += code[i];
                }
                literals.insert(text);
            }
        }
    }
    return literals;
}

// The texts the page marks as the window's own: <span class="ui">…</span>.
std::vector<std::string> QuotedWindowTexts(const std::string& page) {
    std::vector<std::string> texts;
    const std::string open = "<span class=\"ui\">";
    for (size_t at = page.find(open); at != kNone; at = page.find(open, at + 1)) {
        const size_t start = at + open.size();
        const size_t end = page.find("</span>", start);
        if (end == kNone) break;
        std::string text = page.substr(start, end - start);
        for (char& c : text) {
            if (c == '\n') c = ' ';
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(DocPage, QuotesTheWindowsTextsAsTheWindowSpellsThem) {
    const std::vector<uint8_t> bytes = ReadFileBytes(kSourcePage);
    const std::string page(bytes.begin(), bytes.end());
    const std::vector<std::string> quoted = QuotedWindowTexts(page);
    // The usage section quotes the commands, boxes, menus and the summary's first line.
    ASSERT_GE(quoted.size(), 30u);
    const std::set<std::string> literals = SourceLiterals();
    const std::string ellipsis = " \u2026";
    for (const std::string& text : quoted) {
        bool found = literals.count(text) != 0;
        // "Наивысшая степень сжатия …": the start of a longer line.
        if (!found && text.size() > ellipsis.size() &&
            text.compare(text.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
            const std::string start = text.substr(0, text.size() - ellipsis.size());
            for (const std::string& l : literals) found = found || l.rfind(start, 0) == 0;
        }
        EXPECT_TRUE(found) << "the window has no text \"" << text << "\"";
    }
    // Measurements are repeated with the program a user has, not with a script of the sources.
    EXPECT_EQ(page.find("bench/"), kNone);
    EXPECT_NE(page.find("packbench-cli"), kNone);
}

TEST(DocPage, BuildCopiesItBesideTheProgram) {
    ASSERT_TRUE(PathExists(kSourcePage)) << kSourcePage;
    const std::vector<uint8_t> source = ReadFileBytes(kSourcePage);
    ASSERT_FALSE(source.empty());
    ASSERT_TRUE(PathExists(kBuiltPage)) << kBuiltPage;
    EXPECT_TRUE(ReadFileBytes(kBuiltPage) == source) << "the copy beside the program is stale";
}

}  // namespace
