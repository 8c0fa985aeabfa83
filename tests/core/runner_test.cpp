// The process runner and the file utilities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

#include "cancel_flag.h"
#include "file_utils.h"
#include "process_runner.h"
#include "process_wait.h"
#include "temp_dir.h"

using namespace pb;

namespace {

// Checks path splitting, tick arithmetic, file lengths and program folders with plain calls, then
// drives RunProcess against real child processes. The RunProcessStarts tests run twice, once per
// Start value, and Options() turns that value into the RunOptions they pass, so both ways of
// starting must give the same results except where Launched() is asked. The programs are /bin/sh
// or PB_TEST_CHILD, whose arguments form a list of operations run in order. Evidence comes back
// through ProcessResult and through files in a TempDir. To check on descendants, a script or child
// writes a pid file, ReadPid polls it, and StopsWithin confirms that the process is gone.
struct SplitCase {
    const char* path;
    const char* ext;
    const char* rest;
};

TEST(SplitExt, CutsTheLastExtensionOfTheLastComponent) {
    // Only a dot in the last component counts, so "/data/my.dir/readme" stays whole. "file." loses
    // its dot although its extension is empty, and ".bwt" is all extension with nothing left over.
    const SplitCase cases[] = {
        {"a.b.c", "c", "a.b"},
        {"file.", "", "file"},
        {".bwt", "bwt", ""},
        {"abc", "", "abc"},
        {"", "", ""},
        {"/data/my.dir/readme", "", "/data/my.dir/readme"},
        {"/data/my.dir/readme.lzss", "lzss", "/data/my.dir/readme"},
        {"/data/a.txt.bwt.lzss", "lzss", "/data/a.txt.bwt"},
        {"rel/a.txt", "txt", "rel/a"},
        {"dir.d/", "", "dir.d/"},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        // The junk value shows that ext is overwritten even when there is no extension: for "abc"
        // it must end up empty, not keep its old text.
        std::string ext = "junk";
        ASSERT_TRUE(SplitExt(&path, &ext)) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
        EXPECT_EQ(path, c.rest) << c.path;
    }
}

TEST(SplitExt, RefusesMissingArguments) {
    std::string path = "a.b";
    std::string ext = "x";
    EXPECT_FALSE(SplitExt(nullptr, &ext));
    EXPECT_FALSE(SplitExt(&path, nullptr));
    // A refused call must leave the argument it did get unchanged.
    EXPECT_EQ(path, "a.b");
    EXPECT_EQ(ext, "x");
}

TEST(TimeDiff, SurvivesTheWrap) {
    EXPECT_EQ(TimeDiff(100, 250), 150);
    // The subtraction is modulo 2^32: 16 ticks up to the wrap and 16 after it make 0x20.
    EXPECT_EQ(TimeDiff(0xFFFFFFF0u, 0x10u), 0x20);
    EXPECT_EQ(TimeDiff(0xFFFFFFFFu, 0u), 1);
    EXPECT_EQ(TimeDiff(250, 100), -150);
    const uint32_t a = GetTickCount();
    const uint32_t b = GetTickCount();
    // Zero is accepted because both readings can fall within the same tick.
    EXPECT_GE(TimeDiff(a, b), 0);
}

TEST(GetFileLength, SizesAndUnreadables) {
    TempDir dir;
    WriteFileBytes(dir.File("empty"), {});
    WriteFileBytes(dir.File("five"), {1, 2, 3, 4, 5});
    // A missing file and an empty one both give 0, so the length alone cannot tell them apart;
    // FileExists can.
    EXPECT_EQ(GetFileLength(dir.File("missing")), 0);
    EXPECT_EQ(GetFileLength(dir.File("empty")), 0);
    EXPECT_EQ(GetFileLength(dir.File("five")), 5);
    // A directory has length 0 too, although FileExists accepts it.
    EXPECT_EQ(GetFileLength(dir.path()), 0);
    EXPECT_TRUE(FileExists(dir.path()));
    EXPECT_FALSE(FileExists(dir.File("missing")));
}

TEST(GetFileLength, NeverWaitsOnAFifo) {
    TempDir dir;
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    // Run in a child, so a length that blocks fails the test instead of hanging it.
    const pid_t pid = fork();
    if (pid == 0) {
        // SIGALRM ends a blocked child after 10 seconds, which the parent sees as WIFEXITED being
        // false.
        alarm(10);
        // _exit leaves without running the exit handlers or flushing the stdio buffers copied from
        // the test program. The code is 0 only if both the fifo and the device report length 0.
        _exit(GetFileLength(dir.File("fifo")) == 0 && GetFileLength("/dev/null") == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status)) << "blocked until the alarm";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(GetFileLength, SizesBeyond4GiB) {
    TempDir dir;
    const std::string big = dir.File("sparse");
    WriteFileBytes(big, {});
    // Extends the empty file to 5368709123 bytes without writing any data. A length cut to 32 bits
    // would come out as 1073741827. The cast comes before the shift because 5 << 30 does not fit
    // an int.
    ASSERT_EQ(truncate(big.c_str(), (int64_t(5) << 30) + 3), 0);
    EXPECT_EQ(GetFileLength(big), (int64_t(5) << 30) + 3);
}

TEST(ModulePath, IsTheTestProgramsFolder) {
    std::string dir;
    ASSERT_TRUE(GetModulePath(dir));
    ASSERT_FALSE(dir.empty());
    // The trailing slash is part of the result; the arch path below is formed by plain appending.
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(FileExists(dir));
    std::string arch;
    ASSERT_TRUE(GetArchPath(arch));
    EXPECT_EQ(arch, dir + "arch/");
}

}  // namespace

// The two ways a program is started: directly, and through the launcher.
struct Start {
    const char* label;
    const char* launcher;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of Start.
// Without it, a failing parameter would be printed as raw bytes.
void PrintTo(const Start& s, std::ostream* os) {
    *os << s.label;
}

// Sets just the two fields the tests vary; the others keep the defaults of RunOptions.
RunOptions With(const Start& s, int timeout_ms = 0) {
    RunOptions o;
    o.launcher = s.launcher;
    o.timeout_ms = timeout_ms;
    return o;
}

class RunProcessStarts : public testing::TestWithParam<Start> {
  protected:
    RunOptions Options(int timeout_ms = 0) const { return With(GetParam(), timeout_ms); }
    // Selects the expectations that differ between the two ways, such as peak_method, the group
    // leader and the count of leftovers.
    bool Launched() const { return GetParam().launcher[0] != '\0'; }
};

// The label becomes part of the test name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Both, RunProcessStarts,
                         testing::Values(Start{"direct", ""}, Start{"launcher", PB_LAUNCHER}),
                         [](const testing::TestParamInfo<Start>& i) { return i.param.label; });

namespace {

TEST_P(RunProcessStarts, AProgramThatCannotStartGivesItsErrno) {
    TempDir dir;
    WriteFileBytes(dir.File("not-executable"), {'#', '!'});
    const struct {
        std::string path;
        int err;
    } cases[] = {{"/nonexistent/prog.exe", ENOENT}, {dir.File("not-executable"), EACCES}};
    for (const auto& c : cases) {
        const ProcessResult r = RunProcess(c.path, {"e", "a", "b"}, nullptr, Options());
        EXPECT_FALSE(r.started) << c.path;
        // The errno must be the program's own in both ways: a launcher that starts well must not
        // hide that the program behind it did not.
        EXPECT_EQ(r.spawn_error, c.err) << c.path;
        EXPECT_FALSE(r.Succeeded());
    }
}

TEST_P(RunProcessStarts, ReportsExitSignalAndStderr) {
    struct Case {
        std::vector<std::string> args;
        bool exited;
        // An exit code when exited is true, otherwise the number of the signal that ended the
        // program.
        int code_or_signal;
        // Null skips the text comparison; the length limit is checked regardless.
        const char* line;
    };
    // Only the first stderr line is reported, with its line ending removed: "crlf\r\n" gives
    // "crlf", and a last line without a newline still counts.
    const Case cases[] = {
        {{}, true, 0, ""},
        {{"exit", "3"}, true, 3, ""},
        {{"signal", "9"}, false, SIGKILL, ""},
        {{"stderr-line", "first line", "stderr-line", "second", "exit", "4"},
         true,
         4,
         "first line"},
        {{"stderr", "no newline"}, true, 0, "no newline"},
        {{"stderr", "crlf\r\n"}, true, 0, "crlf"},
        {{"spam", "5000000", "exit", "1"}, true, 1, nullptr},
    };
    for (const auto& c : cases) {
        const ProcessResult r = RunProcess(PB_TEST_CHILD, c.args, nullptr, Options());
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.peak_method, Launched() ? "launcher" : "rusage");
        EXPECT_EQ(r.leftover_processes, 0);
        EXPECT_EQ(r.exited, c.exited);
        EXPECT_EQ(r.signalled, !c.exited);
        EXPECT_EQ(c.exited ? r.exit_code : r.signal, c.code_or_signal);
        if (c.line) {
            EXPECT_EQ(r.stderr_line, c.line);
        }
        EXPECT_LE(r.stderr_line.size(), kMaxStderrLine);
        EXPECT_EQ(r.Succeeded(), c.exited && c.code_or_signal == 0);
    }
}

TEST_P(RunProcessStarts, PassesArgumentsUntouched) {
    TempDir dir;
    // No shell may interpret these and no step may drop them. The empty argument must arrive as an
    // argument of its own, and the one with a leading dash must not be taken for an option on the
    // way.
    const std::vector<std::string> odd = {
        "with space", "double\"quote", "-leading-dash", "кириллица ü 字", "$HOME;rm -rf x", "",
        "*"};
    std::vector<std::string> args = {"args", dir.File("out")};
    args.insert(args.end(), odd.begin(), odd.end());
    const ProcessResult r = RunProcess(PB_TEST_CHILD, args, nullptr, Options());
    ASSERT_TRUE(r.Succeeded());
    const auto bytes = ReadFileBytes(dir.File("out"));
    // The child is expected to write its argv one per line, so the program path comes first, then
    // "args" and the output path, then the odd values. The empty one shows up as a blank line.
    std::string expected = std::string(PB_TEST_CHILD) + "\n";
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST_P(RunProcessStarts, ProgramPathWithSpaces) {
    TempDir dir;
    const std::string copy = dir.File("a dir \"q\" -x");
    ASSERT_EQ(mkdir(copy.c_str(), 0700), 0);
    const std::string prog = copy + "/child prog";
    WriteFileBytes(prog, ReadFileBytes(PB_TEST_CHILD));
    // Copying the bytes does not carry over the execute permission, and without it the start would
    // fail with EACCES.
    ASSERT_EQ(chmod(prog.c_str(), 0700), 0);
    const ProcessResult r = RunProcess(prog, {"exit", "7"}, nullptr, Options());
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 7);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Polls for about one second, 200 times 5 ms. The shell's redirection creates the file before echo
// fills it, so an empty file means try again. Check for -1 before passing the result to kill(),
// which takes -1 as every process the caller may signal.
pid_t ReadPid(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        std::ifstream f(path);
        long pid = 0;
        if (f >> pid && pid > 0) return pid_t(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

// How a program meets a cancel: it ends on SIGTERM, ignores it (and needs SIGKILL), or has
// started a child of its own that must go too.
struct CancelCase {
    const char* label;
    const char* script;  // $1: a file for the pid that must be gone afterwards
    int signal;          // what ended the program
};

TEST_P(RunProcessStarts, CancelStopsTheProgramAndEverythingItStarted) {
    // With exec, sleep takes over the shell's pid, so $$ names the process that gets SIGTERM. An
    // ignored signal stays ignored across exec, so in the second case the sleeps ignore SIGTERM as
    // well. In the third, $! is the background sleep, so the pid checked is a grandchild of the
    // test.
    const CancelCase cases[] = {
        {"ends on SIGTERM", "echo $$ > \"$1\"; exec sleep 30", SIGTERM},
        {"ignores SIGTERM", "trap '' TERM; echo $$ > \"$1\"; sleep 30; sleep 30", SIGKILL},
        {"has a child", "sleep 30 & echo $! > \"$1\"; wait", SIGTERM},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string pid_file = dir.File("pid");
        CancelFlag cancel;
        ProcessResult r;
        const auto run = [&] {
            // After -c and the script, sh takes the next argument as $0, so the extra "sh" is what
            // makes pid_file $1.
            r = RunProcess("/bin/sh", {"-c", c.script, "sh", pid_file}, &cancel, Options());
        };
        std::thread runner(run);
        // Waiting for the pid makes sure the script is running before the cancel. In the second
        // case the trap is also in place by then, because it comes before the echo.
        const pid_t pid = ReadPid(pid_file);
        const auto cancelled_at = Clock::now();
        cancel.Cancel();
        // The thread writes r through a reference, so r may be read only after this join.
        runner.join();
        // A behavioural bound: the grace before SIGKILL plus scheduling, far below the 30 s.
        EXPECT_LT(Clock::now() - cancelled_at, std::chrono::seconds(1));
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.timed_out);
        EXPECT_FALSE(r.Succeeded());
        EXPECT_TRUE(r.signalled);
        EXPECT_EQ(r.signal, c.signal);
        // Asserted only now because a failed ASSERT returns from the test, and destroying a thread
        // that has not been joined ends the whole test program.
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(StopsWithin(pid, std::chrono::seconds(1))) << "pid " << pid;
    }
}

TEST_P(RunProcessStarts, AFlagSetBeforehandStartsNothing) {
    TempDir dir;
    CancelFlag cancel;
    cancel.Cancel();
    const ProcessResult r =
        RunProcess(PB_TEST_CHILD, {"write", dir.File("out"), "x"}, &cancel, Options());
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(r.cancelled);
    // The program's only task was to write this file, so its absence shows that nothing ran.
    EXPECT_FALSE(PathExists(dir.File("out")));
}

TEST_P(RunProcessStarts, AnUnsetFlagChangesNothing) {
    CancelFlag cancel;
    const ProcessResult r = RunProcess(
        PB_TEST_CHILD, {"stderr-line", "said", "sleep", "50", "exit", "5"}, &cancel, Options());
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.stderr_line, "said");
}

TEST_P(RunProcessStarts, ReturnsWhenTheProgramEndsThoughItsChildHoldsStderr) {
    TempDir dir;
    const std::string pid_file = dir.File("pid");
    const auto start = Clock::now();
    const ProcessResult r = RunProcess(
        "/bin/sh", {"-c", "sleep 20 & echo $! > \"$1\"; echo gone >&2; exit 3", "sh", pid_file},
        nullptr, Options());
    // The background sleep inherits stderr and keeps the pipe open for 20 seconds. Waiting for end
    // of file instead of the program's end would break this bound.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stderr_line, "gone");
    EXPECT_EQ(r.leftover_processes, 1);
    const pid_t pid = ReadPid(pid_file);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(StopsWithin(pid, std::chrono::seconds(1))) << "pid " << pid;
    // Cleans up if the check above failed, since EXPECT carries on after a failure.
    kill(pid, SIGKILL);
}

TEST_P(RunProcessStarts, ReportsThePeakMemoryOfTheChild) {
    const ProcessResult r = RunProcess(PB_TEST_CHILD, {}, nullptr, Options());
    ASSERT_TRUE(r.Succeeded());
    EXPECT_GT(r.peak_kib, 0);
    // The child's own figure (a few MiB), not a sum over this test program's children.
    EXPECT_LT(r.peak_kib, int64_t(1) << 20);
}

// What is left of a program's group after it ended: stopped, and counted.
TEST_P(RunProcessStarts, StopsAndCountsWhatTheProgramLeftBehind) {
    const struct {
        const char* label;
        const char* op;       // how the grandchild is started, or null for none
        bool counted_direct;  // counted without the launcher too (it holds the stderr pipe)
    } cases[] = {
        {"nothing left", nullptr, true},
        {"a child holding stderr", "spawn", true},
        {"a child on /dev/null", "spawn-quiet", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string pid_file = dir.File("pid");
        std::vector<std::string> args = {"exit", "0"};
        if (c.op != nullptr) args = {c.op, pid_file, "30000", "pid", dir.File("own"), "exit", "0"};
        const auto start = Clock::now();
        const ProcessResult r = RunProcess(PB_TEST_CHILD, args, nullptr, Options());
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(r.Succeeded());
        // Without an op no pid file is written, and ReadPid would only use up its polls and return
        // -1.
        if (c.op == nullptr) {
            EXPECT_EQ(r.leftover_processes, 0);
            continue;
        }
        const pid_t pid = ReadPid(pid_file);
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(StopsWithin(pid, std::chrono::seconds(1))) << "pid " << pid;
        if (Launched() || c.counted_direct) {
            EXPECT_EQ(r.leftover_processes, 1);
        } else {
            // Started directly, a quiet child may go uncounted, so 0 and 1 both pass. It must
            // still have been stopped, as checked above.
            EXPECT_LE(r.leftover_processes, 1);
        }
        kill(pid, SIGKILL);
    }
}

// A caller killed mid-run takes its program with it: the parent-death signal.
TEST_P(RunProcessStarts, TheProgramDiesWithItsCaller) {
    TempDir dir;
    const std::string pid_file = dir.File("pid");
    const RunOptions options = Options();
    const pid_t caller = fork();
    if (caller == 0) {
        // Runs in the forked caller, which should be killed while the program sleeps. The _exit
        // after it keeps the copy from carrying on with the rest of the test if RunProcess does
        // return.
        RunProcess(PB_TEST_CHILD, {"pid", pid_file, "sleep", "30000"}, nullptr, options);
        _exit(0);
    }
    ASSERT_GT(caller, 0);
    const pid_t program = ReadPid(pid_file);
    // SIGKILL cannot be caught, so the caller has no chance to clean up after itself. The pid has
    // to be read first, so that there is a running program to lose its caller.
    kill(caller, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    // Checked only after the caller has been killed and reaped, so a failure here leaves no caller
    // behind.
    ASSERT_GT(program, 0);
    EXPECT_TRUE(StopsWithin(program, std::chrono::seconds(2))) << "pid " << program;
    kill(program, SIGKILL);
}

TEST_P(RunProcessStarts, ATimeLimitStopsTheProgramLikeACancel) {
    const struct {
        const char* label;
        std::vector<std::string> args;
        int timeout_ms;
        bool timed_out;
        int signal;  // what ended it; 0: it exited by itself
    } cases[] = {
        {"ends in time", {"sleep", "20", "exit", "4"}, 5000, false, 0},
        {"ends on SIGTERM", {"sleep", "30000"}, 100, true, SIGTERM},
        {"ignores SIGTERM", {"-c", "trap '' TERM; sleep 30; sleep 30"}, 100, true, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        CancelFlag cancel;
        // Arguments that begin with -c are a shell script; the others are operations of the test
        // child.
        const std::string program = c.args[0] == "-c" ? "/bin/sh" : PB_TEST_CHILD;
        const auto start = Clock::now();
        // The flag is passed but never set, so a run stopped by the limit must report timed_out
        // and not cancelled.
        const ProcessResult r = RunProcess(program, c.args, &cancel, Options(c.timeout_ms));
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
        EXPECT_TRUE(r.started);
        EXPECT_EQ(r.timed_out, c.timed_out);
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.signalled, c.signal != 0);
        if (c.signal != 0) {
            EXPECT_EQ(r.signal, c.signal);
        } else {
            EXPECT_EQ(r.exit_code, 4);
        }
    }
    // Without a cancel flag as well.
    const ProcessResult r = RunProcess(PB_TEST_CHILD, {"sleep", "30000"}, nullptr, Options(100));
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGTERM);
}

TEST_P(RunProcessStarts, ReportsCpuTimeAndTheProgramsOwnWallTime) {
    const ProcessResult busy = RunProcess(PB_TEST_CHILD, {"busy", "300"}, nullptr, Options());
    const ProcessResult idle = RunProcess(PB_TEST_CHILD, {"sleep", "300"}, nullptr, Options());
    ASSERT_TRUE(busy.Succeeded());
    ASSERT_TRUE(idle.Succeeded());
    // The bounds separate CPU time from wall time: both runs last about 300 ms, but only the busy
    // one may show it as user time. 0.29 leaves 10 ms of slack.
    EXPECT_GE(busy.user_seconds, 0.29);
    EXPECT_LT(idle.user_seconds, 0.15);
    EXPECT_GE(busy.system_seconds, 0);
    EXPECT_GE(busy.wall_seconds, 0.29);
    EXPECT_GE(idle.wall_seconds, 0.29);
}

// The program sees only what the contract gives it: its own group, /dev/null on stdin and
// stdout, the pipe on stderr and nothing else; no blocked signal, no ignored SIGTERM and none
// of the caller's handlers, whatever the caller had set.
TEST_P(RunProcessStarts, TheProgramStartsClean) {
    TempDir dir;
    // Ignored signals and the signal mask survive exec, so the program would inherit them unless
    // they are reset on the way. All three settings are made here, before the start, to prove that
    // they are.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction handler {};
    handler.sa_handler = [](int) {};
    struct sigaction old_term {};
    struct sigaction old_usr1 {};
    sigaction(SIGTERM, &ignore, &old_term);
    sigaction(SIGUSR1, &handler, &old_usr1);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, nullptr);
    const ProcessResult r =
        RunProcess(PB_TEST_CHILD, {"self", dir.File("self")}, nullptr, Options());
    // The caller's settings are restored before any ASSERT, because a failed one returns and would
    // leave later tests running with SIGTERM ignored.
    pthread_sigmask(SIG_UNBLOCK, &usr2, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGUSR1, &old_usr1, nullptr);
    ASSERT_TRUE(r.Succeeded());

    std::ifstream in(dir.File("self"));
    long pid = 0, pgid = 0, ppid = 0;
    ASSERT_TRUE(in >> pid >> pgid >> ppid);
    EXPECT_NE(pgid, long(getpgrp()));
    // Started directly, the program leads its own group, so pgid equals its pid. Through the
    // launcher, its parent leads the group.
    EXPECT_EQ(pgid, Launched() ? ppid : pid) << "leads its group, or its launcher does";
    std::map<std::string, std::string> fds;
    std::map<std::string, unsigned long long> masks;
    // After the three ids the file holds word pairs: "fd" is followed by a number and its target,
    // any other word by a hexadecimal signal mask.
    for (std::string word; in >> word;) {
        if (word == "fd") {
            std::string n, target;
            in >> n >> target;
            fds[n] = target;
        } else {
            std::string hex;
            in >> hex;
            masks[word] = std::stoull(hex, nullptr, 16);
        }
    }
    // Must come before the lookups below, because operator[] adds missing keys and would change
    // the size. A fourth entry would be a descriptor leaked from the caller.
    ASSERT_EQ(fds.size(), 3u);
    EXPECT_EQ(fds["0"], "/dev/null");
    EXPECT_EQ(fds["1"], "/dev/null");
    // Only the prefix is compared, because the rest of a pipe's target is a number that differs
    // from run to run.
    EXPECT_EQ(fds["2"].rfind("pipe:", 0), 0u) << fds["2"];
    // Signal n is bit n - 1 of the mask: SIGTERM, 15, is 0x4000.
    const auto bit = [](int sig) { return 1ull << (sig - 1); };
    EXPECT_EQ(masks["SigBlk:"], 0u);
    EXPECT_EQ(masks["SigIgn:"] & bit(SIGTERM), 0u);
    EXPECT_EQ(masks["SigCgt:"] & bit(SIGUSR1), 0u);
}

// With the launcher the figure is the program's own: a caller of 256 MiB does not show in a
// small program's peak, and what a program touches does.
TEST(RunProcessMemory, TheLaunchersFigureIsTheProgramsOwn) {
    std::vector<char> caller(size_t(256) << 20);
    // Writes one byte in every 4096, enough to make each page of that size resident.
    for (size_t i = 0; i < caller.size(); i += 4096) caller[i] = char(i >> 12);
    asm volatile("" : : "r"(caller.data()) : "memory");  // touched for real, not optimised away
    RunOptions launched;
    launched.launcher = PB_LAUNCHER;
    const ProcessResult small = RunProcess(PB_TEST_CHILD, {"alloc", "1"}, nullptr, launched);
    const ProcessResult big = RunProcess(PB_TEST_CHILD, {"alloc", "64"}, nullptr, launched);
    ASSERT_TRUE(small.Succeeded());
    ASSERT_TRUE(big.Succeeded());
    EXPECT_EQ(small.peak_method, "launcher");
    // 128 MiB lies between the small program's need and the caller's 256 MiB, so counting the
    // caller would exceed it.
    EXPECT_LT(small.peak_kib, int64_t(128) << 10) << "the caller's memory is not counted";
    // The two programs differ by 63 MiB of allocation; asking for 60 leaves 3 MiB of slack.
    EXPECT_GE(big.peak_kib, small.peak_kib + (int64_t(60) << 10));
    EXPECT_GE(big.peak_kib, int64_t(64) << 10);
    asm volatile("" : : "r"(caller.data()) : "memory");  // and held until here
}

}  // namespace

namespace {

// A launcher that has gone away since the path was taken: the program is started itself.
TEST(RunProcessLauncher, AMissingLauncherStartsTheProgramDirectly) {
    TempDir dir;
    RunOptions options;
    // The path is inside a new folder and the file is never created, so starting the launcher must
    // fail.
    options.launcher = dir.File("gone-launcher");
    const ProcessResult r =
        RunProcess(PB_TEST_CHILD, {"self", dir.File("self"), "exit", "6"}, nullptr, options);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 6);
    // The method must name the way that was really used, not the launcher that was asked for.
    EXPECT_EQ(r.peak_method, "rusage");
    std::ifstream in(dir.File("self"));
    int fds = 0;
    // The comparison adds 1 for each "fd" word, which counts the descriptors the program found
    // open.
    for (std::string word; in >> word;) fds += word == "fd";
    EXPECT_EQ(fds, 3) << "the launcher's record descriptor is not inherited";
}

}  // namespace
