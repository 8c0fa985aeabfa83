// The built arch/ programs against hostile files: FIFOs, devices, sockets and links, signals,
// odd names and archives whose header claims more than their body can hold.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "codec_cases.h"
#include "codec_registry.h"
#include "command_frame.h"
#include "temp_dir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__, so the
// test that hides /proc checks for both names.
#define PB_UNDER_ASAN 1
#endif
#endif

namespace {

using pb::codec::RegisteredCodec;
using Clock = std::chrono::steady_clock;

// No separator is put between the two parts, so PB_ARCH_DIR or the program name has to bring the
// slash.
std::string ProgramPath(const RegisteredCodec& c) {
    return std::string(PB_ARCH_DIR) + std::string(c.program);
}

// How one started program ended, with everything it wrote to stderr.
struct Ended {
    // A hung run also has signal set to SIGKILL, because the status is collected after the kill.
    bool hung = false;  // still running at the deadline, then killed
    bool exited = false;
    // Stays -1 when a signal ended the program, so comparing it with an expected status fails for
    // a crash too.
    int exit_code = -1;
    int signal = 0;
    std::string err;
};

struct ChildOptions {
    rlim_t file_size_limit = RLIM_INFINITY;
    bool hide_proc = false;  // run without /proc, so the program has no unnamed files to link
    // Only RunProgram passes this on to Wait; a Child used directly ignores it and runs under the
    // limit given to its own Wait call.
    std::chrono::seconds deadline{60};
};
// Runs that might wait on a FIFO get little time: a tiny file takes far under a second.
const ChildOptions kMayBlock{.deadline = std::chrono::seconds(10)};

// A program started directly, its stderr on a pipe and the signals under test at their defaults.
class Child {
  public:
    // The child is running as soon as the constructor returns. Its setup happens between fork and
    // exec, so limits and signal settings apply to the child and not to the test process.
    Child(const std::vector<std::string>& argv_in, const ChildOptions& opt = {}) {
        std::vector<std::string> args;
        // sh takes the first word after the script as $0 and the rest as $@, so the appended argv
        // becomes the command it execs. unshare and sh each replace themselves by exec, so pid()
        // ends up naming the tested program itself and a signal sent there reaches it.
        if (opt.hide_proc)
            args = {"unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc && exec \"$0\" \"$@\""};
        args.insert(args.end(), argv_in.begin(), argv_in.end());
        int fds[2];
        // The copies that dup2 makes do not inherit O_CLOEXEC: descriptors 0 to 2 survive the exec
        // while the original pipe ends close.
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 2);
            const int null_fd = open("/dev/null", O_RDWR);
            dup2(null_fd, 0);
            dup2(null_fd, 1);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            // Ignored signals and the signal mask both survive exec. Without these resets, a test
            // runner started with, say, SIGHUP ignored would pass that on and the signal tests
            // would measure the wrong thing. The calls for SIGKILL and SIGSTOP just fail, as those
            // cannot be changed.
            for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
            const rlimit lim{opt.file_size_limit, opt.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &lim);
            const rlimit no_core{0, 0};  // SIGQUIT and the like would dump core
            setrlimit(RLIMIT_CORE, &no_core);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            // Reached only if the exec failed. _exit skips the exit handlers and stdio buffers
            // copied from the test process, and 127 is the shell's status for a command that was
            // not found.
            _exit(127);
        }
        // The parent must give up its write end, or the read loop in Wait would never see the end
        // of the pipe.
        close(fds[1]);
        err_fd_ = fds[0];
    }
    // Covers a Child dropped without Wait, as when SignalMidRun gives up early. The waitpid after
    // the kill leaves no zombie and makes sure the program is gone before the test goes on to use
    // its folder.
    ~Child() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (err_fd_ >= 0) close(err_fd_);
    }
    pid_t pid() const { return pid_; }

    // Waits up to the deadline; a program still running then is killed and counted as hung.
    Ended Wait(std::chrono::seconds deadline = std::chrono::seconds(60)) {
        Ended e;
        const auto until = Clock::now() + deadline;
        int status = 0;
        for (;;) {
            // WNOHANG returns 0 while the program still runs, which is what lets the loop check
            // the deadline between its sleeps of 5 ms.
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) break;
            if (Clock::now() > until) {
                e.hung = true;
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // From here on the system may give the pid to another process, so the destructor must
        // neither signal nor wait for it.
        reaped_ = true;
        char buf[4096];
        // What the program wrote stays in the pipe after its end; the loop drains it until read
        // returns 0 at the end of the pipe.
        for (ssize_t n; (n = read(err_fd_, buf, sizeof buf)) > 0;) e.err.append(buf, size_t(n));
        e.exited = WIFEXITED(status);
        if (e.exited) e.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
        return e;
    }

  private:
    pid_t pid_ = -1;
    int err_fd_ = -1;
    bool reaped_ = false;
};

