// POSIX implementation of the reserved scratch name: mkstemp, and dev/inode to know it again.
#include "scratch_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "file_utils.h"

namespace pb {

ScratchName::~ScratchName() {
    if (!path_.empty()) unlink(path_.c_str());
}

int ScratchName::Reserve(const std::string& file, const std::string& tag) {
    std::string templ = file + "." + tag + "-XXXXXX";
    int fd = mkstemp(templ.data());
    // The longer name can pass the file system's limit although the file's own name fits. The
    // second template drops that name and stays in the same folder.
    if (fd < 0 && errno == ENAMETOOLONG) {
        templ = SplitPath(file).first + "/.packbench-XXXXXX";
        fd = mkstemp(templ.data());
    }
    struct stat st {};
    if (fd >= 0 && fstat(fd, &st) == 0) {
        close(fd);
        path_ = templ;
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        return 0;
    }
    // Saved first, because close and unlink may overwrite errno before it is returned.
    const int err = errno;
    if (fd >= 0) {
        close(fd);
        unlink(templ.c_str());
    }
    return err;
}

bool ScratchName::HoldsOutput() const {
    struct stat st {};
    // Size matters as well as identity, since a program that writes into the reserved file keeps
    // its inode. An empty result written in place still counts as untouched.
    return lstat(path_.c_str(), &st) == 0 &&
           !(st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == 0);
}

}  // namespace pb
