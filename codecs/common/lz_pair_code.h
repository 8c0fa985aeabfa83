// The byte-aligned (distance, length) code of the LZSS and LZ77 formats.
//
// With d = distance - 1 and the length code c = min(length - kMinMatch, 7), a pair is one of
//   near  2 bytes  0ccc dddd | dddddddd               d < 2^12
//   mid   3 bytes  10cc cddd | dddddddd dddddddd      d < 2^19
//   far   4 bytes  11cc cddd | three bytes of d       d < 2^27
// (d's high bits in the first byte, the rest little-endian after it) and, when c == 7, the
// length continues: one byte e < 255 for length kMinMatch + 7 + e, or 255 and two bytes x for
// kMinMatch + 7 + 255 + x. A pair always takes the smallest form that holds it; a reader
// refuses any other, so each pair has exactly one spelling.
//
// Three distance sizes because without entropy coding the distance is most of a pair's cost:
// near pairs make short matches pay, far ones let long matches reach far back.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace pb::codec::lz_pairs {

inline constexpr uint32_t kMinMatch = 4;
inline constexpr uint32_t kDirectLengths = 7;  // length codes 0..6 are direct, 7 continues
inline constexpr uint32_t kExtBase = kMinMatch + kDirectLengths;
inline constexpr uint32_t kMaxMatch = kExtBase + 255 + 0xFFFF;
inline constexpr uint32_t kNearLimit = 1u << 12;
inline constexpr uint32_t kMidLimit = 1u << 19;
inline constexpr uint32_t kFarLimit = 1u << 27;
inline constexpr size_t kMaxBytes = 4 + 3;

// Bytes the pair takes (kMinMatch <= length <= kMaxMatch, 1 <= distance <= kFarLimit).
constexpr uint32_t Bytes(uint32_t length, uint32_t distance) {
    uint32_t bytes = distance <= kNearLimit ? 2 : distance <= kMidLimit ? 3 : 4;
    if (length >= kExtBase) bytes += length - kExtBase < 255 ? 1 : 3;
    return bytes;
}

// Writes the pair at p (room for kMaxBytes); returns the end.
inline uint8_t* Write(uint8_t* p, uint32_t length, uint32_t distance) {
    const uint32_t d = distance - 1;
    const uint32_t c = std::min(length - kMinMatch, kDirectLengths);
    if (d < kNearLimit) {
        *p++ = uint8_t(c << 4 | d >> 8);
        *p++ = uint8_t(d);
    } else if (d < kMidLimit) {
        *p++ = uint8_t(0x80 | c << 3 | d >> 16);
        *p++ = uint8_t(d);
        *p++ = uint8_t(d >> 8);
    } else {
        *p++ = uint8_t(0xC0 | c << 3 | d >> 24);
        *p++ = uint8_t(d);
        *p++ = uint8_t(d >> 8);
        *p++ = uint8_t(d >> 16);
    }
    if (c == kDirectLengths) {
        const uint32_t e = length - kExtBase;
        if (e < 255) {
            *p++ = uint8_t(e);
        } else {
            *p++ = 255;
            *p++ = uint8_t(e - 255);
            *p++ = uint8_t((e - 255) >> 8);
        }
    }
    return p;
}

// Reads a pair through src.Get(); false for a form no writer uses. The caller still checks
// the distance against its history and the length against what is left to restore.
template <typename Src>
inline bool Read(Src& src, uint32_t& length, uint32_t& distance) {
    const uint32_t b0 = src.Get();
    uint32_t c, d;
    if (b0 < 0x80) {
        c = b0 >> 4;
        d = (b0 & 0x0F) << 8 | src.Get();
    } else {
        c = (b0 >> 3) & 7;
        d = src.Get();
        d |= uint32_t(src.Get()) << 8;
        if (b0 < 0xC0) {
            d |= (b0 & 7) << 16;
            if (d < kNearLimit) return false;
        } else {
            d |= uint32_t(src.Get()) << 16;
            d |= (b0 & 7) << 24;
            if (d < kMidLimit) return false;
        }
    }
    length = kMinMatch + c;
    if (c == kDirectLengths) {
        const uint32_t e = src.Get();
        if (e < 255) {
            length += e;
        } else {
            uint32_t x = src.Get();
            x |= uint32_t(src.Get()) << 8;
            length += 255 + x;
        }
    }
    distance = d + 1;
    return true;
}

}  // namespace pb::codec::lz_pairs
