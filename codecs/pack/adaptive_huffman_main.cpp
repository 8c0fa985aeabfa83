// hufadpack.exe: one-pass adaptive Huffman coding.
#include "adaptive_huffman_codec.h"
#include "command_frame.h"

int main(int argc, char** argv) {
    return pb::codec::RunCodecMain(pb::codec::kAdaptiveHuffmanCodec, argc, argv);
}
