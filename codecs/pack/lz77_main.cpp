// lz77pack.exe: LZ77 with (distance, length, next byte) triples.
#include "command_frame.h"
#include "lz77_codec.h"

int main(int argc, char** argv) {
    return pb::codec::RunCodecMain(pb::codec::kLz77Codec, argc, argv);
}
