// How the built arch/ programs end: the exit status of every kind of failure, the line of a
// failed write, the permission bits of what they write, and a signal at the final rename.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "codec_cases.h"
#include "codec_registry.h"
#include "command_frame.h"
#include "frame_child.h"
#include "temp_dir.h"

namespace {

using pb::codec::RegisteredCodec;
using Clock = std::chrono::steady_clock;

std::string ProgramPath(const RegisteredCodec& c) {
    return std::string(PB_ARCH_DIR) + std::string(c.program);
}

struct Ended {
    bool exited = false;
    int exit_code = -1;
    int signal = 0;
    std::string err;
};

struct SpawnOptions {
    rlim_t file_size_limit = RLIM_INFINITY;
    // Started with SIGXFSZ ignored, so that a write past the limit fails with EFBIG instead of
    // ending the program: the way a program meets a full disk, without a file system of its own.
    bool ignore_xfsz = false;
};

// Starts argv with stderr on a pipe and every signal at its default (SIGXFSZ ignored if asked).
pid_t Spawn(const std::vector<std::string>& argv_in, const SpawnOptions& opt, int& err_fd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    std::vector<std::string> args = argv_in;
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 2);
        const int null_fd = open("/dev/null", O_RDWR);
        dup2(null_fd, 0);
        dup2(null_fd, 1);
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        if (opt.ignore_xfsz) signal(SIGXFSZ, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const rlimit lim{opt.file_size_limit, opt.file_size_limit};
        setrlimit(RLIMIT_FSIZE, &lim);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    err_fd = fds[0];
    return pid;
}

Ended Reap(pid_t pid, int err_fd) {
    Ended e;
    char buf[4096];
    for (ssize_t n; (n = read(err_fd, buf, sizeof buf)) > 0;) e.err.append(buf, size_t(n));
    close(err_fd);
    int status = 0;
    waitpid(pid, &status, 0);
    e.exited = WIFEXITED(status);
    if (e.exited) e.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
    return e;
}

Ended RunProgram(const RegisteredCodec& c, const std::vector<std::string>& args,
                 const SpawnOptions& opt = {}) {
    std::vector<std::string> argv = {ProgramPath(c)};
    argv.insert(argv.end(), args.begin(), args.end());
    int err_fd = -1;
    const pid_t pid = Spawn(argv, opt, err_fd);
    if (pid < 0) return {};
    return Reap(pid, err_fd);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string Octal(mode_t m) {
    char s[16];
    std::snprintf(s, sizeof s, "0%o", unsigned(m));
    return s;
}

class ProgramOutcome : public ::testing::TestWithParam<RegisteredCodec> {};

// Every failure a user can act on has a status of its own; one stderr line says what it was.
TEST_P(ProgramOutcome, EachKindOfFailureHasItsExitStatus) {
    using namespace pb::codec;
    TempDir dir;
    const auto data = TextBytes(4000, 2);
    WriteFileBytes(dir.File("src"), data);
    ASSERT_EQ(RunProgram(GetParam(), {"e", dir.File("src"), dir.File("good")}).exit_code, 0);
    const std::vector<uint8_t> good = ReadFileBytes(dir.File("good"));
    WriteFileBytes(dir.File("truncated"), {good.begin(), good.end() - 1});
    std::vector<uint8_t> damaged = good;
    damaged[damaged.size() / 2 + 11] ^= 0x40;
    WriteFileBytes(dir.File("damaged"), damaged);
    std::vector<uint8_t> version = good;
    version[4] ^= 0x7f;
    WriteFileBytes(dir.File("version"), version);
    std::vector<uint8_t> bigger = good;
    bigger[6] ^= 0x01;  // the header claims another original size
    WriteFileBytes(dir.File("size"), bigger);
    WriteFileBytes(dir.File("foreign"), TextBytes(4000, 3));
    WriteFileBytes(dir.File("empty"), {});
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
    ASSERT_EQ(symlink("src", dir.File("link").c_str()), 0);

    struct Case {
        std::vector<std::string> args;
        int status;
        SpawnOptions options = {};
        std::string says = "";  // a part of the line, when it matters
    };
    const std::string out = dir.File("out");
    const Case cases[] = {
        {{"x", dir.File("src"), out}, kExitUsage},
        {{"e", "", out}, kExitUsage},
        {{"e", dir.File("missing"), out}, kExitFailure, {}, "cannot open input"},
        {{"d", dir.File("truncated"), out}, kExitBadArchive},
        {{"d", dir.File("damaged"), out}, kExitBadArchive},
        {{"d", dir.File("version"), out}, kExitBadArchive},
        {{"d", dir.File("size"), out}, kExitBadArchive},
        {{"d", dir.File("foreign"), out}, kExitBadArchive},
        {{"d", dir.File("empty"), out}, kExitBadArchive},
        {{"d", dir.File("src"), out}, kExitBadArchive},
        {{"e", dir.File("fifo"), out}, kExitNotRegularFile},
        {{"e", dir.File("folder"), out}, kExitNotRegularFile},
        {{"e", dir.File("src"), dir.File("fifo")}, kExitNotRegularFile},
        {{"e", dir.File("src"), dir.File("folder")}, kExitNotRegularFile},
        {{"e", dir.File("src"), dir.File("link")}, kExitNotRegularFile},
        {{"e", dir.File("src"), dir.File("src")}, kExitNotRegularFile},
        {{"e", dir.File("src"), dir.File("no/such/folder/out")},
         kExitCannotWrite,
         {},
         "cannot create output '" + dir.File("no/such/folder/out") + "': No such file"},
        // 512 bytes may be written: the archive or the restored file does not fit.
        {{"e", dir.File("src"), out},
         kExitCannotWrite,
         {512, true},
         "cannot write output '" + out + "': File too large"},
        {{"d", dir.File("good"), out},
         kExitCannotWrite,
         {512, true},
         "cannot write output '" + out + "': File too large"},
    };
    const auto before = ListDir(dir.path());
    for (const Case& c : cases) {
        std::string what;
        for (const auto& a : c.args) what += "'" + a + "' ";
        SCOPED_TRACE(what);
        const Ended r = RunProgram(GetParam(), c.args, c.options);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.exit_code, c.status) << r.err;
        EXPECT_TRUE(!r.err.empty() && r.err.find('\n') == r.err.size() - 1) << r.err;
        if (!c.says.empty()) {
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        }
        EXPECT_EQ(ListDir(dir.path()), before) << "nothing is left behind";
    }
    EXPECT_EQ(ReadFileBytes(dir.File("src")), data);
}

// An archive takes its input's permission bits and a restored file its archive's, whatever
// stood at the output before and whatever the umask: a private file stays private.
TEST_P(ProgramOutcome, OutputTakesItsInputsPermissionBits) {
    struct Case {
        mode_t input;     // the source's mode
        mode_t replaced;  // the mode of an output that stands there already; 0: none
        mode_t archive;   // the mode the archive is then given before its restore
    };
    const Case cases[] = {
        {0600, 0, 0600},    {0640, 0, 0604},    {0755, 0, 0700},   {0600, 0644, 0600},
        {0600, 0600, 0640}, {0644, 0600, 0644}, {04755, 0, 02750}, {0400, 0, 0400},
    };
    const mode_t old_mask = umask(022);
    for (const Case& c : cases) {
        SCOPED_TRACE("input " + Octal(c.input) + ", replacing " + Octal(c.replaced) + ", archive " +
                     Octal(c.archive));
        TempDir dir;
        const auto data = TextBytes(3000, 9);
        WriteFileBytes(dir.File("src"), data);
        ASSERT_EQ(chmod(dir.File("src").c_str(), c.input), 0);
        if (c.replaced != 0) {
            for (const char* name : {"arc", "back"}) {
                WriteFileBytes(dir.File(name), {'o', 'l', 'd'});
                ASSERT_EQ(chmod(dir.File(name).c_str(), c.replaced), 0);
            }
        }
        const Ended enc = RunProgram(GetParam(), {"e", dir.File("src"), dir.File("arc")});
        ASSERT_EQ(enc.exit_code, 0) << enc.err;
        EXPECT_EQ(Octal(ModeOf(dir.File("arc"))), Octal(c.input & 0777));
        ASSERT_EQ(chmod(dir.File("arc").c_str(), c.archive), 0);
        const Ended dec = RunProgram(GetParam(), {"d", dir.File("arc"), dir.File("back")});
        ASSERT_EQ(dec.exit_code, 0) << dec.err;
        EXPECT_EQ(Octal(ModeOf(dir.File("back"))), Octal(c.archive & 0777));
        EXPECT_EQ(ReadFileBytes(dir.File("back")), data);
    }
    umask(old_mask);
}

std::string Name(const ::testing::TestParamInfo<RegisteredCodec>& info) {
    return std::string(info.param.folder);
}

INSTANTIATE_TEST_SUITE_P(All, ProgramOutcome, ::testing::ValuesIn(pb::codec::AllCodecs()), Name);

// ---- the frame's statuses, through a scripted codec ------------------------------------------

pb::codec::Status g_status = pb::codec::Status::kOk;

// Reads its whole input, writes it as its stream and ends with g_status (throwing for
// out_of_memory, as an allocation that fails does).
pb::codec::Status ScriptedCoder(pb::codec::ByteReader& in, pb::codec::ByteWriter& out,
                                uint64_t size) {
    for (uint64_t i = 0; i < size; ++i) out.Put(in.Get());
    if (g_status == pb::codec::Status::kOutOfMemory) throw std::bad_alloc();
    return g_status != pb::codec::Status::kOk ? g_status : out.status();
}

const pb::codec::Codec kScripted{
    "Scripted", pb::codec::MakeMagic("PBTS"), 1, ScriptedCoder, ScriptedCoder, 1};

TEST(FrameStatuses, EveryCodecStatusMapsToItsExitStatus) {
    using namespace pb::codec;
    const std::pair<Status, int> cases[] = {
        {Status::kOk, kExitOk},
        {Status::kTruncated, kExitBadArchive},
        {Status::kCorrupt, kExitBadArchive},
        {Status::kForeign, kExitBadArchive},
        {Status::kUnsupportedVersion, kExitBadArchive},
        {Status::kSizeMismatch, kExitBadArchive},
        {Status::kChecksumMismatch, kExitBadArchive},
        {Status::kInputChanged, kExitInputChanged},
        {Status::kReadError, kExitFailure},
        {Status::kWriteError, kExitCannotWrite},
        {Status::kOutOfMemory, kExitOutOfMemory},
    };
    const TempDir dir;
    const auto data = TextBytes(1000, 4);
    WriteFileBytes(dir.File("in"), data);
    g_status = Status::kOk;
    WriteFileBytes(dir.File("arc"), EncodeToVector(kScripted, data));
    for (const auto& [status, exit_status] : cases) {
        SCOPED_TRACE(Describe(status));
        g_status = status;
        for (const char* mode : {"e", "d"}) {
            const FrameRun r =
                RunFrameInChild(kScripted, "scriptpack", mode,
                                mode[0] == 'e' ? dir.File("in") : dir.File("arc"), dir.File("out"));
            EXPECT_EQ(r.exit_code, exit_status) << mode << ": " << r.err;
            if (status != Status::kOk) {
                EXPECT_NE(r.err.find(Describe(status)), std::string::npos) << r.err;
                EXPECT_FALSE(PathExists(dir.File("out")));
            }
            std::remove(dir.File("out").c_str());
        }
    }
}

// ---- a signal at the final rename ------------------------------------------------------------

// SIGINT at random moments of many short runs, over and over: each run either ends with status
// 0 and the complete new output, or fails and leaves the old output (or none) exactly as it
// was. Never dead by the signal with the new output already in place.
TEST(ProgramSignals, ASignalAtAnyMomentGivesSuccessOrTheOldOutput) {
    const RegisteredCodec& c = pb::codec::AllCodecs().front();
    TempDir dir;
    WriteFileBytes(dir.File("src"), TextBytes(40000, 11));
    const std::vector<std::string> argv = {ProgramPath(c), "e", dir.File("src"), dir.File("out")};
    ASSERT_EQ(RunProgram(c, {"e", dir.File("src"), dir.File("out")}).exit_code, 0);
    const std::vector<uint8_t> complete = ReadFileBytes(dir.File("out"));
    const std::vector<uint8_t> old = {'o', 'l', 'd'};

    // How long a run takes from the fork to its end, the median of a few.
    std::vector<double> spans;
    for (int i = 0; i < 7; ++i) {
        int err_fd = -1;
        const auto start = Clock::now();
        const pid_t pid = Spawn(argv, {}, err_fd);
        Reap(pid, err_fd);
        spans.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(spans.begin(), spans.end());
    const double span = spans[spans.size() / 2];

    std::mt19937 rng(27);
    std::uniform_real_distribution<double> when(0.2 * span, 1.1 * span);
    int succeeded = 0, failed = 0, late = 0;
    for (int i = 0; i < 400; ++i) {
        const bool had_output = i % 2 == 0;
        if (had_output) {
            WriteFileBytes(dir.File("out"), old);
        } else {
            std::remove(dir.File("out").c_str());
        }
        int err_fd = -1;
        const auto start = Clock::now();
        const pid_t pid = Spawn(argv, {}, err_fd);
        ASSERT_GT(pid, 0);
        const auto at = start + std::chrono::duration<double>(when(rng));
        while (Clock::now() < at) {
        }
        kill(pid, SIGINT);
        const Ended e = Reap(pid, err_fd);
        if (e.exited && e.exit_code == 0) {
            ++succeeded;
            ASSERT_EQ(ReadFileBytes(dir.File("out")), complete) << "try " << i;
        } else {
            ++failed;
            if (PathExists(dir.File("out")) && ReadFileBytes(dir.File("out")) == complete) ++late;
            if (had_output) {
                EXPECT_EQ(ReadFileBytes(dir.File("out")), old)
                    << "try " << i << ": failed (signal " << e.signal << ") yet replaced";
            } else {
                EXPECT_FALSE(PathExists(dir.File("out")))
                    << "try " << i << ": failed (signal " << e.signal << ") yet in place";
            }
        }
        std::vector<std::string> names = ListDir(dir.path());
        names.erase(std::remove(names.begin(), names.end(), "out"), names.end());
        ASSERT_EQ(names, std::vector<std::string>{"src"}) << "try " << i;
    }
    EXPECT_EQ(late, 0);
    // Both outcomes occurred, so the signals fell on both sides of the rename.
    RecordProperty("succeeded", succeeded);
    RecordProperty("failed", failed);
    EXPECT_GT(succeeded, 0);
    EXPECT_GT(failed, 0);
}

}  // namespace
