// Every codec of this build, by folder name, for tests, fuzzers and benchmarks.
#pragma once

#include <string_view>
#include <vector>

#include "codec.h"

namespace pb::codec {

struct RegisteredCodec {
    std::string_view folder;   // e.g. "rle", "adaptive_huffman"
    std::string_view program;  // its program in arch/, e.g. "rlepack.exe"
    std::string_view extension;  // the catalogue's archive extension, e.g. "rle"
    const Codec* codec;
};

const std::vector<RegisteredCodec>& AllCodecs();
// The codec of a folder, or nullptr when it is not built.
const Codec* FindCodec(std::string_view folder);

}  // namespace pb::codec
