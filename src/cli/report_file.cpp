// The report files' targets: the link chain followed by hand so that a descriptor's magic link
// (/dev/stdout on a pipe reads as "pipe:[N]") is written through, and only a regular file is
// ever renamed over.
#include "report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <system_error>

#include "replace_file.h"
#include "unique_fd.h"

namespace pb {

namespace {

// N when path is one of the names of an open descriptor (/dev/fd/N, /proc/self/fd/N,
// /dev/stdout, /dev/stderr); -1 otherwise.
int DescriptorOf(std::string_view path) {
    if (path == "-" || path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/"}) {
        if (!path.starts_with(prefix)) continue;
        const std::string_view digits = path.substr(prefix.size());
        int fd = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
        // The whole rest of the path must be the number: "/dev/fd/3" gives 3, while "/dev/fd/3x"
        // and "/dev/fd/" fall through to -1.
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return fd;
    }
    return -1;
}

// The part before the last slash: "a.json" gives ".", "/a.json" gives "/" and "x/a.json" gives
// "x".
std::string FolderOf(const std::string& path) {
    const size_t sep = path.find_last_of('/');
    if (sep == std::string::npos) return ".";
    return sep == 0 ? "/" : path.substr(0, sep);
}

// Works on the text alone: "." and ".." are folded but links are not followed. If the current
// folder can't be had, the path is normalised as given.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : p).lexically_normal().string();
}

void SetIdentity(ReportTarget& t, const struct stat& st) {
    t.exists = true;
    t.dev = uint64_t(st.st_dev);
    t.ino = uint64_t(st.st_ino);
}

// A file to be created: its folder must be there and writable.
bool CheckFolder(const std::string& file, const std::string& shown, std::string& error) {
    const std::string folder = FolderOf(file);
    struct stat st {};
    // stat follows links, so a link to a folder passes as a folder.
    if (stat(folder.c_str(), &st) != 0) {
        error = shown + ": the folder " + folder + " does not exist";
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = shown + ": " + folder + " is not a folder";
        return false;
    }
    if (access(folder.c_str(), W_OK) != 0) {
        error = shown + ": cannot write in the folder " + folder + ": " + ErrnoText(errno);
        return false;
    }
    return true;
}

}  // namespace

