// Status values that codecs return instead of printing or exiting.
#pragma once

namespace pb::codec {

enum class Status {
    ok,
    truncated,  // the archive ends before the stream does
    corrupt,    // the stream holds something no encoder writes
    foreign,    // not an archive of this program
    unsupported_version,
    size_mismatch,      // the stream restores more or fewer bytes than the header says
    checksum_mismatch,  // restored bytes differ from the original
    input_changed,      // the source changed size while it was being read
    read_error,
    write_error,
    out_of_memory,
};

// A short English phrase for the status, used in the one stderr line.
const char* Describe(Status s);

}  // namespace pb::codec
