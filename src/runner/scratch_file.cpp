// POSIX implementation of the reserved scratch name: mkstemp, and dev/inode to know it again.
#include "scratch_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "file_utils.h"

namespace pb {

// Creates an empty file with mkstemp to hold a name and records its device and inode. HoldsOutput
// later compares these to tell the untouched reservation from output. The path is stored only on
// success, so after a failed Reserve this destructor unlinks nothing.
ScratchName::~ScratchName() {
    if (!path_.empty()) unlink(path_.c_str());
}

namespace {

// ReserveFreshName, also giving the file's device and inode.
int Reserve(const std::string& file, const std::string& tag, std::string* path, struct stat* st) {
    std::string templ = file + "." + tag + "-XXXXXX";
    int fd = mkstemp(templ.data());
    if (fd < 0 && errno == ENAMETOOLONG) {
        templ = SplitPath(file).first + "/.packbench-XXXXXX";
        fd = mkstemp(templ.data());
    }
    if (fd >= 0 && fstat(fd, st) == 0) {
        close(fd);
        *path = std::move(templ);
        return 0;
    }
    // Saved before the cleanup, since close and unlink may overwrite errno.
    const int err = errno;
    if (fd >= 0) {
        close(fd);
        unlink(templ.c_str());
    }
    return err;
}

}  // namespace

int ReserveFreshName(const std::string& file, const std::string& tag, std::string* path) {
    struct stat st {};
    return Reserve(file, tag, path, &st);
}

int ScratchName::Reserve(const std::string& file, const std::string& tag) {
    struct stat st {};
    std::string path;
    // Needs the pb:: because plain Reserve would find the two-parameter member here.
    const int err = pb::Reserve(file, tag, &path, &st);
    if (err != 0) return err;
    path_ = std::move(path);
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    return 0;
}

bool ScratchName::HoldsOutput() const {
    struct stat st {};
    // A different file renamed over the name counts even when empty, as its inode differs; lstat
    // judges a symbolic link itself, not its target.
    return lstat(path_.c_str(), &st) == 0 &&
           !(st.st_dev == dev_ && st.st_ino == ino_ && st.st_size == 0);
}

}  // namespace pb
