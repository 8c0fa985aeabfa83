// One-pass adaptive order-0 arithmetic coding over the shared range coder.
#pragma once

#include "codec.h"

namespace pb::codec {

extern const Codec kAdaptiveArithmeticCodec;

}  // namespace pb::codec
