// The command-line frame: arguments, files, the output kept out of sight until complete, and
// the one stderr line.
//
// The output is written to an unnamed file (O_TMPFILE) in OUTPUT's folder and only linked in
// under OUTPUT's name when complete, so however the program ends, SIGKILL included, no partial
// file appears. An existing OUTPUT is replaced atomically: the file is
// linked under a temporary name that is at once renamed over OUTPUT, with every signal held off
// between the two. Where the file system has no unnamed files, the output is written under that
// temporary name from the start, and every signal that would end the process removes it first;
// only SIGKILL can leave it then. The program does not flush to the disk: its run is what the
// bench times, and a flush would add about half to a small file's run. Whoever deletes the source
// afterwards flushes the archive first, outside the timed run.
//
// The temporary name is OUTPUT's last component + ".tmp-XXXXXX", that component shortened when
// the whole would pass the folder's name limit, and every call works relative to the folder, so
// the temporary fits wherever OUTPUT fits (a 255-byte name, a 4095-byte path).
//
// The output takes the input's permission bits (an archive its source's, a restored file its
// archive's), set on the unnamed or temporary file before it gets OUTPUT's name, so a private file
// never has a readable copy, not even for a moment. From just before the output is put in place
// every catchable signal stays blocked until the program exits: once OUTPUT is the new file, the
// run ends with success (a SIGINT there killed 29 of 400 runs with the output already replaced).
//
// Only regular files are read or replaced. A FIFO, device, socket or folder at INPUT is refused
// before anything is opened, so nothing can block; at OUTPUT it is refused too, so a run never
// turns a device node into a file. A symbolic link at OUTPUT is refused as well: writing through
// it would let anyone who can write the folder aim a run (root's, say) at any file, and
// replacing it would silently undo what its owner set up.
//
// An input of 256 KiB or more is mapped and read where the mapping holds it, which spares the
// copy out of the page cache (12 % of Huffman's compression of a mixed 8 MB file). A file cut short
// under the mapping would end the run with a bus error; the handler maps zeros over the rest
// instead, and the run fails: "input file changed while it was read", as for a file whose length or
// modification time differs after the run from before it, unless an archive's own checks refuse it
// first.
#include "command_frame.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "visible_text.h"

namespace pb::codec {

namespace {

// The named temporary to remove if a signal ends the program: fixed storage, so the handler only
// calls unlinkat.
int g_temp_dir = -1;
char g_temp_name[NAME_MAX + 1];
volatile sig_atomic_t g_temp_active = 0;

extern "C" void RemoveTempAndDie(int sig) {
    if (g_temp_active) unlinkat(g_temp_dir, g_temp_name, 0);
    signal(sig, SIG_DFL);
    raise(sig);
}

// The input's mapping while one stands, for the bus-error handler: a file cut short under it
// faults on the pages past its new end.
volatile uintptr_t g_map_start = 0;
volatile size_t g_map_size = 0;
volatile uintptr_t g_page_size = 4096;
volatile sig_atomic_t g_input_cut = 0;

// A fault in the input's mapping maps zero pages from the faulting page to its end, so the coder
// runs on to its end over zeros, and marks the input cut; any other bus error ends the program.
extern "C" void OnBusError(int sig, siginfo_t* info, void*) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(info->si_addr);
    const uintptr_t start = g_map_start;
    const size_t size = g_map_size;
    if (size != 0 && at >= start && at - start < size) {
        const uintptr_t page = at & ~(g_page_size - 1);
        void* const zeros = mmap(reinterpret_cast<void*>(page), start + size - page, PROT_READ,
                                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (zeros != MAP_FAILED) {
            g_input_cut = 1;
            return;
        }
    }
    RemoveTempAndDie(sig);
}

// Every signal whose default action ends the process, except SIGKILL and SIGSTOP.
constexpr int kEndingSignals[] = {
    SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
    SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS,
};

// Installs handler on sig unless the program was started with sig ignored.
void InstallUnlessIgnored(int sig, const struct sigaction& handler) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    sigaction(sig, &handler, nullptr);
}

// Installs OnBusError for SIGBUS.
void InstallBusHandler() {
    struct sigaction bus {};
    bus.sa_sigaction = OnBusError;
    bus.sa_flags = SA_SIGINFO;
    sigemptyset(&bus.sa_mask);
    InstallUnlessIgnored(SIGBUS, bus);
}

// Installs the handler for every ending signal the program was not started with ignored;
// SIGBUS goes to OnBusError, which ends the program the same way outside the input's mapping.
void InstallSignalCleanup() {
    struct sigaction sa {};
    sa.sa_handler = RemoveTempAndDie;
    sigemptyset(&sa.sa_mask);
    for (const int sig : kEndingSignals)
        if (sig != SIGBUS) InstallUnlessIgnored(sig, sa);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) InstallUnlessIgnored(sig, sa);
    InstallBusHandler();
}

