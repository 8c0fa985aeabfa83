// The identity of a file by stat(), and the deletion that checks it first.
#include "file_identity.h"

#include <sys/stat.h>

#include "file_utils.h"

namespace pb {

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{uint64_t(st.st_dev), uint64_t(st.st_ino), int64_t(st.st_size),
                        int64_t(st.st_mtim.tv_sec), int64_t(st.st_mtim.tv_nsec)};
}

bool DeleteIfUnchanged(const std::string& path, const std::optional<FileIdentity>& was) {
    const std::optional<FileIdentity> now = IdentityOf(path);
    if (!now) return true;
    if (!was || *now != *was) return false;
    DeleteFile(path);
    return true;
}

}  // namespace pb
