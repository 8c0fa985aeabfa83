// Loads and stores of whole words, the one place that depends on the host's byte order.
//
// The formats store multi-byte fields least significant byte first, and the bit streams keep
// their bits in that order too, so on a little-endian host a word is one plain memory access.
// Every codec loads and stores its words through here; a big-endian host fails to build rather
// than write archives another host cannot read.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace pb::codec {

static_assert(std::endian::native == std::endian::little,
              "the codecs load and store little-endian words directly");

inline uint32_t LoadLE32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

inline uint64_t LoadLE64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Four bytes with the first one highest, as a range coder's stream feeds them in.
inline uint32_t LoadBE32(const uint8_t* p) {
    return __builtin_bswap32(LoadLE32(p));
}

inline void StoreLE64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, 8);
}

}  // namespace pb::codec
