// Human-readable phrases for codec statuses.
#include "codec_status.h"

namespace pb::codec {

// Returns string literals, so the caller frees nothing. The switch has no default, which lets a
// compiler warn when a new Status has no phrase here.
const char* Describe(Status s) {
    switch (s) {
        case Status::kOk:
            return "ok";
        case Status::kTruncated:
            return "archive is truncated";
        case Status::kCorrupt:
            return "archive is corrupted";
        case Status::kForeign:
            return "not an archive of this program";
        case Status::kUnsupportedVersion:
            return "unsupported archive format version";
        // Shares its opening words with kCorrupt and kChecksumMismatch; the part in brackets tells
        // them apart.
        case Status::kSizeMismatch:
            return "archive is corrupted (restored size differs from header)";
        case Status::kChecksumMismatch:
            return "archive is corrupted (checksum mismatch)";
        case Status::kInputChanged:
            return "input file changed while it was read";
        case Status::kReadError:
            return "read error";
        case Status::kWriteError:
            return "write error";
        case Status::kOutOfMemory:
            return "out of memory";
    }
    // Reached only by a value that matches no enumerator, such as an integer cast to Status.
    return "unknown error";
}

}  // namespace pb::codec
