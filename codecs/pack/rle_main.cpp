// rlepack.exe: run-length coding.
#include "command_frame.h"
#include "rle_codec.h"

// Hands the arguments to the shared runner with the run-length codec.
int main(int argc, char** argv) {
    return pb::codec::RunCodecMain(pb::codec::kRleCodec, argc, argv);
}
