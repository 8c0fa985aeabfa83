// The header every archive starts with, and its reading and writing.
//
//   offset  size  field
//   0       4     magic: four ASCII letters naming the algorithm
//   4       1     format version of that algorithm's stream
//   5       1     flags, always 0
//   6       8     original size in bytes, little-endian
//   14      8     XXH3-64 checksum of the original bytes, little-endian
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec_status.h"

namespace pb::codec {

inline constexpr size_t kHeaderSize = 22;
using Magic = std::array<uint8_t, 4>;

constexpr Magic MakeMagic(const char (&s)[5]) {
    return {uint8_t(s[0]), uint8_t(s[1]), uint8_t(s[2]), uint8_t(s[3])};
}

struct ArchiveHeader {
    Magic magic{};
    uint8_t version = 0;
    uint64_t original_size = 0;
    uint64_t checksum = 0;
};

std::array<uint8_t, kHeaderSize> SerializeHeader(const ArchiveHeader& h);

// Reads a header from the first n bytes of an archive and checks it against the expected magic
// and version (or one from oldest_version up to it, when oldest_version is not 0): foreign for
// another magic (or fewer than 4 bytes), truncated for a short header, unsupported_version for
// another version, corrupt for nonzero flags.
Status ParseHeader(const uint8_t* p, size_t n, const Magic& magic, uint8_t version,
                   ArchiveHeader& out, uint8_t oldest_version = 0);

}  // namespace pb::codec
