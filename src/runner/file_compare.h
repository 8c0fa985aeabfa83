// Byte-for-byte comparison of two files.
#pragma once

#include <string>

namespace pb {

// How a comparison of two files ended.
struct FileComparison {
    enum class Outcome {
        kSame,        // the same bytes, the same length
        kDifferent,   // a byte or the length differs
        kCannotOpen,  // a file could not be opened; failed_second and error say which and why
        kCannotRead,  // a read failed; failed_second says in which file
    };
    Outcome outcome = Outcome::kSame;
    bool failed_second = false;  // the failure is the second file's (otherwise the first's)
    int error = 0;               // errno of the failed open
};

// Compares the files at first and second, both read in 1 MiB blocks (a few ms on 10 MB). Opens
// both without waiting on a FIFO; when both cannot be opened, the first is the one reported.
FileComparison CompareFileBytes(const std::string& first, const std::string& second);

}  // namespace pb
