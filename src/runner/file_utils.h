// File and path helpers of the jobs: module and arch/ folders, sizes, extensions, ticks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace pb {

// Sets dir to the folder of the running executable (resolved), with its trailing '/'.
// False, with dir untouched, when the only separator is the leading one; dir becomes empty
// when the name has no separator at all.
bool GetModulePath(std::string& dir);

// GetModulePath followed by "arch/".
bool GetArchPath(std::string& dir);

// Size of a regular file in bytes; 0 when it cannot be opened or is not a regular file. Never
// waits: a FIFO, device or socket is not opened at all.
int64_t GetFileLength(const std::string& path);

// Cuts the last extension off path: ext receives what follows the last '.', and path loses the
// dot and everything after it. Only the last path component is searched, so a dot in a folder
// name is never taken for an extension; with no dot there, ext is empty and path unchanged.
// False, changing nothing, only when an argument is null.
bool SplitExt(std::string* path, std::string* ext);

// end - start modulo 2^32, read as signed: the milliseconds between two tick readings.
int32_t TimeDiff(uint32_t start, uint32_t end);

// A monotonic millisecond counter truncated to 32 bits (wraps about every 49.7 days).
uint32_t GetTickCount();

// True when path names an existing file-system entry of any kind (a directory included).
bool FileExists(const std::string& path);

// Removes a file; false when it could not.
bool DeleteFile(const std::string& path);

// The folder part of path ("." when it has none, "/" for the root) and its last component.
std::pair<std::string, std::string> SplitPath(const std::string& path);

// True when the two paths name the same existing file (through symbolic links).
bool SameFile(const std::string& a, const std::string& b);

// Flushes path and the folder entry that names it to disk. 0 on success, otherwise errno.
int FlushToDisk(const std::string& path);

}  // namespace pb
