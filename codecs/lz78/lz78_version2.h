// The decoder of format 2 of the LZ78 archives, which still restore.
#pragma once

#include <cstdint>

#include "byte_io.h"
#include "codec_status.h"

namespace pb::codec {

Status DecodeLz78Version2(ByteReader& in, ByteWriter& out, uint64_t size);

}  // namespace pb::codec
