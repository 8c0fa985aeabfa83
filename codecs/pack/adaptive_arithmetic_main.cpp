// ariadpack.exe: one-pass adaptive order-0 arithmetic coding.
#include "adaptive_arithmetic_codec.h"
#include "command_frame.h"

int main(int argc, char** argv) {
    return pb::codec::RunCodecMain(pb::codec::kAdaptiveArithmeticCodec, argc, argv);
}
