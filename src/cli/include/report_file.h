// Where packbench-cli's report files go: standard output, a descriptor, a FIFO or device
// written in place, or a regular file replaced whole; found before the run, written after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pb {

struct ReportTarget {
    enum class Kind {
        kDescriptor,  // "-" (standard output) or /dev/fd/N, /dev/stdout...: written to the open fd
        kDirect,      // a FIFO, a character device, or a link whose target cannot be resolved:
                      // opened through the path and written, never renamed over
        kReplace,     // a regular file, new or existing (a link's target): replaced atomically
    };
    std::string path;  // as the user gave it
    Kind kind = Kind::kReplace;
    int fd = -1;       // kDescriptor
    std::string file;  // kDirect: the path opened; kReplace: the regular file replaced
    // What the target is, to find the same target named twice: the device and inode when it
    // exists, otherwise the absolute path it will be created at.
    bool exists = false;
    uint64_t dev = 0, ino = 0;
    std::string absolute;
};

// Looks at path before anything is measured. False, with error set to one line, when it can
// never be written: its folder is missing or no folder, it is a folder, a socket or a block
// device, a descriptor that is not open, or a loop of links.
bool ResolveReportTarget(const std::string& path, ReportTarget& target, std::string& error);

// True when both name the same file, FIFO, device or descriptor.
bool SameReportTarget(const ReportTarget& a, const ReportTarget& b);

// True when the target is this process's standard output (by descriptor or by identity).
bool IsStandardOutput(const ReportTarget& target);

// Writes bytes as the target's whole contents (a descriptor or FIFO gets them appended to its
// stream). False with error set to the system's message.
bool WriteReport(const ReportTarget& target, std::string_view bytes, std::string& error);

}  // namespace pb
