// Human-readable phrases for codec statuses.
#include "codec_status.h"

namespace pb::codec {

// Turns a status into a fixed phrase; the literals live as long as the program, so a caller may
// keep the pointer and must not free it. The switch has no default, which lets a compiler warn
// when a new enumerator lacks a case.
const char* Describe(Status s) {
    switch (s) {
        case Status::ok:
            return "ok";
        case Status::truncated:
            return "archive is truncated";
        case Status::corrupt:
            return "archive is corrupted";
        case Status::foreign:
            return "not an archive of this program";
        case Status::unsupported_version:
            return "unsupported archive format version";
        case Status::size_mismatch:
            return "archive is corrupted (restored size differs from header)";
        case Status::checksum_mismatch:
            return "archive is corrupted (checksum mismatch)";
        case Status::input_changed:
            return "input file changed while it was read";
        case Status::read_error:
            return "read error";
        case Status::write_error:
            return "write error";
        case Status::out_of_memory:
            return "out of memory";
    }
    // Reached only by a value that matches no case, such as a cast integer.
    return "unknown error";
}

}  // namespace pb::codec