Ended RunProgram(const RegisteredCodec& c, const std::vector<std::string>& args,
                 const ChildOptions& opt = {}) {
    std::vector<std::string> argv = {ProgramPath(c)};
    argv.insert(argv.end(), args.begin(), args.end());
    // The temporary Child lives until the end of the full expression, so Wait finishes and returns
    // its Ended by value before the destructor closes the pipe.
    return Child(argv, opt).Wait(opt.deadline);
}

// Exactly one line on stderr.
bool OneLine(const std::string& err) {
    // The first line break must also be the last byte: "a\n" passes (1 == 1), while "a\nb\n" fails
    // (1 != 3). The test for empty comes first because back() on an empty string is undefined.
    return !err.empty() && err.back() == '\n' && err.find('\n') == err.size() - 1;
}

// The quotes keep an empty argument visible: {"e", ""} is shown as 'e' ''.
std::string Describe(const std::vector<std::string>& args) {
    std::string s;
    for (const auto& a : args) s += "'" + a + "' ";
    return s;
}

// A failed ASSERT returns from this helper only; the calling test records the failure but carries
// on.
void MakeFifo(const std::string& path) {
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
}

void MakeSocket(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its final zero byte must both fit into sun_path, hence the strict comparison.
    // The temporary folder's path therefore has to be short.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
    // The name that bind created stays in the folder after the descriptor is closed, and that
    // leftover socket file is what the tests need.
    close(fd);
}

// A character device with the numbers of /dev/null, where the user may make one (root).
bool MakeNullDevice(const std::string& path) {
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

mode_t TypeOf(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself, so a link replaced by a regular file shows up as a changed
    // type. A missing path gives 0, which differs from the type of anything that existed.
    if (lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}

class HostileFiles : public ::testing::TestWithParam<RegisteredCodec> {};

// Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
// program that opens its input carelessly shows up as hung. The folder listing is taken after the
// inputs are made; an equal listing afterwards proves that no output or temporary was created.
TEST_P(HostileFiles, RefusesInputsThatAreNoRegularFileWithoutWaitingOnThem) {
    TempDir dir;
    MakeFifo(dir.File("fifo"));
    MakeSocket(dir.File("sock"));
    std::vector<std::string> inputs = {dir.File("fifo"), dir.File("sock"), dir.path(), "/dev/null"};
    if (MakeNullDevice(dir.File("dev"))) inputs.push_back(dir.File("dev"));
    const auto before = ListDir(dir.path());
    for (const std::string mode : {"e", "d"}) {
        for (const auto& in : inputs) {
            const std::vector<std::string> args = {mode, in, dir.File("out")};
            const Ended r = RunProgram(GetParam(), args, kMayBlock);
            EXPECT_FALSE(r.hung) << Describe(args);
            EXPECT_EQ(r.exit_code, pb::codec::kExitNotRegularFile) << Describe(args);
            EXPECT_TRUE(OneLine(r.err)) << Describe(args) << r.err;
            EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
        }
    }
    EXPECT_EQ(ListDir(dir.path()), before);
}

// Each obstacle must survive both directions. Renaming a finished file over a FIFO, socket or link
// would replace it, which the type comparison catches; writing through a link would change
// "target" or create "nowhere", which the last two checks catch. The archive is made first, so
// that decoding has valid input and only the output can be at fault.
TEST_P(HostileFiles, LeavesAnOutputThatIsNoRegularFileAsItIs) {
    TempDir dir;
    WriteFileBytes(dir.File("src"), TextBytes(3000, 1));
    ASSERT_EQ(RunProgram(GetParam(), {"e", dir.File("src"), dir.File("arc")}).exit_code, 0);
    MakeFifo(dir.File("fifo"));
    MakeSocket(dir.File("sock"));
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
    WriteFileBytes(dir.File("target"), {'t'});
    ASSERT_EQ(symlink("target", dir.File("link").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.File("dangling").c_str()), 0);
    std::vector<std::string> outputs = {"fifo", "sock", "folder", "link", "dangling"};
    if (MakeNullDevice(dir.File("dev"))) outputs.push_back("dev");
    const auto before = ListDir(dir.path());
    for (const auto& name : outputs) {
        const mode_t type = TypeOf(dir.File(name));
        for (const auto& [mode, in] : {std::pair{"e", "src"}, std::pair{"d", "arc"}}) {
            const std::vector<std::string> args = {mode, dir.File(in), dir.File(name)};
            const Ended r = RunProgram(GetParam(), args, kMayBlock);
            EXPECT_FALSE(r.hung) << Describe(args);
            EXPECT_EQ(r.exit_code, pb::codec::kExitNotRegularFile) << Describe(args);
            EXPECT_TRUE(OneLine(r.err)) << Describe(args) << r.err;
            EXPECT_EQ(TypeOf(dir.File(name)), type) << name << " was replaced";
        }
    }
    EXPECT_EQ(ListDir(dir.path()), before) << "a link's target must not be created either";
    EXPECT_EQ(ReadFileBytes(dir.File("target")), std::vector<uint8_t>{'t'});
}

TEST_P(HostileFiles, ShowsALineBreakInANameAndStaysOneLine) {
    TempDir dir;
    WriteFileBytes(dir.File("bad\nname"), TextBytes(100, 2));  // not an archive
    const std::pair<std::vector<std::string>, int> cases[] = {
        {{"e", dir.File("missing\ninput"), dir.File("out")}, pb::codec::kExitFailure},
        {{"d", dir.File("bad\nname"), dir.File("out")}, pb::codec::kExitBadArchive},
        {{"e", dir.File("bad\nname"), dir.File("no\nfolder/out")}, pb::codec::kExitCannotWrite},
    };
    for (const auto& [args, status] : cases) {
        const Ended r = RunProgram(GetParam(), args);
        EXPECT_EQ(r.exit_code, status) << Describe(args);
        EXPECT_TRUE(OneLine(r.err)) << Describe(args) << r.err;
        // Looks for the two characters backslash and n, the visible form of the line break;
        // OneLine has already ruled out a raw one inside the message.
        EXPECT_NE(r.err.find("\\n"), std::string::npos) << r.err;
    }
}

TEST_P(HostileFiles, EmptyNameIsAUsageError) {
    TempDir dir;
    WriteFileBytes(dir.File("src"), TextBytes(100, 3));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"e", "", dir.File("out")}, {"e", dir.File("src"), ""}, {"d", "", ""}}) {
        const Ended r = RunProgram(GetParam(), args);
        EXPECT_EQ(r.exit_code, 2) << Describe(args);
        EXPECT_TRUE(OneLine(r.err)) << r.err;
    }
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"src"});
}

