// The shared fuzz body: decode, and on success re-encode to check the claim.
//
// Claims up to 4 MiB restore into memory and are checked by re-encoding. Larger ones restore into
// a sink that only counts: a claim the stream cannot hold must be refused before a byte is
// written, and one it can hold is cut to at most 32 MiB, so that an input stays quick although
// some decoders restore 2^18 bytes and more from one archive byte.
#include "fuzz_decode.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace pb::codec {

namespace {

constexpr uint64_t kMaxKept = uint64_t(1) << 22;
constexpr uint64_t kMaxDiscarded = uint64_t(1) << 25;

class CountingSink final : public Sink {
  public:
    Status Write(const uint8_t*, size_t n) override {
        count_ += n;
        return Status::kOk;
    }
    Status Patch(uint64_t, const uint8_t*, size_t) override { return Status::kOk; }
    uint64_t count() const { return count_; }

  private:
    uint64_t count_ = 0;
};

uint64_t ClaimedSize(const std::vector<uint8_t>& archive) {
    uint64_t claimed = 0;
    for (int i = 7; i >= 0; --i) claimed = (claimed << 8) | archive[6 + size_t(i)];
    return claimed;
}

void SetClaimedSize(std::vector<uint8_t>& archive, uint64_t claimed) {
    for (int i = 0; i < 8; ++i) archive[6 + size_t(i)] = uint8_t(claimed >> (8 * i));
}

// A claim past kMaxKept: refused at once when the stream cannot hold it, else restored uncounted.
void FuzzLargeClaim(const Codec& codec, std::vector<uint8_t>& archive, uint64_t claimed) {
    const bool fits = SizeFitsArchive(codec, claimed, archive.size());
    if (fits && claimed > kMaxDiscarded) {
        SetClaimedSize(archive, kMaxKept + claimed % (kMaxDiscarded - kMaxKept));
    }
    MemorySource src(archive);
    CountingSink out;
    const Status s = DecodeArchive(codec, src, archive.size(), out);
    if (!fits && (s == Status::kOk || out.count() != 0)) std::abort();
}

}  // namespace

void FuzzDecodeOne(const Codec& codec, const uint8_t* data, size_t size) {
    std::vector<uint8_t> archive(data, data + size);
    if (archive.size() >= kHeaderSize) {
        const uint64_t claimed = ClaimedSize(archive);
        if (claimed > kMaxKept) {
            FuzzLargeClaim(codec, archive, claimed);
            return;
        }
    }
    MemorySource src(archive);
    MemorySink out;
    if (DecodeArchive(codec, src, archive.size(), out) != Status::kOk) return;
    // A success must hold up: the restored bytes' own archive restores them again.
    MemorySource again(out.bytes());
    MemorySink re;
    if (EncodeArchive(codec, again, out.bytes().size(), re) != Status::kOk) std::abort();
    MemorySource back(re.bytes());
    MemorySink restored;
    if (DecodeArchive(codec, back, re.bytes().size(), restored) != Status::kOk ||
        restored.bytes() != out.bytes())
        std::abort();
}

}  // namespace pb::codec
