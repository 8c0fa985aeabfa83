// What kind of file-system entry a path names, found without opening it.
#pragma once

#include <string>

namespace pb {

enum class FileKind {
    kMissing,    // nothing there, or the path cannot be examined
    kRegular,    // a regular file (through symbolic links)
    kDirectory,  // a folder
    kOther,      // a FIFO, device, socket or anything else that must never be opened as data
};

// stat() of path, following symbolic links: never opens it, so a FIFO cannot block the caller.
FileKind GetFileKind(const std::string& path);

// True when path is a regular file (through symbolic links) that this process may execute.
bool IsExecutableFile(const std::string& path);

}  // namespace pb
