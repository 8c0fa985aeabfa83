// bwtpack.exe: the Burrows–Wheeler transform alone (e) and its inverse (d).
#include "bwt_codec.h"
#include "command_frame.h"

int main(int argc, char** argv) {
    return pb::codec::RunCodecMain(pb::codec::kBwtCodec, argc, argv);
}
