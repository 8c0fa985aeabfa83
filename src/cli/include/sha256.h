// SHA-256, to name in a run's report exactly which program bytes were measured.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

class Sha256 {
  public:
    Sha256();
    void Update(const void* data, size_t n);
    // The digest as 64 lowercase hex digits; the object is spent afterwards.
    std::string HexDigest();

  private:
    void Block(const unsigned char* p);
    uint32_t h_[8];
    unsigned char buf_[64];
    size_t used_ = 0;
    uint64_t total_ = 0;
};

std::string Sha256Hex(std::string_view bytes);

// The digest of a file's bytes; empty when it cannot be read.
std::string FileSha256(const std::string& path);

}  // namespace pb