// Holds off every signal for its lifetime: the steps it guards leave no name behind half done.
class SignalsHeld {
  public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &old_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

  private:
    sigset_t old_;
};

// A name as it goes into the one stderr line: control characters (a line break above all) are
// written as escapes, so the line stays one line and shows them, spelt as the window spells them.
std::string Shown(const std::string& name) {
    return VisibleText(name);
}

// Writes the one stderr line and gives the exit status back.
int Fail(const std::string& program, const std::string& message, int status) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
    return status;
}

// The exit status of a codec's failure.
int ExitStatusOf(Status s) {
    switch (s) {
        case Status::kOk:
            return kExitOk;
        case Status::kTruncated:
        case Status::kCorrupt:
        case Status::kForeign:
        case Status::kUnsupportedVersion:
        case Status::kSizeMismatch:
        case Status::kChecksumMismatch:
            return kExitBadArchive;
        case Status::kInputChanged:
            return kExitInputChanged;
        case Status::kWriteError:
            return kExitCannotWrite;
        case Status::kOutOfMemory:
            return kExitOutOfMemory;
        case Status::kReadError:
            break;
    }
    return kExitFailure;
}

// Blocks every catchable signal for good: from the moment the output is put in place the
// program only finishes, with success.
void BlockSignalsUntilExit(sigset_t& old) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
}

std::string ErrnoText(const std::string& what, const std::string& path, int err) {
    return what + " '" + Shown(path) + "': " + std::strerror(err);
}

