// Which file a path named at one moment, so that a job deletes only the file it read and never
// one that was put under the same name since (an editor saves by writing a new file and
// renaming it over the old one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pb {

// A file as stat() shows it: the same device and inode is the same file, and the same size and
// modification time mean it was not written to in between.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t mtime_sec = 0;
    int64_t mtime_nsec = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of what path names now, through symbolic links; nothing when nothing is there.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// Deletes path when it still names the file was describes. False, deleting nothing, when
// another file or the same one changed stands there now, or was is unknown while something
// stands there; true otherwise (deleted, already gone, or not deletable, which is ignored as
// every failed deletion of the jobs is).
bool DeleteIfUnchanged(const std::string& path, const std::optional<FileIdentity>& was);

}  // namespace pb
