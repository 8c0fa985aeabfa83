// What one algorithm provides to the archive frame, and the frame's stream-level entry points.
#pragma once

#include <cstdint>

#include "archive_header.h"
#include "byte_io.h"
#include "codec_status.h"

namespace pb::codec {

// An algorithm's stream coder. The frame has written or checked the header already.
//  encode: reads the whole source from in (size bytes, as the file said) and writes the stream.
//  decode: reads the stream and writes exactly size bytes. It never writes more, checks
//          in.Overrun() (or its bit reader's) in every loop that produces output, returns
//          corrupt for anything no encoder writes, and allocates no more than min(size, the
//          format's window or block) justifies.
struct Codec {
    const char* name;  // display name, as in the catalogue
    Magic magic;
    uint8_t version;
    Status (*encode)(ByteReader& in, ByteWriter& out, uint64_t size);
    Status (*decode)(ByteReader& in, ByteWriter& out, uint64_t size);
};

// Header + stream. The sink must support Patch: the checksum is filled in at the end.
// input_changed when the source does not hold exactly size bytes.
Status EncodeArchive(const Codec& codec, Source& in, uint64_t size, Sink& out);

// Checks the header, restores, and verifies size, checksum and that nothing trails the stream.
Status DecodeArchive(const Codec& codec, Source& in, Sink& out);

}  // namespace pb::codec
