// The command-line frame: arguments, files, the temporary output and the one stderr line.
//
// The output is written to OUTPUT.tmp-XXXXXX in the same folder (so the final rename cannot
// cross file systems) and renamed over OUTPUT only after the codec and every check succeeded.
// SIGINT, SIGTERM and SIGHUP remove the temporary file before the program dies.
#include "command_frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace pb::codec {

namespace {

// The temporary file to remove if a signal ends the program; a fixed buffer, so the handler
// only calls unlink.
char g_temp_path[4096];
volatile sig_atomic_t g_temp_active = 0;

extern "C" void RemoveTempAndDie(int sig) {
    if (g_temp_active) unlink(g_temp_path);
    signal(sig, SIG_DFL);
    raise(sig);
}

int Fail(const char* program, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", program, message.c_str());
    return kExitFailure;
}

std::string ErrnoText(const std::string& what, const std::string& path) {
    return what + " '" + path + "': " + std::strerror(errno);
}

// The file mode a newly created file would get: 0666 less the umask.
mode_t DefaultFileMode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

class TempOutput {
  public:
    explicit TempOutput(const std::string& final_path) : final_(final_path) {}
    ~TempOutput() { Discard(); }

    bool Create() {
        path_ = final_ + ".tmp-XXXXXX";
        if (path_.size() >= sizeof g_temp_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        fd_ = mkstemp(path_.data());
        if (fd_ < 0) return false;
        std::memcpy(g_temp_path, path_.c_str(), path_.size() + 1);
        g_temp_active = 1;
        fchmod(fd_, DefaultFileMode());
        return true;
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    bool Commit() {
        if (close(fd_) != 0) {
            fd_ = -1;
            return false;
        }
        fd_ = -1;
        if (rename(path_.c_str(), final_.c_str()) != 0) return false;
        g_temp_active = 0;
        path_.clear();
        return true;
    }
    void Discard() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (!path_.empty()) {
            g_temp_active = 0;
            unlink(path_.c_str());
            path_.clear();
        }
    }

  private:
    std::string final_;
    std::string path_;
    int fd_ = -1;
};

void InstallSignalCleanup() {
    struct sigaction sa {};
    sa.sa_handler = RemoveTempAndDie;
    sigemptyset(&sa.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

}  // namespace

int RunCodecMain(const Codec& codec, int argc, char** argv) {
    const char* program = argc > 0 && argv[0] != nullptr ? argv[0] : codec.name;
    if (const char* slash = std::strrchr(program, '/')) program = slash + 1;

    if (argc != 4 || (std::strcmp(argv[1], "e") != 0 && std::strcmp(argv[1], "d") != 0)) {
        std::fprintf(stderr, "%s: usage: %s e|d INPUT OUTPUT\n", program, program);
        return kExitUsage;
    }
    const bool encode = argv[1][0] == 'e';
    const std::string input = argv[2];
    const std::string output = argv[3];
    if (input.empty() || output.empty()) return Fail(program, "empty file name");

    const int in_fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) return Fail(program, ErrnoText("cannot open input", input));
    struct stat in_st {};
    if (fstat(in_fd, &in_st) != 0 || !S_ISREG(in_st.st_mode)) {
        close(in_fd);
        return Fail(program, "input is not a regular file: '" + input + "'");
    }
    struct stat out_st {};
    if (stat(output.c_str(), &out_st) == 0 && out_st.st_dev == in_st.st_dev &&
        out_st.st_ino == in_st.st_ino) {
        close(in_fd);
        return Fail(program, "input and output are the same file");
    }

    InstallSignalCleanup();
    TempOutput temp(output);
    if (!temp.Create()) {
        const int err = errno;
        close(in_fd);
        errno = err;
        return Fail(program, ErrnoText("cannot create output", output));
    }

    FdSource source(in_fd);
    FdSink sink(temp.fd());
    const Status s = encode ? EncodeArchive(codec, source, uint64_t(in_st.st_size), sink)
                            : DecodeArchive(codec, source, sink);
    close(in_fd);
    if (s != Status::ok) {
        temp.Discard();
        const std::string what =
            encode ? "cannot encode '" + input + "': " : "cannot decode '" + input + "': ";
        return Fail(program, what + Describe(s));
    }
    if (!temp.Commit()) {
        const int err = errno;
        temp.Discard();
        errno = err;
        return Fail(program, ErrnoText("cannot write output", output));
    }
    return kExitOk;
}

}  // namespace pb::codec
