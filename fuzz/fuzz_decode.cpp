// The shared fuzz body: decode, and on success re-encode to check the claim.
#include "fuzz_decode.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace pb::codec {

void FuzzDecodeOne(const Codec& codec, const uint8_t* data, size_t size) {
    std::vector<uint8_t> archive(data, data + size);
    constexpr uint64_t kMaxSize = uint64_t(1) << 22;
    if (archive.size() >= kHeaderSize) {
        uint64_t claimed = 0;
        for (int i = 7; i >= 0; --i) claimed = (claimed << 8) | archive[6 + size_t(i)];
        if (claimed > kMaxSize) {
            claimed %= kMaxSize;
            for (int i = 0; i < 8; ++i) archive[6 + size_t(i)] = uint8_t(claimed >> (8 * i));
        }
    }
    MemorySource src(archive);
    MemorySink out;
    if (DecodeArchive(codec, src, out) != Status::ok) return;
    // A success must hold up: the restored bytes' own archive restores them again.
    MemorySource again(out.bytes());
    MemorySink re;
    if (EncodeArchive(codec, again, out.bytes().size(), re) != Status::ok) std::abort();
    MemorySource back(re.bytes());
    MemorySink restored;
    if (DecodeArchive(codec, back, restored) != Status::ok || restored.bytes() != out.bytes())
        std::abort();
}

}  // namespace pb::codec
