// The process runner and the file utilities.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "cancel_flag.h"
#include "file_utils.h"
#include "process_runner.h"
#include "temp_dir.h"

using namespace pb;

namespace {

// The path is both input and output of SplitExt, and rest is what must be left in it.
struct SplitCase {
    const char* path;
    const char* ext;
    const char* rest;
};

// Only a dot in the last component counts, so "/data/my.dir/readme" has no extension and stays
// whole. The dot itself goes to neither part: "file." leaves "file", and ".bwt" leaves an empty
// path. Only one extension comes off per call, so "a.txt.bwt.lzss" keeps ".bwt".
TEST(SplitExt, CutsTheLastExtensionOfTheLastComponent) {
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
        // Junk beforehand proves that SplitExt clears the extension when there is none, instead of
        // leaving the old text.
        std::string ext = "junk";
        ASSERT_TRUE(SplitExt(&path, &ext)) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
        EXPECT_EQ(path, c.rest) << c.path;
    }
}

// With either pointer null the call fails as a whole and leaves the other argument as it was.
TEST(SplitExt, RefusesMissingArguments) {
    std::string path = "a.b";
    std::string ext = "x";
    EXPECT_FALSE(SplitExt(nullptr, &ext));
    EXPECT_FALSE(SplitExt(&path, nullptr));
    EXPECT_EQ(path, "a.b");
    EXPECT_EQ(ext, "x");
}

TEST(TimeDiff, SurvivesTheWrap) {
    EXPECT_EQ(TimeDiff(100, 250), 150);
    // The subtraction is modulo 2^32: from 0xFFFFFFF0 it takes 0x10 ticks to reach zero and 0x10
    // more to the end, 0x20 in all. The result is signed, so swapped arguments give a negative
    // number.
    EXPECT_EQ(TimeDiff(0xFFFFFFF0u, 0x10u), 0x20);
    EXPECT_EQ(TimeDiff(0xFFFFFFFFu, 0u), 1);
    EXPECT_EQ(TimeDiff(250, 100), -150);
    const uint32_t a = GetTickCount();
    const uint32_t b = GetTickCount();
    EXPECT_GE(TimeDiff(a, b), 0);
}

// A length of 0 can mean an empty file, a missing one or a folder, so callers that need to tell
// them apart must ask FileExists as well. That in turn is true for folders too.
TEST(GetFileLength, SizesAndUnreadables) {
    TempDir dir;
    WriteFileBytes(dir.File("empty"), {});
    WriteFileBytes(dir.File("five"), {1, 2, 3, 4, 5});
    EXPECT_EQ(GetFileLength(dir.File("missing")), 0);
    EXPECT_EQ(GetFileLength(dir.File("empty")), 0);
    EXPECT_EQ(GetFileLength(dir.File("five")), 5);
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
        alarm(10);
        // The child reports through its exit status, as its memory is not shared with the parent.
        // The device is included because it is no regular file either.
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
    // Extends the file without writing data, so it costs next to no space where the file system
    // supports holes. The size is 5368709123, and a length cut to 32 bits would come out as
    // 1073741827.
    ASSERT_EQ(truncate(big.c_str(), (int64_t(5) << 30) + 3), 0);
    EXPECT_EQ(GetFileLength(big), (int64_t(5) << 30) + 3);
}

TEST(ModulePath, IsTheTestProgramsFolder) {
    std::string dir;
    ASSERT_TRUE(GetModulePath(dir));
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_TRUE(FileExists(dir));
    std::string arch;
    ASSERT_TRUE(GetArchPath(arch));
    // The module path already ends in a slash, so the subfolder is appended without adding one.
    EXPECT_EQ(arch, dir + "arch/");
}

TEST(RunProcess, MissingProgramDoesNotStart) {
    const ProcessResult r = RunProcess("/nonexistent/prog.exe", {"e", "a", "b"});
    EXPECT_FALSE(r.started);
    EXPECT_NE(r.spawn_error, 0);
    EXPECT_FALSE(r.Succeeded());
}

