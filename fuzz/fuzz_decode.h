// One fuzz input through a codec's decoder, shared by the libFuzzer harnesses and the replay test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace pb::codec {

// Decodes data as an archive of codec. The header's size is clamped so that decoders that
// restore many bytes from few bits stay quick; the result is ignored: only crashes, hangs,
// sanitizer reports and wrong successes matter.
void FuzzDecodeOne(const Codec& codec, const uint8_t* data, size_t size);

}  // namespace pb::codec
