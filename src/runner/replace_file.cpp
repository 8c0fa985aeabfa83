// POSIX implementation of the whole-file writer and reader of the statistics files.
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "file_kind.h"
#include "unique_fd.h"

namespace pb {

namespace {

// The file that writing to path really changes: the target of a symbolic link.
std::string ResolveTarget(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    const std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr),
                                                           &std::free);
    return real ? std::string(real.get()) : path;
}

}  // namespace

bool WriteAllToFd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

bool ReplaceFileContents(const std::string& path, std::string_view bytes, std::string* error) {
    const std::string target = ResolveTarget(path);
    const size_t sep = target.find_last_of('/');
    const std::string dir = sep == std::string::npos ? std::string() : target.substr(0, sep + 1);

    // A short hidden name in the target's folder, so the rename stays on one file system and a
    // long target name cannot push it over the name length limit.
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = dir + ".pbsave-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    UniqueFd guard(fd);

    int err = 0;
    struct stat old {};
    if (!WriteAllToFd(fd, bytes) || fsync(fd) != 0) err = errno;
    if (err == 0 && stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        fchmod(fd, old.st_mode & 07777) != 0) {
        err = errno;
    }
    if (close(guard.release()) != 0 && err == 0) err = errno;
    if (err == 0 && rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err != 0) {
        unlink(temp.c_str());
        *error = ErrnoText(err);
        return false;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, size_t max_bytes, std::string* bytes,
                   std::string* error) {
    // Looked at before it is opened, and opened without waiting: a FIFO would block the open.
    const FileKind kind = GetFileKind(path);
    if (kind == FileKind::kOther) {
        *error = "not a regular file";
        return false;
    }
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        *error = ErrnoText(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) {
        *error = ErrnoText(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = S_ISDIR(st.st_mode) ? ErrnoText(EISDIR) : std::string("not a regular file");
        return false;
    }
    const std::string too_large =
        ErrnoText(EFBIG) + " (more than " + std::to_string(max_bytes) + " bytes)";
    if (uint64_t(st.st_size) > max_bytes) {
        *error = too_large;
        return false;
    }
    fcntl(fd.get(), F_SETFL, fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    bytes->clear();
    bytes->reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = ErrnoText(errno);
            return false;
        }
        // The file may have grown since it was measured.
        if (static_cast<size_t>(n) > max_bytes - bytes->size()) {
            bytes->clear();
            *error = too_large;
            return false;
        }
        bytes->append(buf, static_cast<size_t>(n));
    }
    return true;
}

}  // namespace pb
