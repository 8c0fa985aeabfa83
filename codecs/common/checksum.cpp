// XXH3-64 behind the checksum interface, so only this file sees the hashing library.
#include "checksum.h"

#include <xxhash.h>

#include <new>

namespace pb::codec {

struct Checksum::State {
    XXH3_state_t* xxh = nullptr;
};

Checksum::Checksum() : state_(std::make_unique<State>()) {
    state_->xxh = XXH3_createState();
    if (state_->xxh == nullptr) throw std::bad_alloc();
    XXH3_64bits_reset(state_->xxh);
}

Checksum::~Checksum() {
    XXH3_freeState(state_->xxh);
}

void Checksum::Update(const uint8_t* data, size_t n) {
    if (n != 0) XXH3_64bits_update(state_->xxh, data, n);
}

uint64_t Checksum::Digest() const {
    return XXH3_64bits_digest(state_->xxh);
}

uint64_t ChecksumOf(const uint8_t* data, size_t n) {
    return XXH3_64bits(data, n);
}

}  // namespace pb::codec