// A path of exactly `length` bytes under base whose last component has `last` bytes.
std::string LongPath(const std::string& base, size_t length, size_t last) {
    std::string path = base;
    while (path.size() + 1 + last < length) {
        // With a base of 20 bytes, length 4095 and last 20, twenty rounds of 201 bytes reach 4040.
        // The room is then 33, the path grows to 4074, and 20 bytes remain for the file name.
        const size_t room = length - path.size() - 1 - last - 1;  // this component and its '/'
        const size_t n = std::min<size_t>(200, room);
        // Happens when only one byte is left over, too few for a slash and a name; the last
        // component then becomes one byte longer than asked.
        if (n == 0) break;
        path += "/" + std::string(n, 'd');
        // The result is ignored because a second call with the same base meets folders that the
        // first one made.
        mkdir(path.c_str(), 0700);
    }
    return path + "/" + std::string(length - path.size() - 1, 'f');
}

// Linux allows 255 bytes for a name and 4096 for a path including its final zero byte. A 255-byte
// name leaves no room for an appended ".tmp-" suffix, so a temporary named by simply extending the
// output name would fail here.
TEST_P(HostileFiles, TakesTheLongestNamesTheSystemTakes) {
    TempDir dir;
    const auto data = TextBytes(5000, 4);
    WriteFileBytes(dir.File("src"), data);
    const std::vector<std::string> outputs = {
        dir.File(std::string(245, 'a')), dir.File(std::string(255, 'b')),
        LongPath(dir.path(), 4095, 20), LongPath(dir.path(), 4095, 1)};
    for (const auto& out : outputs) {
        SCOPED_TRACE("name of " + std::to_string(out.size() - out.rfind('/') - 1) +
                     " bytes, path of " + std::to_string(out.size()));
        ASSERT_EQ(out.size() <= 4095, true);
        // Twice: once to create the output, once to replace it.
        for (int pass = 0; pass < 2; ++pass) {
            const Ended enc = RunProgram(GetParam(), {"e", dir.File("src"), out});
            ASSERT_EQ(enc.exit_code, 0) << enc.err;
        }
        const Ended dec = RunProgram(GetParam(), {"d", out, dir.File("back")});
        ASSERT_EQ(dec.exit_code, 0) << dec.err;
        EXPECT_EQ(ReadFileBytes(dir.File("back")), data);
        const std::string folder = out.substr(0, out.rfind('/'));
        for (const auto& n : ListDir(folder))
            EXPECT_EQ(n.find(".tmp-"), std::string::npos) << "temporary left: " << n;
        std::filesystem::remove(out);
    }
}

