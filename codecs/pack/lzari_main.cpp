// lzaripack.exe: LZSS with adaptive arithmetic coding of its tokens.
#include "command_frame.h"
#include "lzari_codec.h"

int main(int argc, char** argv) {
    return pb::codec::RunCodecMain(pb::codec::kLzariCodec, argc, argv);
}