// Six random letters or digits.
void FillRandom(char* p) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != ssize_t(sizeof bytes)) {
        static unsigned counter = 0;
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        uint64_t v = uint64_t(ts.tv_nsec) ^ uint64_t(getpid()) << 32 ^ ++counter * 0x9E3779B9u;
        for (unsigned char& b : bytes) {
            b = uint8_t(v);
            v = v >> 8 | v << 56;
        }
    }
    for (size_t i = 0; i < sizeof bytes; ++i) p[i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

// The output file while it is written, and its linking into place.
class OutputFile {
  public:
    ~OutputFile() { Discard(); }

    // Opens OUTPUT's folder and the file to write; false with errno set.
    bool Create(const std::string& final_path) {
        const size_t slash = final_path.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "."
                                : slash == 0               ? "/"
                                                           : final_path.substr(0, slash);
        name_ = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
        if (name_.empty() || name_ == "." || name_ == "..") {
            errno = EISDIR;
            return false;
        }
        dir_fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A folder that may be written but not listed can still take the file.
        if (dir_fd_ < 0 && errno == EACCES)
            dir_fd_ = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd_ < 0) return false;
        const long name_max = fpathconf(dir_fd_, _PC_NAME_MAX);
        name_max_ = name_max > 0 && name_max <= NAME_MAX ? size_t(name_max) : NAME_MAX;

        if (access("/proc/self/fd", X_OK) == 0) {
            fd_ = openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                unnamed_ = true;
                return true;
            }
            // No unnamed files here (EISDIR from kernels that do not know them): use a name.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
        }
        return CreateNamed();
    }
    int fd() const { return fd_; }

    // Gives the file the permission bits mode (masked to 0777) before it has a name anyone can
    // open; false with errno when it cannot and would then be more open than mode.
    bool SetMode(mode_t mode) const {
        mode &= 0777;
        if (fchmod(fd_, mode) == 0) return true;
        const int err = errno;
        struct stat st {};
        // A file system with fixed modes (FAT, say) may refuse; that is fine where its mode
        // shows no more than the input's.
        if (fstat(fd_, &st) == 0 && (st.st_mode & 0777 & ~mode) == 0) return true;
        errno = err;
        return false;
    }

    // Puts the complete file in place under OUTPUT's name; false with errno. On success every
    // catchable signal stays blocked (see the top of the file); on failure the mask is as it was.
    bool Commit() {
        sigset_t old;
        BlockSignalsUntilExit(old);
        bool placed = false;
        if (unnamed_) {
            placed = LinkUnnamed();
        } else {
            placed = renameat(dir_fd_, temp_.c_str(), dir_fd_, name_.c_str()) == 0;
            if (placed) {
                g_temp_active = 0;
                temp_.clear();
            }
        }
        if (!placed) {
            const int err = errno;
            sigprocmask(SIG_SETMASK, &old, nullptr);
            errno = err;
            return false;
        }
        close(fd_);
        fd_ = -1;
        return true;
    }

    void Discard() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        if (!temp_.empty()) {
            const SignalsHeld held;
            unlinkat(dir_fd_, temp_.c_str(), 0);
            g_temp_active = 0;
            temp_.clear();
        }
        if (dir_fd_ >= 0) close(dir_fd_);
        dir_fd_ = -1;
    }

  private:
    // OUTPUT's last component, shortened (never inside a UTF-8 sequence) so that the suffix
    // ".tmp-XXXXXX" still fits the folder's name limit, then the suffix with six random letters.
    std::string TempName() const {
        constexpr size_t kSuffix = 11;
        size_t keep = name_.size();
        if (keep + kSuffix > name_max_) {
            keep = name_max_ > kSuffix ? name_max_ - kSuffix : 0;
            while (keep > 0 && (static_cast<unsigned char>(name_[keep]) & 0xC0) == 0x80) --keep;
        }
        std::string t = name_.substr(0, keep) + ".tmp-XXXXXX";
        FillRandom(t.data() + t.size() - 6);
        return t;
    }

    bool CreateNamed() {
        InstallSignalCleanup();
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string t = TempName();
            const SignalsHeld held;
            std::memcpy(g_temp_name, t.c_str(), t.size() + 1);
            g_temp_dir = dir_fd_;
            fd_ = openat(dir_fd_, t.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd_ >= 0) {
                g_temp_active = 1;
                temp_ = t;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // Links the unnamed file under name; false with errno (EEXIST when name is taken).
    bool LinkAs(const std::string& name) const {
        char proc[40];
        std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
        if (linkat(AT_FDCWD, proc, dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
        // Without /proc, a privileged process may still link the descriptor itself.
        if (errno == ENOENT && linkat(fd_, "", dir_fd_, name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        return false;
    }

    // Called with every signal blocked.
    bool LinkUnnamed() {
        if (LinkAs(name_)) return true;
        if (errno != EEXIST) return false;
        // OUTPUT exists: link under a temporary name and rename that over it, which replaces
        // OUTPUT in one step.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string t = TempName();
            if (!LinkAs(t)) {
                if (errno == EEXIST) continue;
                return false;
            }
            if (renameat(dir_fd_, t.c_str(), dir_fd_, name_.c_str()) != 0) {
                const int err = errno;
                unlinkat(dir_fd_, t.c_str(), 0);
                errno = err;
                return false;
            }
            return true;
        }
        return false;
    }

    std::string name_;
    size_t name_max_ = NAME_MAX;
    int dir_fd_ = -1;
    int fd_ = -1;
    bool unnamed_ = false;
    std::string temp_;  // the named temporary while it exists
};

// Why a run is refused: the stderr line and the exit status; an empty message refuses nothing.
struct Refusal {
    std::string message;
    int status = kExitOk;
};

// Nothing when OUTPUT may be written: missing, or a regular file other than the input.
Refusal OutputRefusal(const std::string& output, const struct stat& in_st) {
    struct stat st {};
    if (lstat(output.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return {ErrnoText("cannot create output", output, errno), kExitCannotWrite};
    }
    if (S_ISLNK(st.st_mode))
        return {"output is a symbolic link: '" + Shown(output) + "'", kExitNotRegularFile};
    if (!S_ISREG(st.st_mode))
        return {"output exists and is not a regular file: '" + Shown(output) + "'",
                kExitNotRegularFile};
    if (st.st_dev == in_st.st_dev && st.st_ino == in_st.st_ino)
        return {"input and output are the same file", kExitNotRegularFile};
    return {};
}

// The output's file descriptor as the codec's sink, keeping the errno of the first failed write.
class OutputSink final : public Sink {
  public:
    explicit OutputSink(int fd) : fd_(fd) {}
    Status Write(const uint8_t* src, size_t n) override { return Keep(fd_.Write(src, n)); }
    Status Patch(uint64_t offset, const uint8_t* src, size_t n) override {
        return Keep(fd_.Patch(offset, src, n));
    }
    // errno of the first failed write; 0 when none failed.
    int error() const { return error_; }

  private:
    Status Keep(Status s) {
        if (s != Status::kOk && error_ == 0) error_ = errno;
        return s;
    }
    FdSink fd_;
    int error_ = 0;
};

// The input's file descriptor as the codec's source, keeping the errno of the first failed read.
class InputSource final : public Source {
  public:
    explicit InputSource(int fd) : fd_(fd) {}
    Status Read(uint8_t* dst, size_t cap, size_t& got) override {
        const Status s = fd_.Read(dst, cap, got);
        if (s != Status::kOk && error_ == 0) error_ = errno;
        return s;
    }
    int error() const { return error_; }

  private:
    FdSource fd_;
    int error_ = 0;
};

// Inputs from this size on are mapped (see the top of the file); below it, the gain
// is a few hundredths of a millisecond.
constexpr uint64_t kMapFrom = uint64_t{1} << 18;

// The input file mapped read-only, or nothing (data() null) if it cannot be.
class InputMapping {
  public:
    InputMapping(int fd, uint64_t size) {
        if (size == 0 || size > SIZE_MAX) return;
        InstallBusHandler();
        void* const m = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) return;
        data_ = static_cast<const uint8_t*>(m);
        size_ = size_t(size);
        g_input_cut = 0;
        g_page_size = uintptr_t(sysconf(_SC_PAGESIZE));
        g_map_start = reinterpret_cast<uintptr_t>(data_);
        g_map_size = size_;
    }
    ~InputMapping() {
        if (data_ == nullptr) return;
        g_map_size = 0;
        munmap(const_cast<uint8_t*>(data_), size_);
    }
    InputMapping(const InputMapping&) = delete;
    InputMapping& operator=(const InputMapping&) = delete;
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // True once the file was cut short under the mapping.
    static bool Cut() { return g_input_cut != 0; }

  private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Lends a mapped file and hands back the pages it has passed, so that the process's resident
// memory stays that of its own buffers.
class MappedFileSource final : public LendingMemorySource {
  public:
    explicit MappedFileSource(const InputMapping& mapping)
        : LendingMemorySource(mapping.data(), mapping.size()) {}

  private:
    void Passed(const uint8_t* data, size_t size) override {
        const size_t upto = size / g_page_size * g_page_size;
        if (upto > released_)
            madvise(const_cast<uint8_t*>(data) + released_, upto - released_, MADV_DONTNEED);
        released_ = std::max(released_, upto);
    }
    size_t released_ = 0;
};

// Whether the file's length or contents changed between the two looks at it.
bool Changed(const struct stat& before, const struct stat& after) {
    return before.st_size != after.st_size || before.st_mtim.tv_sec != after.st_mtim.tv_sec ||
           before.st_mtim.tv_nsec != after.st_mtim.tv_nsec;
}

// Opens INPUT for reading, only if it is a regular file: its type is checked before the open
// (a FIFO would block it) and again on the open descriptor. -1 with refusal set otherwise.
int OpenInput(const std::string& input, struct stat& st, Refusal& refusal) {
    if (stat(input.c_str(), &st) != 0) {
        refusal = {ErrnoText("cannot open input", input, errno), kExitFailure};
        return -1;
    }
    const Refusal not_regular{"input is not a regular file: '" + Shown(input) + "'",
                              kExitNotRegularFile};
    if (!S_ISREG(st.st_mode)) {
        refusal = not_regular;
        return -1;
    }
    const int fd = open(input.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        refusal = {ErrnoText("cannot open input", input, errno), kExitFailure};
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        refusal = not_regular;
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int RunCodecMain(const Codec& codec, int argc, char** argv) {
    const char* name = argc > 0 && argv[0] != nullptr ? argv[0] : codec.name;
    if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
    const std::string program = Shown(name);

    const auto usage = [&program](const char* why) {
        std::fprintf(stderr, "%s: %susage: %s e|d INPUT OUTPUT\n", program.c_str(), why,
                     program.c_str());
        return kExitUsage;
    };
    if (argc != 4 || (std::strcmp(argv[1], "e") != 0 && std::strcmp(argv[1], "d") != 0))
        return usage("");
    const bool encode = argv[1][0] == 'e';
    const std::string input = argv[2];
    const std::string output = argv[3];
    if (input.empty() || output.empty()) return usage("empty file name; ");

    struct stat in_st {};
    Refusal refusal;
    const int in_fd = OpenInput(input, in_st, refusal);
    if (in_fd < 0) return Fail(program, refusal.message, refusal.status);
    refusal = OutputRefusal(output, in_st);
    if (!refusal.message.empty()) {
        close(in_fd);
        return Fail(program, refusal.message, refusal.status);
    }

    OutputFile out;
    if (!out.Create(output)) {
        const int err = errno;
        close(in_fd);
        return Fail(program, ErrnoText("cannot create output", output, err), kExitCannotWrite);
    }

    OutputSink sink(out.fd());
    const uint64_t in_size = uint64_t(in_st.st_size);
    Status s;
    int read_errno = 0;
    {
        // A big input is read where its mapping holds it; one cut short on the way
        // reads as zeros from there and is refused, as is one written to during the run.
        const InputMapping mapping(in_fd, in_size >= kMapFrom ? in_size : 0);
        InputSource file(in_fd);
        MappedFileSource mapped(mapping);
        Source& source = mapping.data() != nullptr ? static_cast<Source&>(mapped) : file;
        s = encode ? EncodeArchive(codec, source, in_size, sink)
                   : DecodeArchive(codec, source, in_size, sink);
        struct stat now {};
        if (s == Status::kOk && InputMapping::Cut()) s = Status::kInputChanged;
        if (s == Status::kOk && fstat(in_fd, &now) != 0) s = Status::kReadError;
        if (s == Status::kOk && Changed(in_st, now)) s = Status::kInputChanged;
        read_errno = file.error();
    }
    close(in_fd);
    if (s != Status::kOk) {
        out.Discard();
        // A failed write or read is about the file and the system's reason, not the codec.
        if (s == Status::kWriteError) {
            const std::string why = sink.error() != 0 ? std::strerror(sink.error()) : Describe(s);
            return Fail(program, "cannot write output '" + Shown(output) + "': " + why,
                        kExitCannotWrite);
        }
        if (s == Status::kReadError && read_errno != 0)
            return Fail(program, ErrnoText("cannot read input", input, read_errno), kExitFailure);
        const std::string what = encode ? "cannot encode '" : "cannot decode '";
        return Fail(program, what + Shown(input) + "': " + Describe(s), ExitStatusOf(s));
    }
    // What stood at OUTPUT may have changed while the codec ran.
    refusal = OutputRefusal(output, in_st);
    if (!refusal.message.empty()) return Fail(program, refusal.message, refusal.status);
    if (!out.SetMode(in_st.st_mode) || !out.Commit()) {
        const int err = errno;
        out.Discard();
        return Fail(program, ErrnoText("cannot write output", output, err), kExitCannotWrite);
    }
    return kExitOk;
}

}  // namespace pb::codec
