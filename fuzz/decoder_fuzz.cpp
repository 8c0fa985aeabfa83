// libFuzzer entry point for one decoder, chosen by the folder name given at build time.
#include <cstdlib>

#include "codec_registry.h"
#include "fuzz_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const pb::codec::Codec* codec = pb::codec::FindCodec(PB_FUZZ_FOLDER);
    if (codec == nullptr) std::abort();
    pb::codec::FuzzDecodeOne(*codec, data, size);
    return 0;
}
