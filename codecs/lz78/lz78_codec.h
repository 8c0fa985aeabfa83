// LZ78: (phrase number, next byte) pairs over a dictionary that grows by one phrase per pair.
#pragma once

#include "codec.h"

namespace pb::codec {

extern const Codec kLz78Codec;

}  // namespace pb::codec