// The 22-byte header with the program's own magic and version, a claim of 2^62 bytes, and
// 64 KiB of zero bytes: no stream of that length restores that much.
std::vector<uint8_t> ImpossibleClaim(const pb::codec::Codec& codec, uint64_t claim) {
    std::vector<uint8_t> a(codec.magic.begin(), codec.magic.end());
    a.push_back(codec.version);
    a.push_back(0);
    // The size is stored lowest byte first: for 2^62 seven zero bytes are followed by 0x40.
    for (int i = 0; i < 8; ++i) a.push_back(uint8_t(claim >> (8 * i)));
    // Fills the rest of the header and the whole body with zeros in one step.
    a.resize(pb::codec::kHeaderSize + 65536, 0);
    return a;
}

// The limit of 1 MiB turns a program that trusts the claim into a quick death by SIGXFSZ instead
// of a full disk. The listing also shows that not even a partial output remained.
TEST_P(HostileFiles, RefusesASizeItsArchiveCannotHoldBeforeWriting) {
    TempDir dir;
    WriteFileBytes(dir.File("claim"), ImpossibleClaim(*GetParam().codec, uint64_t(1) << 62));
    // The file-size limit would end a program that writes regardless, by SIGXFSZ.
    const Ended r = RunProgram(GetParam(), {"d", dir.File("claim"), dir.File("out")},
                               ChildOptions{.file_size_limit = 1 << 20});
    EXPECT_FALSE(r.hung);
    EXPECT_EQ(r.exit_code, pb::codec::kExitBadArchive) << "signal " << r.signal;
    EXPECT_NE(r.err.find("truncated"), std::string::npos) << r.err;
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"claim"});
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// the codec folders have to meet both rules.
std::string Name(const ::testing::TestParamInfo<RegisteredCodec>& info) {
    return std::string(info.param.folder);
}

INSTANTIATE_TEST_SUITE_P(All, HostileFiles, ::testing::ValuesIn(pb::codec::AllCodecs()), Name);

// ---- signals --------------------------------------------------------------------------------

const RegisteredCodec* SlowProgram() {
    // Returns a pointer into the registry's own list, and falls back to the first codec if no
    // folder is called "lzari".
    for (const auto& c : pb::codec::AllCodecs())
        if (c.folder == std::string_view("lzari")) return &c;
    return pb::codec::AllCodecs().empty() ? nullptr : &pb::codec::AllCodecs().front();
}

// Whether the process holds a descriptor on a file of folder (its output, named or not).
bool WritesInto(pid_t pid, const std::string& folder) {
    std::error_code ec;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        // An unnamed file still has a link target inside its folder, so it is found here as well.
        // The slash after folder keeps a sibling such as "/tmp/ab2" from matching "/tmp/ab", and
        // src is left out because the program holds its input open too.
        const auto target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.rfind(folder + "/", 0) == 0 && target != folder + "/src") return true;
    }
    return false;
}

// Whether the folder holds any name that starts with prefix.
bool HasNameStarting(const std::string& folder, const std::string& prefix) {
    // rfind with position 0 can match only at the very start, which makes it a test for a prefix.
    for (const auto& n : ListDir(folder))
        if (n.rfind(prefix, 0) == 0) return true;
    return false;
}

struct SignalCase {
    int sig;
    const char* name;
};
const SignalCase kSignals[] = {{SIGKILL, "KILL"}, {SIGQUIT, "QUIT"}, {SIGALRM, "ALRM"},
                               {SIGPIPE, "PIPE"}, {SIGUSR1, "USR1"}, {SIGTERM, "TERM"},
                               {SIGINT, "INT"},   {SIGHUP, "HUP"},   {SIGXCPU, "XCPU"}};

