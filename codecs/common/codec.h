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
//          length times this, before anything is written. What each format allows:
//            RLE        a 2-byte repeat token restores 130 bytes                        65
//            LZSS       a 5-byte pair restores up to 65,536 bytes                    13,108
//            LZ77       a 6-byte triple restores up to 65,537 bytes                  10,923
//            LZ78, LZW  a phrase is under 2^20 bytes while its code has at least 19 bits, or
//                       at most 2^20 + 1 bytes with 20 bits or more                441,506
//            LZAri      a decision shrinks the range by at least 31/65,536 (the most certain
//                       16-bit probability, less the coder's rounding), so a byte carries at
//                       most 11,766 decisions; no token restores more per decision than
//                       a 273-byte repeat of the newest distance, 4 + 10 of them    229,437
//            Huffman    a 2-byte single-value block restores 65,536 bytes            32,768
//            Huffman adaptive  every code after the first byte has at least one bit       8
//            Arithmetic adaptive  each symbol lowers the range's top 16 bits by at least
//                       one, from at most 65,535 to below 256 between two byte reads  65,536
//            BWT        a block restores its own length                                   1
//          A format change that lets a stream restore more must raise its figure.
struct Codec {
    const char* name;  // display name, as in the catalogue
    Magic magic;
    uint8_t version;
    Status (*encode)(ByteReader& in, ByteWriter& out, uint64_t size);
    Status (*decode)(ByteReader& in, ByteWriter& out, uint64_t size);
    uint32_t max_expansion;
    // Older format versions that still restore, from oldest_version up to version - 1, through
    // decode_older with the archive's version (none when decode_older is null). Encoders write
    // only the current version.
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
