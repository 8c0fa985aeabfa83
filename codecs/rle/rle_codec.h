// Run-length coding of equal bytes.
#pragma once

#include "codec.h"

namespace pb::codec {

extern const Codec kRleCodec;

}  // namespace pb::codec
