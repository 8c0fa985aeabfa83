// UTF-8 read byte by byte: where a character starts, how many columns a line takes, one strict
// decoding step and the writing of a code point, for names and cells that need not be UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pb {

// True for the second to fourth bytes of a UTF-8 sequence (10xxxxxx).
constexpr bool IsUtf8Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// at, moved back to the start of the character it falls in, so that text cut there is never cut
// inside a sequence; at 0 or at text.size() it stays where it is.
constexpr size_t Utf8CharStart(std::string_view text, size_t at) {
    while (at > 0 && at < text.size() && IsUtf8Continuation(static_cast<unsigned char>(text[at])))
        --at;
    return at;
}

// The columns text takes on a terminal, counted as one per character (every byte that does not
// continue a sequence).
constexpr size_t Utf8Width(std::string_view text) {
    size_t n = 0;
    for (const char c : text)
        if (!IsUtf8Continuation(static_cast<unsigned char>(c))) ++n;
    return n;
}

// Decodes the sequence at text[pos]: its length with *cp set, or 0 when it is malformed (a stray
// or missing continuation, an overlong form, a surrogate, anything above U+10FFFF, or cut short
// by the end of text). pos must be inside text.
constexpr size_t DecodeUtf8At(std::string_view text, size_t pos, char32_t* cp) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        *cp = lead;
        return 1;
    }
    size_t len = 0;
    char32_t value = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
        value = lead & 0x1F;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        value = lead & 0x0F;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        value = lead & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() - pos < len) return 0;
    for (size_t i = 1; i < len; ++i) {
        const auto c = static_cast<unsigned char>(text[pos + i]);
        if (!IsUtf8Continuation(c)) return 0;
        value = (value << 6) | (c & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return len;
}

// True when text is well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF. Pure ASCII (NUL included) is valid.
constexpr bool IsValidUtf8(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const size_t len = DecodeUtf8At(text, pos, &cp);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

// Decodes one code point of UTF-8 at text[*pos] and advances *pos past it. A malformed sequence
// yields U+FFFD and advances by one byte, so every byte of any input is consumed.
constexpr char32_t NextCodePoint(std::string_view text, size_t* pos) {
    char32_t cp = 0;
    const size_t len = DecodeUtf8At(text, *pos, &cp);
    if (len == 0) {
        ++*pos;
        return 0xFFFD;
    }
    *pos += len;
    return cp;
}

// Appends the UTF-8 form of cp (which must be a scalar value) to out.
inline void AppendUtf8(char32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// text as well-formed UTF-8: every malformed byte becomes U+FFFD, everything else is kept.
inline std::string ValidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) AppendUtf8(NextCodePoint(text, &pos), &out);
    return out;
}

}  // namespace pb