// Decides how a report will be written before anything is written: to an open descriptor, straight
// into the path, or by replacing a file. The target is reset first, but after a failure it may be
// partly filled, so it counts only when true is returned.
bool ResolveReportTarget(const std::string& path, ReportTarget& target, std::string& error) {
    target = ReportTarget{};
    target.path = path;
    if (const int fd = DescriptorOf(path); fd >= 0) {
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            error = path + ": descriptor " + std::to_string(fd) + " is not open";
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = path + ": descriptor " + std::to_string(fd) + " is a folder";
            return false;
        }
        target.kind = ReportTarget::Kind::kDescriptor;
        target.fd = fd;
        // A descriptor gets an identity too, so that SameReportTarget can match it with a file
        // given by name.
        SetIdentity(target, st);
        return true;
    }
    std::string current = path;
    // The bound ends a cycle of links, which is then reported as ELOOP.
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        // lstat shows the link itself, not what it leads to, so each hop can be judged by its own
        // text.
        if (lstat(current.c_str(), &st) != 0) {
            if (errno != ENOENT) {
                error = path + ": " + ErrnoText(errno);
                return false;
            }
            // Nothing there: a new file, or the target of a dangling link, which is created by
            // writing through the link.
            if (!CheckFolder(current, path, error)) return false;
            // current still equals path if no link was followed, and the new file can be put in
            // place by renaming. Behind a dangling link a rename at path would replace the link,
            // so that case is written directly.
            target.kind =
                current == path ? ReportTarget::Kind::kReplace : ReportTarget::Kind::kDirect;
            target.file = path;
            // Taken from the end of the chain, so a dangling link and the plain name of the file
            // it would create compare as the same target.
            target.absolute = Absolute(current);
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            std::string link(4096, '\0');
            const ssize_t n = readlink(current.c_str(), link.data(), link.size());
            if (n < 0) {
                error = path + ": " + ErrnoText(errno);
                return false;
            }
            // readlink adds no terminator; its result is the length of the text.
            link.resize(size_t(n));
            // A link such as log -> /dev/stderr becomes descriptor 2, with path put back as the
            // name shown. A link's text "-" is an ordinary file name; it means standard output
            // only when given as the path itself.
            if (const int fd = DescriptorOf(link); fd >= 0 && link != "-")
                return ResolveReportTarget(link, target, error) && (target.path = path, true);
            if (!link.starts_with("/")) {
                // A descriptor's own link ("pipe:[N]") names nothing: write through the path.
                struct stat real {};
                // stat on the path lets the kernel follow the magic link to the open object. If it
                // fails, the text is taken as an ordinary relative name that happens to contain
                // ":[".
                if (link.find(":[") != std::string::npos && stat(path.c_str(), &real) == 0) {
                    if (S_ISDIR(real.st_mode) || S_ISSOCK(real.st_mode)) {
                        error = path + ": not a file, FIFO or character device";
                        return false;
                    }
                    target.kind = ReportTarget::Kind::kDirect;
                    target.file = path;
                    SetIdentity(target, real);
                    return true;
                }
                // A relative link counts from the folder that holds it: out/a -> b leads to out/b.
                link = FolderOf(current) + "/" + link;
            }
            current = link;
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            target.kind = ReportTarget::Kind::kReplace;
            // The end of the chain is what gets replaced, so the links leading to it stay as they
            // are.
            target.file = current;
            SetIdentity(target, st);
            // A rename asks for write permission on the folder only, so the file's own permission
            // is tested here, or a read-only file would be replaced.
            if (access(current.c_str(), W_OK) != 0) {
                error = path + ": " + ErrnoText(errno);
                return false;
            }
            return CheckFolder(current, path, error);
        }
        // Renaming over a FIFO or a device would put a regular file in its place, so these are
        // written through.
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
            target.kind = ReportTarget::Kind::kDirect;
            target.file = current;
            SetIdentity(target, st);
            return true;
        }
        error = path + (S_ISDIR(st.st_mode) ? ": is a folder"
                                            : ": not a regular file, FIFO or character device");
        return false;
    }
    error = path + ": " + ErrnoText(ELOOP);
    return false;
}

// Existing targets are compared by device and inode, which also matches hard links and different
// spellings of one path. Two targets yet to be created have no inode and are compared by absolute
// path; one that exists never equals one that doesn't.
bool SameReportTarget(const ReportTarget& a, const ReportTarget& b) {
    if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
    if (a.exists || b.exists) return false;
    return a.absolute == b.absolute;
}

// Also true for a named file that descriptor 1 is open on, as when standard output is redirected
// to the report's own path.
bool IsStandardOutput(const ReportTarget& target) {
    if (target.kind == ReportTarget::Kind::kDescriptor && target.fd == 1) return true;
    struct stat st {};
    return target.exists && fstat(1, &st) == 0 && uint64_t(st.st_dev) == target.dev &&
           uint64_t(st.st_ino) == target.ino;
}

bool WriteReport(const ReportTarget& target, std::string_view bytes, std::string& error) {
    switch (target.kind) {
        case ReportTarget::Kind::kDescriptor:
            if (!WriteAllToFd(target.fd, bytes)) {
                error = ErrnoText(errno);
                return false;
            }
            return true;
        case ReportTarget::Kind::kDirect: {
            // O_CREAT without O_EXCL follows a dangling link and creates its target, which
            // ResolveReportTarget counts on.
            const int fd = open(target.file.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
            if (fd < 0) {
                error = ErrnoText(errno);
                return false;
            }
            const bool ok = WriteAllToFd(fd, bytes);
            // close may change errno, so the write's error is kept first. A failing close is
            // reported only if the write itself went well.
            const int err = errno;
            if (close(fd) != 0 && ok) {
                error = ErrnoText(errno);
                return false;
            }
            if (!ok) error = ErrnoText(err);
            return ok;
        }
        case ReportTarget::Kind::kReplace:
            return ReplaceFileContents(target.file, bytes, &error);
    }
    return false;
}

}  // namespace pb