// Starts a compression of a few MiB, waits until it writes its output, and ends it by sig.
// nullopt when the program ended before it could be signalled.
std::optional<Ended> SignalMidRun(const TempDir& dir, int sig, bool hide_proc) {
    const RegisteredCodec* c = SlowProgram();
    Child child({ProgramPath(*c), "e", dir.File("src"), dir.File("out")},
                ChildOptions{.hide_proc = hide_proc});
    const auto until = Clock::now() + std::chrono::seconds(20);
    // Waiting for the output also ensures that the exec is over, so the signal meets the tested
    // program and not unshare or sh. With /proc hidden the sign is the named temporary, otherwise
    // an open descriptor.
    while (!(hide_proc ? HasNameStarting(dir.path(), "out.tmp-")
                       : WritesInto(child.pid(), dir.path()))) {
        if (Clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The child has not been waited for yet, so its pid cannot have passed to another process even
    // if it has just ended.
    kill(child.pid(), sig);
    Ended e = child.Wait();
    // A program that handles the signal to clean up must still die by it; a normal exit leaves
    // signal at 0 and counts as no result.
    if (e.signal != sig) return std::nullopt;
    return e;
}

// SIGKILL gives a program no chance to clean up, so this holds only if the unfinished output has
// no name and vanishes with its last descriptor. Random input cannot be compressed, which keeps
// the run long enough to be caught.
TEST(ProgramSignals, NoSignalLeavesAPartialFile) {
    TempDir dir;
    WriteFileBytes(dir.File("src"), RandomBytes(6 << 20, 5));
    for (const auto& s : kSignals) {
        const auto e = SignalMidRun(dir, s.sig, false);
        if (!e) {
            ADD_FAILURE() << "SIG" << s.name << ": the run ended before the signal";
            continue;
        }
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"src"}) << "SIG" << s.name;
    }
}

// 1 MiB of random bytes cannot shrink to the 64 KiB allowed, so every codec runs into the limit
// while writing.
TEST(ProgramSignals, AFileSizeLimitLeavesNoPartialFile) {
    TempDir dir;
    WriteFileBytes(dir.File("src"), RandomBytes(1 << 20, 6));
    for (const auto& c : pb::codec::AllCodecs()) {
        const Ended r = RunProgram(c, {"e", dir.File("src"), dir.File("out")},
                                   ChildOptions{.file_size_limit = 64 << 10});
        EXPECT_EQ(r.signal, SIGXFSZ) << c.folder;
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"src"}) << c.folder;
    }
}

// Without /proc the program cannot link an unnamed file and writes a named temporary: then
// every signal but SIGKILL must remove it.
TEST(ProgramSignals, WithoutUnnamedFilesEverySignalButKillRemovesTheTemporary) {
#if defined(__SANITIZE_ADDRESS__) || defined(PB_UNDER_ASAN)
    GTEST_SKIP() << "the sanitizers' runtime cannot start without /proc; the plain build tests it";
#endif
    // Tries the same commands that hide_proc uses. The mount exists only in the child's own
    // namespace, so the test process keeps its /proc.
    if (Child({"unshare", "-m", "sh", "-c", "mount -t tmpfs none /proc"}).Wait().exit_code != 0)
        GTEST_SKIP() << "cannot hide /proc here (needs root and mount namespaces)";
    TempDir dir;
    WriteFileBytes(dir.File("src"), RandomBytes(6 << 20, 7));
    for (const auto& s : kSignals) {
        if (s.sig == SIGKILL) continue;
        const auto e = SignalMidRun(dir, s.sig, true);
        if (!e) {
            ADD_FAILURE() << "SIG" << s.name << ": the run ended before the signal";
            continue;
        }
        EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"src"}) << "SIG" << s.name;
    }
    // And the named way still ends in a complete output.
    const RegisteredCodec* c = SlowProgram();
    WriteFileBytes(dir.File("small"), TextBytes(20000, 8));
    const std::vector<std::string> args = {"e", dir.File("small"), dir.File("small.arc")};
    ASSERT_EQ(RunProgram(*c, args, ChildOptions{.hide_proc = true}).exit_code, 0);
    // The second run replaces the output that the first one created.
    ASSERT_EQ(RunProgram(*c, args, ChildOptions{.hide_proc = true}).exit_code, 0);
    ASSERT_EQ(RunProgram(*c, {"d", dir.File("small.arc"), dir.File("back")}).exit_code, 0);
    EXPECT_EQ(ReadFileBytes(dir.File("back")), TextBytes(20000, 8));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"back", "small", "small.arc", "src"}));
    // A file-size limit ends it by SIGXFSZ, which must remove the temporary as well.
    const Ended r = RunProgram(*c, {"e", dir.File("src"), dir.File("out")},
                               ChildOptions{.file_size_limit = 64 << 10, .hide_proc = true});
    EXPECT_EQ(r.signal, SIGXFSZ);
    EXPECT_FALSE(PathExists(dir.File("out")));
    // The prefix covers both the output itself and any "out.tmp-" name.
    EXPECT_FALSE(HasNameStarting(dir.path(), "out"));
}

}  // namespace
