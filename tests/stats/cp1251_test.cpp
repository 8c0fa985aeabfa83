// The Windows-1251 table and the UTF-8 checks the statistics files rely on.
#include <gtest/gtest.h>

#include <string>

#include "cp1251.h"

using namespace pb;

namespace {

// Checks the conversion between Windows-1251 bytes, code points and UTF-8 text in both directions.
// Known pairs are tried first, then all 256 bytes one at a time and as a single string. Characters
// without a byte must give -1, and a text that contains one must fail to convert. The last test
// fixes which byte sequences count as UTF-8 and how a reader moves past a broken one.
TEST(Cp1251, TableMatchesThePublishedMappingAndEveryByteRoundTrips) {
    struct Pair {
        uint8_t byte;
        char32_t cp;
    };
    // Spot checks across every block of the upper half.
    const Pair pairs[] = {
        {0x80, 0x0402}, {0x82, 0x201A}, {0x88, 0x20AC}, {0x8F, 0x040F}, {0x90, 0x0452},
        {0x96, 0x2013}, {0x97, 0x2014}, {0x99, 0x2122}, {0x9F, 0x045F}, {0xA0, 0x00A0},
        {0xA5, 0x0490}, {0xA8, 0x0401}, {0xAD, 0x00AD}, {0xB2, 0x0406}, {0xB4, 0x0491},
        {0xB8, 0x0451}, {0xB9, 0x2116}, {0xBF, 0x0457}, {0xC0, 0x0410}, {0xDF, 0x042F},
        {0xE0, 0x0430}, {0xFF, 0x044F}, {0x41, 0x0041}, {0x00, 0x0000},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(CodePointFromCp1251(p.byte), p.cp) << int(p.byte);
        EXPECT_EQ(Cp1251FromCodePoint(p.cp), p.byte) << int(p.byte);
    }
    std::string all;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
        // Needs a code point of its own for each byte, even for 0x98, which the code page leaves
        // undefined. Two bytes sharing one would make the way back ambiguous.
        EXPECT_EQ(Cp1251FromCodePoint(CodePointFromCp1251(static_cast<uint8_t>(b))), b);
    }
    std::string back;
    ASSERT_TRUE(Utf8ToCp1251(Cp1251ToUtf8(all), &back));
    EXPECT_EQ(back, all);
    // U+FFFD belongs here because NextCodePoint gives it for a broken sequence: if it had a byte,
    // damaged text could pass as convertible.
    for (const char32_t missing : {0x00E9u, 0x00C0u, 0x4E00u, 0x1F600u, 0x0080u, 0xFFFDu}) {
        EXPECT_EQ(Cp1251FromCodePoint(missing), -1) << unsigned(missing);
    }
}

TEST(Cp1251, ConversionFailsOnCharactersOutsideTheCodePage) {
    std::string out;
    EXPECT_TRUE(Utf8ToCp1251("Сжатие: 25%", &out));
    EXPECT_EQ(out, "\xD1\xE6\xE0\xF2\xE8\xE5: 25%");
    // The three bytes are the valid character U+6F22, so the failure comes from the code page and
    // not from the encoding.
    EXPECT_FALSE(Utf8ToCp1251("a\xE6\xBC\xA2", &out));
    EXPECT_FALSE(Utf8ToCp1251("a\xD0", &out));  // cut-off sequence
}

TEST(Utf8, ValidityFollowsTheStrictRules) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The text with a NUL is built with its length, as a plain literal would end at "a". E0 80 AF
    // spells U+002F in three bytes where one is enough, and ED A0 80 would be the surrogate
    // U+D800.
    const Case cases[] = {
        {"", true},
        {std::string("a\0b", 3), true},
        {"Да \xE6\xBC\xA2 \xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
        {"\xC4\xE0", false},          // "Да" in Windows-1251
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xD0", false},              // cut off
        {"\x80", false},              // lone continuation
    };
    for (const auto& c : cases) EXPECT_EQ(IsValidUtf8(c.text), c.valid) << c.text;

    const std::string bad = "a\xE6\xBC";
    size_t pos = 0;
    EXPECT_EQ(NextCodePoint(bad, &pos), U'a');
    // The lead byte E6 asks for two more bytes and finds one. The position goes from 1 to 2, so
    // the next call starts at BC.
    EXPECT_EQ(NextCodePoint(bad, &pos), 0xFFFDu);
    EXPECT_EQ(pos, 2u);  // one byte at a time past a broken sequence
}

}  // namespace
