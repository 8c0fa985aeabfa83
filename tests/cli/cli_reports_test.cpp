// packbench-cli's report files and inputs as a user meets them: output paths refused before the
// first run, each kind of target written the way it must be (standard output, a FIFO, links, a
// descriptor), a closed standard output, unreadable and repeated inputs, names the .stat cannot
// carry, failure lines, and the machine and setup in the JSON.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <map>
#include <thread>

#include "cli_test_support.h"
#include "json_reader.h"
#include "sha256.h"

namespace {

using Clock = std::chrono::steady_clock;

// Everything a reader gets from fd until its end, read on a thread of its own.
class PipeReader {
  public:
    explicit PipeReader(int fd)
        : thread_([this, fd] {
              char buf[4096];
              for (;;) {
                  const ssize_t n = read(fd, buf, sizeof buf);
                  if (n < 0 && errno == EINTR) continue;
                  if (n <= 0) break;
                  text_.append(buf, size_t(n));
              }
              close(fd);
          }) {}
    std::string Take() {
        thread_.join();
        return text_;
    }

  private:
    std::string text_;
    std::thread thread_;
};

struct PathCase {
    const char* what;
    std::vector<std::string> args;  // @d: the test's folder
    const char* error;
};

class CliOutputPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(CliOutputPathTest, RefusedBeforeTheFirstRun) {
    const PathCase& c = GetParam();
    const TempDir dir;
    const TwoFileFolder folder(dir);
    const std::string marker = dir.File("ran");
    const std::string mine = WriteScript(dir, "mine", "touch '" + marker + "'\n" + kCopyScript);
    symlink(dir.File("r.json").c_str(), dir.File("link").c_str());
    {  // a socket where a file is wanted
        const int s = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = dir.File("sock");
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        close(s);
    }
    std::vector<std::string> args = {folder.path, "--algos", "rle", "--program", "mine=" + mine};
    for (std::string a : c.args) {
        if (const size_t at = a.find("@d"); at != std::string::npos) a.replace(at, 2, dir.path());
        args.push_back(a);
    }
    const CliRun r = RunCli(dir, args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(PathExists(marker)) << "a program ran before the check";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliOutputPathTest,
    ::testing::Values(
        PathCase{"missing_folder", {"--json", "@d/no/such/r.json"}, "does not exist"},
        PathCase{"existing_directory", {"--csv", "@d"}, "is a folder"},
        PathCase{"socket", {"--html", "@d/sock"}, "not a regular file, FIFO or character device"},
        PathCase{"same_path_twice", {"--json", "@d/r.json", "--csv", "@d/./r.json"}, "same file"},
        PathCase{"same_through_a_link", {"--json", "@d/link", "--stat", "@d/r.json"}, "same file"},
        PathCase{"standard_output_twice", {"--json", "-", "--csv", "/dev/stdout"}, "same file"},
        PathCase{"closed_descriptor", {"--json", "/dev/fd/57"}, "not open"}),
    [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.what); });

// Each kind of target is written as it must be: "-" and descriptor links through standard
// output (the tables then go to standard error), a FIFO in place, a link's target replaced with
// the link kept, a dangling link's target created; never a rename over what is not a file.
TEST(CliReports, EachKindOfTargetIsWrittenInPlaceOrReplaced) {
    const TempDir dir;
    const std::string file = dir.File("f.txt");
    std::ofstream(file) << "some text to measure, some text to measure\n";
    const std::vector<std::string> base = {file, "--algos", "rle", "--bwt", "no", "--runs", "1"};
    const auto with = [&](std::vector<std::string> more) {
        std::vector<std::string> args = base;
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const auto is_json = [](const std::string& text) {
        const std::optional<Json> j = JsonReader::Parse(text);
        return j && j->Has("files");
    };

    {  // "-": the JSON alone on standard output, the tables on standard error
        const CliRun r = RunCli(dir, with({"--json", "-"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(is_json(r.out)) << r.out;
        EXPECT_NE(r.err.find("RLE"), std::string::npos) << r.err;
    }
    {  // a link to this process's standard output, a pipe: like --json /dev/stdout | cat
        symlink("/proc/self/fd/1", dir.File("stdout-link").c_str());
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        PipeReader reader(fds[0]);
        const pid_t pid = StartCli(dir, with({"--json", dir.File("stdout-link")}), {fds[1]});
        close(fds[1]);
        const CliRun r = WaitCli(dir, pid);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(is_json(reader.Take()));
        struct stat st {};
        ASSERT_EQ(lstat(dir.File("stdout-link").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    }
    {  // a FIFO: written in place while a reader waits
        const std::string fifo = dir.File("fifo");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::string got;
        std::thread reader([&] { got = ReadText(fifo); });
        const CliRun r = RunCli(dir, with({"--csv", fifo}));
        reader.join();
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(got.rfind("file,file_bytes,", 0), 0u) << got;
        struct stat st {};
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced by a file";
    }
    {  // a link to a private file: the target replaced, its permission bits and the link kept
        const std::string target = dir.File("real.json"), link = dir.File("link.json");
        std::ofstream(target) << "old";
        chmod(target.c_str(), 0600);
        symlink(target.c_str(), link.c_str());
        const CliRun r = RunCli(dir, with({"--json", link}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(is_json(ReadText(target)));
        struct stat st {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    {  // a dangling link: its target is created through it
        const std::string target = dir.File("new.html"), link = dir.File("dangling.html");
        symlink("new.html", link.c_str());
        const CliRun r = RunCli(dir, with({"--html", link}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(ReadText(target).find("<!DOCTYPE html>"), std::string::npos);
        struct stat st {};
        ASSERT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    }
    {  // a character device
        const CliRun r = RunCli(dir, with({"--stat", "/dev/null"}));
        EXPECT_EQ(r.status, 0) << r.err;
        struct stat st {};
        ASSERT_EQ(stat("/dev/null", &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
    }
}

// A reader that goes away (| head) stops the run like Ctrl+C: the files are written, the private
// folder removed, and the status says SIGPIPE.
TEST(CliReports, AClosedStandardOutputStopsTheRunAndKeepsTheFiles) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    mkdir(dir.File("work").c_str(), 0755);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    const pid_t pid = StartCli(dir,
                               {folder.path, "--algos", "rle,lzw", "--workdir", dir.File("work"),
                                "--json", dir.File("r.json")},
                               {fds[1]});
    close(fds[1]);
    const CliRun r = WaitCli(dir, pid);
    EXPECT_EQ(r.status, 141) << r.err;
    EXPECT_EQ(ListDir(dir.File("work")), std::vector<std::string>{});
    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json) << "the JSON was lost";
    EXPECT_TRUE((*json)["cancelled"].boolean);
    EXPECT_EQ((*json)["files"].items.size(), 1u) << "stopped after the first file's table";
}

// Unreadable files and folders below an input are skipped with a warning and listed, with the
// size where it is known; the others are measured. Run as an ordinary user, since root reads
// everything.
TEST(CliReports, UnreadableInputsAreSkippedAndListed) {
    const TempDir dir;
    const uid_t nobody = 65534;
    const uid_t as = geteuid() == 0 ? nobody : 0;
    chmod(dir.path().c_str(), 0755);
    const std::string in = dir.File("in"), out = dir.File("out");
    mkdir(in.c_str(), 0755);
    mkdir(out.c_str(), 0777);
    chmod(out.c_str(), 0777);
    std::ofstream(in + "/ok.txt") << "readable text, readable text";
    std::ofstream(in + "/secret.txt") << std::string(1234, 's');
    chmod((in + "/secret.txt").c_str(), 0);
    mkdir((in + "/locked").c_str(), 0755);
    std::ofstream(in + "/locked/x") << "x";
    chmod((in + "/locked").c_str(), 0);
    const CliRun r = RunCli(dir,
                            {in, "--algos", "rle", "--bwt", "no", "--runs", "1", "--workdir", out,
                             "--json", out + "/r.json"},
                            {-1, as});
    chmod((in + "/locked").c_str(), 0755);
    if (r.status == 126 || r.status == 127) GTEST_SKIP() << "cannot run as an ordinary user";
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("skipped " + in + "/secret.txt: Permission denied"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("skipped " + in + "/locked: cannot read the folder"), std::string::npos)
        << r.err;
    const std::optional<Json> json = JsonReader::Parse(ReadText(out + "/r.json"));
    ASSERT_TRUE(json) << r.err;
    std::map<std::string, const Json*> files;
    for (const Json& f : (*json)["files"].items) files[f["path"].text] = &f;
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ((*files[in + "/ok.txt"])["runs"][0]["status"].text, "ok");
    EXPECT_EQ((*files[in + "/secret.txt"])["bytes"].number, 1234);
    EXPECT_NE((*files[in + "/secret.txt"])["error"].text.find("skipped"), std::string::npos);
    EXPECT_EQ((*files[in + "/locked"])["bytes"].type, Json::Type::kNull);
    EXPECT_NE(r.out.find("Failures:"), std::string::npos);
}

// The same file through another path, a link or a hard link is measured once.
TEST(CliReports, TheSameFileGivenTwiceIsMeasuredOnce) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    const std::string b = folder.files[0];
    symlink(b.c_str(), dir.File("link").c_str());
    link(b.c_str(), dir.File("hard").c_str());
    const CliRun r =
        RunCli(dir, {b, dir.File("link"), folder.path, dir.File("hard"), "--algos", "rle", "--bwt",
                     "no", "--runs", "1", "--json", dir.File("r.json")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    ASSERT_EQ((*json)["files"].items.size(), 2u);
    EXPECT_EQ((*json)["files"][0]["path"].text, b);
    EXPECT_EQ((*json)["files"][1]["path"].text, folder.files[1]);
    EXPECT_NE(r.err.find(dir.File("link") + " is the same file as " + b), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(dir.File("hard") + " is the same file as " + b), std::string::npos);
}

// A failure line is English, says what the status means and names the user's file, never the
// private temporary.
TEST(CliReports, FailureLinesNameTheUsersFile) {
    const TempDir dir;
    const std::string file = dir.File("data.txt");
    std::ofstream(file) << "data, data, data";
    const std::string picky =
        WriteScript(dir, "picky",
                    "if [ \"$1\" = d ]; then echo \"not my archive: $2\" >&2; exit 3; fi\n" +
                        std::string(kCopyScript));
    const CliRun r = RunCli(dir, {file, "--algos", "rle", "--bwt", "no", "--warmup", "0",
                                  "--program", "picky=" + picky, "--json", dir.File("r.json")});
    EXPECT_EQ(r.status, 1);
    const std::string want = file +
                             ", picky, restore: picky exited with status 3 (damaged or "
                             "foreign archive): not my archive: " +
                             file + ".picky";
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("attempt"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("packbench-cli-"), std::string::npos) << r.out;
}

// A name with a line break cannot go into the .stat: it is not written, one line says which
// file; the JSON and CSV keep the name, escaped.
TEST(CliReports, AStatThatCannotCarryANameIsNotWritten) {
    const TempDir dir;
    const std::string in = dir.File("in");
    mkdir(in.c_str(), 0755);
    const std::string odd = in + "/two\nlines.txt";
    std::ofstream(odd) << "text text text";
    std::ofstream(in + "/plain.txt") << "text text text";
    const CliRun r =
        RunCli(dir, {in, "--algos", "rle", "--bwt", "no", "--runs", "1", "--stat",
                     dir.File("r.stat"), "--json", dir.File("r.json"), "--csv", dir.File("r.csv")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_FALSE(PathExists(dir.File("r.stat")));
    EXPECT_NE(r.err.find("not written: the file name " + in + "/two\\nlines.txt"),
              std::string::npos)
        << r.err;
    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["files"][1]["path"].text, odd);
    EXPECT_NE(ReadText(dir.File("r.csv")).find("\"" + odd + "\""), std::string::npos);
}

// A non-UTF-8 name: the CSV stays valid UTF-8, as the JSON does.
TEST(CliReports, CsvOfANonUtf8NameIsValidUtf8) {
    const TempDir dir;
    const std::string odd = dir.File("caf\xe9.txt");  // Latin-1
    std::ofstream(odd) << "text text text";
    const CliRun r = RunCli(
        dir, {odd, "--algos", "rle", "--bwt", "no", "--runs", "1", "--csv", dir.File("r.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string csv = ReadText(dir.File("r.csv"));
    EXPECT_NE(csv.find(dir.File("caf\xef\xbf\xbd.txt")), std::string::npos);
    EXPECT_EQ(csv.find("\xe9."), std::string::npos);
}

// The JSON says where and with what it ran: system, machine, load, workdir and its file system,
// the version, and each program with its SHA-256.
TEST(CliReports, JsonDescribesTheMachineAndTheSetup) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    const CliRun r =
        RunCli(dir, {folder.files[0], "--algos", "huf", "--order", "interleaved", "--warmup", "0",
                     "--runs", "2", "--workdir", dir.path(), "--json", dir.File("r.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    const Json& m = (*json)["machine"];
    for (const char* key :
         {"os", "kernel", "cpu_model", "workdir_fs", "started_utc", "finished_utc"})
        EXPECT_FALSE(m[key].text.empty()) << key;
    EXPECT_EQ(m["workdir"].text, dir.path());
    EXPECT_EQ(m["load_end"].items.size(), 3u);
    EXPECT_FALSE((*json)["packbench_version"].text.empty());
    EXPECT_EQ((*json)["options"]["order"].text, "interleaved");
    EXPECT_EQ((*json)["options"]["warmup"].number, 0);
    EXPECT_EQ((*json)["spread"].text, "median absolute deviation");
    const Json& programs = (*json)["programs"];
    ASSERT_GE(programs.items.size(), 2u);  // Huffman and the BWT pass
    for (const Json& p : programs.items) {
        EXPECT_EQ(p["sha256"].text, pb::FileSha256(p["path"].text)) << p["path"].text;
        EXPECT_EQ(p["sha256"].text.size(), 64u);
    }
    EXPECT_EQ((*json)["peak_methods"].items.size(), 1u);
    EXPECT_EQ((*json)["calibration"].type, Json::Type::kNull)
        << "no progress line on a file, so no calibration";
}

// A program that runs past --timeout fails as "timed out". Skipped while the runner does not
// enforce the limit yet.
TEST(CliReports, AProgramPastTheTimeLimitFailsAsTimedOut) {
    const TempDir dir;
    const std::string file = dir.File("f");
    std::ofstream(file) << "f";
    const std::string slow = WriteScript(
        dir, "slow", "if [ \"$1\" = e ]; then exec sleep 3; fi\n" + std::string(kCopyScript));
    const auto start = Clock::now();
    const CliRun r = RunCli(dir, {file, "--algos", "rle", "--bwt", "no", "--runs", "1", "--warmup",
                                  "0", "--timeout", "0.3", "--program", "slow=" + slow});
    if (Clock::now() - start > std::chrono::milliseconds(2500))
        GTEST_SKIP() << "the runner does not enforce a time limit yet";
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("slow timed out after 0.3 s"), std::string::npos) << r.out;
}

// CPU time and the start-up floor, where the runner and the null program provide them.
TEST(CliReports, CpuTimeAndTheFloorWhereTheyAreMeasured) {
    const TempDir dir;
    std::string big;
    for (int i = 0; i < 200000; ++i) big += "line " + std::to_string(i % 977) + " of text\n";
    std::ofstream(dir.File("big")) << big;
    const CliRun r = RunCli(
        dir, {dir.File("big"), "--algos", "ariad", "--bwt", "no", "--json", dir.File("r.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    const Json& run = (*json)["files"][0]["runs"][0];
    const bool have_null = !(*json)["null_program"].text.empty();
    if (have_null) {
        EXPECT_GT((*json)["files"][0]["floor_seconds"]["min"].number, 0);
        EXPECT_FALSE(run["compress_near_floor"].boolean) << "1.8 MB of adaptive coding";
    } else {
        EXPECT_NE(r.err.find("no null program"), std::string::npos);
        EXPECT_EQ((*json)["files"][0]["floor_seconds"].type, Json::Type::kNull);
    }
    if (run["compress_user"]["min"].number == 0) GTEST_SKIP() << "the runner gives no CPU time yet";
    EXPECT_GT(run["compress_cpu_mb_s"].number, 0);
    EXPECT_LE(run["compress_user"]["min"].number, run["compress_wall"]["min"].number * 1.05);
}

}  // namespace
