// LZW: variable-width phrase codes over a dictionary that grows by one phrase per code.
#pragma once

#include "codec.h"

namespace pb::codec {

extern const Codec kLzwCodec;

}  // namespace pb::codec
