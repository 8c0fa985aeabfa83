// Windows-1251 and UTF-8: the conversions and checks the statistics files need.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

// True when text is well-formed UTF-8: shortest forms only, no surrogates, nothing above
// U+10FFFF. Pure ASCII (NUL included) is valid.
bool IsValidUtf8(std::string_view text);

// Decodes one code point of UTF-8 at text[*pos] and advances *pos past it. A malformed sequence
// yields U+FFFD and advances by one byte, so every byte of any input is consumed.
char32_t NextCodePoint(std::string_view text, size_t* pos);

// Appends the UTF-8 form of cp (which must be a scalar value) to out.
void AppendUtf8(char32_t cp, std::string* out);

// The Windows-1251 byte for cp, or -1 when the code page has none. The one unassigned byte,
// 0x98, is paired with U+0098 so that any byte string survives a round trip.
int Cp1251FromCodePoint(char32_t cp);

// The code point of a Windows-1251 byte.
char32_t CodePointFromCp1251(uint8_t byte);

// Converts UTF-8 text to Windows-1251. False, with *out holding the characters up to the first
// one that does not fit, when some character (or a malformed byte) has no Windows-1251 byte.
bool Utf8ToCp1251(std::string_view utf8, std::string* out);

// Converts Windows-1251 bytes to UTF-8; never fails.
std::string Cp1251ToUtf8(std::string_view bytes);

}  // namespace pb
