// Classifying a path by stat() so that only regular files are opened as data; execute access.
#include "file_kind.h"

#include <sys/stat.h>
#include <unistd.h>

namespace pb {

FileKind GetFileKind(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return FileKind::kMissing;
    if (S_ISREG(st.st_mode)) return FileKind::kRegular;
    if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
    return FileKind::kOther;
}

bool IsExecutableFile(const std::string& path) {
    return GetFileKind(path) == FileKind::kRegular && access(path.c_str(), X_OK) == 0;
}

}  // namespace pb
