// No program outlives packbench-cli: a SIGKILL of the bench takes its running program with it,
// and what a program leaves behind is stopped when it ends.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "cli_test_support.h"
#include "process_wait.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts the real command-line program and follows its child processes through /proc, which ties
// these tests to Linux. One test finds the running compressor below the bench, kills the bench
// with SIGKILL and expects the compressor to stop as well. The other lets a script leave a
// background process behind on each call and expects those processes to be gone once the bench has
// ended.
std::string Comm(pid_t pid) {
    // The kernel cuts this name to 15 characters; "lzaripack.exe" has 13 and can be compared
    // whole. For a process that has already gone the open fails and the name stays empty.
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(f, name);
    return name;
}

// The children of every thread of pid.
std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> out;
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    DIR* const dir = opendir(task.c_str());
    if (dir == nullptr) return out;
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        // A child is listed only under the thread that forked it, so reading the main thread alone
        // would miss programs started from a worker thread.
        std::ifstream f(task + "/" + e->d_name + "/children");
        for (long child = 0; f >> child;) out.push_back(pid_t(child));
    }
    closedir(dir);
    return out;
}

// The first descendant of root named name, or -1.
pid_t FindDescendant(pid_t root, const std::string& name) {
    std::vector<pid_t> todo = Children(root);
    // Depth first, with the newest entries taken from the back. The root's own name is never
    // compared, and a process that ends during the walk just adds no children.
    while (!todo.empty()) {
        const pid_t p = todo.back();
        todo.pop_back();
        if (Comm(p) == name) return p;
        const auto more = Children(p);
        todo.insert(todo.end(), more.begin(), more.end());
    }
    return -1;
}

TEST(CliProcessLifetime, AKilledBenchTakesItsRunningProgramWithIt) {
    const TempDir dir;
    mkdir(dir.File("work").c_str(), 0755);
    // Big enough that LZAri is still at work when the bench is killed, sanitized or not.
    {
        std::ifstream text(std::string(PB_CORPUS_DIR) + "/large/bible.txt", std::ios::binary);
        std::string chunk((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
        // Without the corpus file, text is generated instead: i = 1 gives word7919 and i = 2 gives
        // word5831 (15838 - 10007). The largest product, 199999 * 7919, is about 1.58 billion and
        // still fits an int.
        if (chunk.size() < 100000) {
            chunk.clear();
            for (int i = 0; i < 200000; ++i)
                chunk += "word" + std::to_string(i * 7919 % 10007) + ' ';
        }
        std::ofstream big(dir.File("big.txt"), std::ios::binary);
        // Repeats the chunk until at least 48 MiB are written. The + 1 counts the letter added
        // after each copy. The stream closes with this block, so the file is complete before the
        // bench starts.
        for (size_t written = 0; written < (size_t(48) << 20); written += chunk.size() + 1)
            big << chunk << char('a' + written % 26);
    }
    const pid_t cli = StartCli(dir, {dir.File("big.txt"), "--algos", "lzari", "--bwt", "no",
                                     "--workdir", dir.File("work")});
    pid_t program = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (program < 0 && Clock::now() < deadline) {
        program = FindDescendant(cli, "lzaripack.exe");
        if (program < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The ASSERT below leaves the test at once, so the bench has to be killed first or it would
    // run on.
    if (program < 0) kill(cli, SIGKILL);
    ASSERT_GT(program, 0) << "lzaripack.exe never ran";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // A compressor that had finished by itself would satisfy the check below without proving
    // anything.
    ASSERT_FALSE(NotRunning(program)) << "finished before the bench could be killed";
    // SIGKILL cannot be caught, so the bench gets no chance to clean up after itself.
    kill(cli, SIGKILL);
    const CliRun r = WaitCli(dir, cli);
    EXPECT_EQ(r.status, 128 + SIGKILL);
    EXPECT_TRUE(StopsWithin(program, std::chrono::seconds(2)))
        << "lzaripack.exe outlived the bench";
    kill(program, SIGKILL);
}

TEST(CliProcessLifetime, WhatAProgramLeavesRunningIsStopped) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    mkdir(dir.File("work").c_str(), 0755);
    const std::string pids = dir.File("pids");
    // Each call appends the pid of its own sleep, hence ">>". With one run and no warm-up the
    // script is called twice, which gives the two pids counted at the end.
    const std::string forking =
        WriteScript(dir, "forking", "sleep 30 & echo $! >> '" + pids + "'\ncp -- \"$2\" \"$3\"");
    const auto start = Clock::now();
    const CliRun r = RunCli(
        dir, {folder.files[0], "--algos", "rle", "--bwt", "no", "--program", "forking=" + forking,
              "--runs", "1", "--warmup", "0", "--workdir", dir.File("work")});
    // The sleeps last 30 seconds, so finishing within 20 shows that the bench did not wait for
    // them.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream f(pids);
    int count = 0;
    for (long pid = 0; f >> pid; ++count) {
        EXPECT_TRUE(StopsWithin(pid_t(pid), std::chrono::seconds(1))) << "pid " << pid;
        kill(pid_t(pid), SIGKILL);
    }
    EXPECT_EQ(count, 2) << "one compression and one restore";
}

}  // namespace
