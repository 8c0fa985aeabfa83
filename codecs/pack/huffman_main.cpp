// hufpack.exe: static Huffman coding.
#include "command_frame.h"
#include "huffman_codec.h"

int main(int argc, char** argv) {
    return pb::codec::RunCodecMain(pb::codec::kHuffmanCodec, argc, argv);
}
