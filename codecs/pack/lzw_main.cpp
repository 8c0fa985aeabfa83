// lzwpack.exe: LZW phrase coding.
#include "command_frame.h"
#include "lzw_codec.h"

int main(int argc, char** argv) {
    return pb::codec::RunCodecMain(pb::codec::kLzwCodec, argc, argv);
}
