// nullpack.exe: the programs' command line and file rules around no coding at all, so that its
// run time is what starting a program costs: the floor that figures on small files are read
// against. Not a catalogue program.
//
// It checks and refuses what every program checks and refuses (usage, an input that is not a
// readable regular file, an output that is a link, not a regular file, or the input itself), then
// puts an empty OUTPUT, with INPUT's permission bits, in place under a temporary name renamed
// over it. Every signal stays blocked from the temporary's creation to the exit, so the run
// either leaves nothing or ends with success (a SIGKILL aside, whose temporary the jobs remove).
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "visible_text.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int Fail(const std::string& program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    return kExitFailure;
}

std::string ErrnoText(const char* what, const std::string& path, int err) {
    return std::string(what) + " '" + pb::VisibleText(path) + "': " + std::strerror(err);
}

// OUTPUT's last component + ".tmp-XXXXXX", the component cut (never inside a UTF-8 sequence)
// where the whole would pass NAME_MAX.
std::string TempName(const std::string& name) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr size_t kSuffix = 11;
    size_t keep = name.size();
    if (keep + kSuffix > NAME_MAX) {
        keep = NAME_MAX - kSuffix;
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    }
    unsigned char bytes[6] = {};
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        const unsigned v = unsigned(getpid()) * 2654435761u ^ unsigned(clock());
        for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = uint8_t(v >> (4 * i));
    }
    std::string t = name.substr(0, keep) + ".tmp-";
    for (const unsigned char b : bytes) t += kLetters[b % (sizeof kLetters - 1)];
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    const char* base = argc > 0 && argv[0] != nullptr ? argv[0] : "nullpack.exe";
    if (const char* slash = std::strrchr(base, '/')) base = slash + 1;
    const std::string program = pb::VisibleText(base);
    if (argc != 4 || (std::strcmp(argv[1], "e") != 0 && std::strcmp(argv[1], "d") != 0)) {
        std::fprintf(stderr, "%s: usage: %s e|d INPUT OUTPUT\n", program.c_str(), program.c_str());
        return kExitUsage;
    }
    const std::string input = argv[2];
    const std::string output = argv[3];
    if (input.empty() || output.empty()) {
        std::fprintf(stderr, "%s: empty file name; usage: %s e|d INPUT OUTPUT\n", program.c_str(),
                     program.c_str());
        return kExitUsage;
    }

    struct stat in_st {};
    if (stat(input.c_str(), &in_st) != 0)
        return Fail(program, ErrnoText("cannot open input", input, errno));
    if (!S_ISREG(in_st.st_mode))
        return Fail(program, "input is not a regular file: '" + pb::VisibleText(input) + "'");
    const int in_fd = open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in_fd < 0) return Fail(program, ErrnoText("cannot open input", input, errno));
    close(in_fd);

    struct stat out_st {};
    if (lstat(output.c_str(), &out_st) == 0) {
        if (S_ISLNK(out_st.st_mode))
            return Fail(program, "output is a symbolic link: '" + pb::VisibleText(output) + "'");
        if (!S_ISREG(out_st.st_mode))
            return Fail(program, "output exists and is not a regular file: '" +
                                     pb::VisibleText(output) + "'");
        if (out_st.st_dev == in_st.st_dev && out_st.st_ino == in_st.st_ino)
            return Fail(program, "input and output are the same file");
    } else if (errno != ENOENT) {
        return Fail(program, ErrnoText("cannot create output", output, errno));
    }

    const size_t slash = output.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : output.substr(0, slash);
    const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return Fail(program, ErrnoText("cannot create output", output, EISDIR));
    const int dir_fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return Fail(program, ErrnoText("cannot create output", output, errno));

    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, nullptr);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = TempName(name);
        const int fd = openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return Fail(program, ErrnoText("cannot create output", output, errno));
        }
        const bool ok = fchmod(fd, in_st.st_mode & 0777) == 0;
        const int chmod_err = errno;
        close(fd);
        if (!ok || renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) != 0) {
            const int err = ok ? errno : chmod_err;
            unlinkat(dir_fd, temp.c_str(), 0);
            return Fail(program, ErrnoText("cannot write output", output, err));
        }
        // The output is in place: whatever signal is pending now, the run has succeeded.
        return 0;
    }
    return Fail(program, ErrnoText("cannot create output", output, EEXIST));
}
