// Classifying a path by stat(), so that nothing but regular files is ever opened as data.
#include "file_kind.h"

#include <sys/stat.h>

namespace pb {

FileKind GetFileKind(const std::string& path) {
    struct stat st {};
    if (path.empty() || stat(path.c_str(), &st) != 0) return FileKind::kMissing;
    if (S_ISREG(st.st_mode)) return FileKind::kRegular;
    if (S_ISDIR(st.st_mode)) return FileKind::kDirectory;
    return FileKind::kOther;
}

}  // namespace pb
