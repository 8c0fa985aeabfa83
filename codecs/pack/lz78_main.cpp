// lz78pack.exe: LZ78 phrase coding.
#include "command_frame.h"
#include "lz78_codec.h"

int main(int argc, char** argv) {
    return pb::codec::RunCodecMain(pb::codec::kLz78Codec, argc, argv);
}
