// Serialising and checking the archive header.
#include "archive_header.h"

#include <algorithm>

namespace pb::codec {

namespace {

void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t GetLe64(const uint8_t* p) {
    uint64_t v = 0;
    // Goes from the highest byte down, so each shift makes room for the next lower one: bytes 01
    // 02 followed by six zeros give 0x0201.
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

std::array<uint8_t, kHeaderSize> SerializeHeader(const ArchiveHeader& h) {
    std::array<uint8_t, kHeaderSize> b{};
    std::copy(h.magic.begin(), h.magic.end(), b.begin());
    b[4] = h.version;
    b[5] = 0;
    PutLe64(&b[6], h.original_size);
    PutLe64(&b[14], h.checksum);
    return b;
}

Status ParseHeader(const uint8_t* p, size_t n, const Magic& magic, uint8_t version,
                   ArchiveHeader& out, uint8_t oldest_version) {
    // The length test comes first and keeps std::equal from reading past a short input.
    if (n < magic.size() || !std::equal(magic.begin(), magic.end(), p)) return Status::kForeign;
    if (n < kHeaderSize) return Status::kTruncated;
    // With oldest_version 2 and version 4, bytes 2 and 3 count as older; 4 matches the next line
    // itself, and 1 or 5 is refused.
    const bool older = oldest_version != 0 && p[4] >= oldest_version && p[4] < version;
    if (p[4] != version && !older) return Status::kUnsupportedVersion;
    if (p[5] != 0) return Status::kCorrupt;
    // Filled only after every check has passed, so a failed parse leaves out untouched.
    std::copy(p, p + 4, out.magic.begin());
    out.version = p[4];
    out.original_size = GetLe64(p + 6);
    out.checksum = GetLe64(p + 14);
    return Status::kOk;
}

}  // namespace pb::codec
