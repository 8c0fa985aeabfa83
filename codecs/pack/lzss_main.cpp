// lzsspack.exe: LZSS with flagged literals and pairs.
#include "command_frame.h"
#include "lzss_codec.h"

int main(int argc, char** argv) {
    return pb::codec::RunCodecMain(pb::codec::kLzssCodec, argc, argv);
}
