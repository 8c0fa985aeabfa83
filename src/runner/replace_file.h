// Writing a whole file so that a failure never damages what was there before.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pb {

// Writes bytes as the complete new contents of path: into a fresh file beside it, flushed to
// disk and then renamed over path. An existing file keeps its permission bits; a symbolic link
// is followed and its target replaced. On failure the old file (if any) is untouched, nothing
// is left behind, and *error names the cause (the system's message). Returns success.
bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string* error);

// Writes all of bytes to fd, going on after partial writes and interruptions; false on an error
// (errno tells which).
bool WriteAllToFd(int fd, std::string_view bytes);

// Reads a regular file whole. False, with *error set, when it cannot be opened, is not a
// regular file (a folder, a device; a FIFO is refused without waiting on it), holds more than
// max_bytes or a read fails.
bool ReadWholeFile(const std::string& path, size_t max_bytes, std::string* bytes,
                   std::string* error);

}  // namespace pb
