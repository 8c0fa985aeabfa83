// Windows-1251 and UTF-8: the conversions the statistics files need (the UTF-8 checks and
// steps themselves are in utf8_text.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "utf8_text.h"

namespace pb {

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