// Exit and signal exclude each other, and code_or_signal is read according to exited. Only the
// first line of stderr is kept, without its line ending. A null line means that the text is not
// compared, only its length is bounded.
TEST(RunProcess, ReportsExitSignalAndStderr) {
    struct Case {
        std::vector<std::string> args;
        bool exited;
        int code_or_signal;
        const char* line;
    };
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
        const ProcessResult r = RunProcess(PB_TEST_CHILD, c.args);
        ASSERT_TRUE(r.started);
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

TEST(RunProcess, PassesArgumentsUntouched) {
    TempDir dir;
    // These would be split, expanded or dropped if a shell or a joined command line stood in
    // between. The empty argument must arrive as well.
    const std::vector<std::string> odd = {
        "with space", "double\"quote", "-leading-dash", "кириллица ü 字", "$HOME;rm -rf x", "",
        "*"};
    std::vector<std::string> args = {"args", dir.File("out")};
    args.insert(args.end(), odd.begin(), odd.end());
    const ProcessResult r = RunProcess(PB_TEST_CHILD, args);
    ASSERT_TRUE(r.Succeeded());
    const auto bytes = ReadFileBytes(dir.File("out"));
    // The child's file begins with its own program path, followed by one line for each argument,
    // including "args" and the output path.
    std::string expected = std::string(PB_TEST_CHILD) + "\n";
    for (const auto& a : args) expected += a + "\n";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST(RunProcess, ProgramPathWithSpaces) {
    TempDir dir;
    const std::string copy = dir.File("a dir \"q\" -x");
    ASSERT_EQ(mkdir(copy.c_str(), 0700), 0);
    const std::string prog = copy + "/child prog";
    WriteFileBytes(prog, ReadFileBytes(PB_TEST_CHILD));
    // Copying the bytes does not copy the mode, so the new file needs its execute permission set
    // here.
    ASSERT_EQ(chmod(prog.c_str(), 0700), 0);
    const ProcessResult r = RunProcess(prog, {"exit", "7"});
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, 7);
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

// True once pid no longer runs: gone, or a zombie nobody has reaped yet.
bool ProcessGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // No stat entry means the process has ended and been reaped.
    if (!std::getline(stat, line)) return true;
    // The line reads "pid (name) state ...", and the name may itself hold blanks or brackets, so
    // the last ')' is the one to trust. In "42 (a) b) Z 1" it stands at 8, and the state letter Z
    // two places on, at 10.
    const size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] == 'Z' ||
           line[close + 2] == 'X';
}

// Polls, because a killed process may take a moment to vanish after the signal is sent.
bool GoneWithin(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (!ProcessGone(pid)) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

pid_t ReadPid(const std::string& path) {
    // Tries for about a second, 200 times 5 ms. The shell creates the file before echo fills it,
    // so a missing or empty file only means trying again.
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

// The exec keeps the shell's pid for sleep. An ignored SIGTERM stays ignored in the sleeps that
// the second script starts, so only SIGKILL ends it. The third script writes the pid of its
// background child, not its own.
TEST(RunProcess, CancelStopsTheProgramAndEverythingItStarted) {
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
            // After -c and the script, "sh" becomes $0 and the pid file $1.
            r = RunProcess("/bin/sh", {"-c", c.script, "sh", pid_file}, &cancel);
        };
        // RunProcess blocks until the program ends, so it needs a thread of its own while this one
        // cancels.
        std::thread runner(run);
        // Waiting for the pid also makes sure the script is past its trap. An earlier cancel could
        // end it by SIGTERM where SIGKILL is expected.
        const pid_t pid = ReadPid(pid_file);
        const auto cancelled_at = Clock::now();
        cancel.Cancel();
        // The result r is written by the other thread and may be read only after this join.
        runner.join();
        // A behavioural bound: the grace before SIGKILL plus scheduling, far below the 30 s.
        EXPECT_LT(Clock::now() - cancelled_at, std::chrono::seconds(1));
        EXPECT_TRUE(r.started);
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.Succeeded());
        EXPECT_TRUE(r.signalled);
        EXPECT_EQ(r.signal, c.signal);
        // Asserted only now, because leaving the test with the thread still joinable would
        // terminate the whole program.
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(GoneWithin(pid, std::chrono::seconds(1))) << "pid " << pid;
    }
}

TEST(RunProcess, AFlagSetBeforehandStartsNothing) {
    TempDir dir;
    CancelFlag cancel;
    cancel.Cancel();
    const ProcessResult r = RunProcess(PB_TEST_CHILD, {"write", dir.File("out"), "x"}, &cancel);
    EXPECT_FALSE(r.started);
    EXPECT_TRUE(r.cancelled);
    // The child would have written this file, so its absence confirms that nothing ran.
    EXPECT_FALSE(PathExists(dir.File("out")));
}

TEST(RunProcess, AnUnsetFlagChangesNothing) {
    CancelFlag cancel;
    const ProcessResult r =
        RunProcess(PB_TEST_CHILD, {"stderr-line", "said", "sleep", "50", "exit", "5"}, &cancel);
    EXPECT_TRUE(r.started);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.stderr_line, "said");
}

TEST(RunProcess, ReturnsWhenTheProgramEndsThoughItsChildHoldsStderr) {
    TempDir dir;
    const std::string pid_file = dir.File("pid");
    const auto start = Clock::now();
    // The background sleep inherits stderr and keeps it open for 20 s. Waiting for end of file
    // there would overrun the 10 s bound below, so the end of the program itself has to be enough.
    const ProcessResult r = RunProcess(
        "/bin/sh", {"-c", "sleep 20 & echo $! > \"$1\"; echo gone >&2; exit 3", "sh", pid_file});
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stderr_line, "gone");
    const pid_t pid = ReadPid(pid_file);
    // Cleans up the sleep that outlives the call. The guard matters: ReadPid returns -1 on
    // failure, and kill with -1 signals every process the user may reach.
    if (pid > 0) kill(pid, SIGKILL);
}

TEST(RunProcess, ReportsThePeakMemoryOfTheChild) {
    const ProcessResult r = RunProcess(PB_TEST_CHILD, {});
    ASSERT_TRUE(r.Succeeded());
    EXPECT_GT(r.peak_rss_kib, 0);
    // The child's own figure (a few MiB), not a sum over this test program's children.
    EXPECT_LT(r.peak_rss_kib, int64_t(1) << 20);
}

}  // namespace
