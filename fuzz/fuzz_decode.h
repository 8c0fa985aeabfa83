// One fuzz input through a codec's decoder, shared by the libFuzzer harnesses and the replay test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec.h"

namespace pb::codec {

// Decodes data as an archive of codec. Large claimed sizes restore into a sink that keeps
// nothing and, where the stream could hold them, are cut so that decoders that restore many
// bytes from few bits stay quick. The result is ignored: only crashes, hangs, sanitizer
// reports, wrong successes and bytes written for a size the stream cannot hold matter.
void FuzzDecodeOne(const Codec& codec, const uint8_t* data, size_t size);

}  // namespace pb::codec
