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
//  max_expansion: the most bytes that one byte of any stream the decoder accepts can restore,
//          rounded up; the frame refuses an archive whose header claims more than its stream's
//          length times this, before anything is written. Each codec derives its figure beside
//          its format's constants.
//          A format change that lets a stream restore more must raise its figure.
struct Codec {
    const char* name;  // display name, as in the catalogue
    Magic magic;
    uint8_t version;
    Status (*encode)(ByteReader& in, ByteWriter& out, uint64_t size);
    Status (*decode)(ByteReader& in, ByteWriter& out, uint64_t size);
    uint32_t max_expansion;
    // Older stream versions that still restore: an archive of a version from oldest_version up
    // to below `version` goes to decode_older with its version. 0: only `version` restores.
    uint8_t oldest_version = 0;
    Status (*decode_older)(ByteReader& in, ByteWriter& out, uint64_t size,
                           uint8_t version) = nullptr;
};

// Header + stream. The sink must support Patch: the checksum is filled in at the end.
// input_changed when the source does not hold exactly size bytes.
Status EncodeArchive(const Codec& codec, Source& in, uint64_t size, Sink& out);

// Whether a stream of archive_size - kHeaderSize bytes can restore original_size bytes at all.
bool SizeFitsArchive(const Codec& codec, uint64_t original_size, uint64_t archive_size);

// Checks the header, restores, and verifies size, checksum and that nothing trails the stream.
// archive_size is the length of the whole archive in (the header included): a header claiming
// more than SizeFitsArchive allows is refused as truncated before the codec runs. Once the
// decoder has read past the end of in, nothing more reaches out.
Status DecodeArchive(const Codec& codec, Source& in, uint64_t archive_size, Sink& out);

}  // namespace pb::codec
