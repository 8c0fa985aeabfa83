// LZSS parsing with literals, lengths and distances coded by adaptive binary range coding.
#pragma once

#include "codec.h"

namespace pb::codec {

extern const Codec kLzariCodec;

}  // namespace pb::codec
