// Status values that codecs return instead of printing or exiting.
#pragma once

namespace pb::codec {

enum class Status {
    kOk,
    kTruncated,  // the archive ends before the stream does
    kCorrupt,    // the stream holds something no encoder writes
    kForeign,    // not an archive of this program
    kUnsupportedVersion,
    kSizeMismatch,      // the stream restores more or fewer bytes than the header says
    kChecksumMismatch,  // restored bytes differ from the original
    kInputChanged,      // the source changed size while it was being read
    kReadError,
    kWriteError,
    kOutOfMemory,
};

// A short English phrase for the status, used in the one stderr line.
const char* Describe(Status s);

}  // namespace pb::codec
