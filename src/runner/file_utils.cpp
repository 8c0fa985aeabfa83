// POSIX implementations of the file and path helpers.
#include "file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "file_extension.h"
#include "file_kind.h"

namespace pb {

bool GetModulePath(std::string& dir) {
    std::vector<char> buf(4096);
    for (;;) {
        // readlink neither ends the text with a null nor reports that it was cut. A count equal to
        // the buffer size may therefore be a truncated path, and the loop retries with twice the
        // room: 4096, then 8192.
        const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return false;
        if (size_t(n) < buf.size()) {
            buf.resize(size_t(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    const std::string name(buf.begin(), buf.end());
    const size_t sep = name.find_last_of('/');
    if (sep == std::string::npos) {
        dir.clear();
        return true;
    }
    if (sep == 0) return false;
    // For "/opt/pb/packbench" sep is 7, and the first 8 characters give "/opt/pb/".
    dir = name.substr(0, sep + 1);
    return true;
}

bool GetArchPath(std::string& dir) {
    if (!GetModulePath(dir)) return false;
    // When GetModulePath leaves dir empty, the result is the relative "arch/".
    dir += "arch/";
    return true;
}

int64_t GetFileLength(const std::string& path) {
    // Looked at before it is opened, and opened without waiting: a FIFO would block the open.
    if (GetFileKind(path) != FileKind::kRegular) return 0;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    // Checked again on the open descriptor, because the path may have been replaced since
    // GetFileKind looked at it.
    const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return ok ? int64_t(st.st_size) : 0;
}

bool SplitExt(std::string* path, std::string* ext) {
    if (path == nullptr || ext == nullptr) return false;
    const size_t dot = ExtensionDot(*path);
    if (dot == std::string::npos) {
        ext->clear();
        return true;
    }
    *ext = path->substr(dot + 1);
    // Cut only after ext has taken its copy: "a.tar.gz" gives ext "gz" and leaves "a.tar".
    path->erase(dot);
    return true;
}

int32_t TimeDiff(uint32_t start, uint32_t end) {
    // The unsigned subtraction survives a counter wrap: from 0xFFFFFFF0 to 0x10 it gives 32. Gaps
    // of 2^31 ms or more, about 24.8 days, come out negative.
    return int32_t(end - start);
}

uint32_t GetTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

bool DeleteFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

std::pair<std::string, std::string> SplitPath(const std::string& path) {
    const size_t sep = path.find_last_of('/');
    if (sep == std::string::npos) return {".", path};
    // "/a" gives "/" and "a"; "dir/" gives "dir" and an empty name.
    return {sep == 0 ? "/" : path.substr(0, sep), path.substr(sep + 1)};
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // Both stat calls must succeed, so a missing file is not even the same as itself. The inode
    // number is unique only within one device, hence the two comparisons.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int FlushToDisk(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno;
    // errno is saved before close, which could overwrite it.
    int err = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    if (err != 0) return err;
    // Flushing a file does not guarantee that its name is on disk, so the folder needs an fsync of
    // its own.
    const int dir = open(SplitPath(path).first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno;
    err = fsync(dir) == 0 ? 0 : errno;
    close(dir);
    return err;
}

}  // namespace pb
