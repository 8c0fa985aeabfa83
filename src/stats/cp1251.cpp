// Windows-1251 code page table and the conversions between it and UTF-8.
#include "cp1251.h"

namespace pb {

namespace {

// Code points of the bytes 0x80 to 0xBF; 0xC0 to 0xFF are U+0410 to U+044F in order.
constexpr char16_t kHighHalf[64] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x0098, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
};

}  // namespace

int Cp1251FromCodePoint(char32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(0xC0 + (cp - 0x0410));
    // The index in the table is the byte's offset from 0x80, so U+20AC, found at index 8, gives
    // 0x88.
    for (int i = 0; i < 64; ++i) {
        if (kHighHalf[i] == cp) return 0x80 + i;
    }
    return -1;
}

// The inverse of Cp1251FromCodePoint over all 256 bytes; the 0xC0 offset and the table must stay
// in step in both.
char32_t CodePointFromCp1251(uint8_t byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return 0x0410 + (byte - 0xC0);
    return kHighHalf[byte - 0x80];
}

bool Utf8ToCp1251(std::string_view utf8, std::string* out) {
    out->clear();
    out->reserve(utf8.size());
    size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = 0;
        const size_t len = DecodeUtf8At(utf8, pos, &cp);
        if (len == 0) return false;
        const int byte = Cp1251FromCodePoint(cp);
        if (byte < 0) return false;
        out->push_back(static_cast<char>(byte));
        pos += len;
    }
    return true;
}

std::string Cp1251ToUtf8(std::string_view bytes) {
    std::string out;
    // An estimate, not a bound: 0x88 becomes three bytes in UTF-8, and the string then grows as
    // needed.
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) AppendUtf8(CodePointFromCp1251(static_cast<uint8_t>(c)), &out);
    return out;
}

}  // namespace pb
