// Reference tools and command templates run by the built packbench-cli: the adapters' commands
// and levels, a missing tool, --list, and templates with levels, redirections, an explicit shell,
// no shell, and an output never made. Fake tools in a temporary folder stand in for real ones.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cli_test_support.h"
#include "json_reader.h"

namespace {

// A fake tool: "c LEVEL IN OUT" writes "L<LEVEL>" and a line break, then IN; "d IN OUT" drops
// that first line. Every call is logged to calls.log beside it.
constexpr const char* kFakeTool =
    "echo \"$@\" >> \"$(dirname \"$0\")/calls.log\"\n"
    "if [ \"$1\" = c ]; then { echo \"L$2\"; cat -- \"$3\"; } > \"$4\"; else tail -n +2 -- \"$2\" "
    "> "
    "\"$3\"; fi";

// A fake gzip as the adapter runs it: "-c -n -LEVEL IN" to stdout, "-d -c" from stdin to stdout.
constexpr const char* kFakeGzip =
    "echo \"$@\" >> \"$(dirname \"$0\")/calls.log\"\n"
    "if [ \"$1\" = -d ]; then tail -n +2; else echo \"FAKE$3\"; cat -- \"$4\"; fi";

// Puts dir first on PATH, or makes it all of PATH, for the children started meanwhile.
class PathFirst {
  public:
    // Changes PATH in the test process itself, since the child that StartCli forks and runs with
    // execv inherits this environment. The object must therefore exist before RunCli is called.
    // With alone set, the fake scripts can't find dirname, cat or tail either, so that mode suits
    // runs that need a tool only to be present, not to work.
    PathFirst(const std::string& dir, bool alone) {
        const char* old = std::getenv("PATH");
        // An unset PATH gives a null pointer, which a std::string must not be built from. The copy
        // is taken before setenv, which may invalidate what getenv returned.
        if (old != nullptr) old_ = old;
        setenv("PATH", (alone ? dir : dir + ":" + old_).c_str(), 1);
    }
    // Runs also when a failed ASSERT leaves the test early, so a changed PATH doesn't reach the
    // tests that follow in the same process.
    ~PathFirst() { setenv("PATH", old_.c_str(), 1); }
    // A copy would put the old PATH back at its own destruction, while the first object still
    // counts on the changed one.
    PathFirst(const PathFirst&) = delete;
    PathFirst& operator=(const PathFirst&) = delete;

  private:
    std::string old_;
};

// Takes args by value, so the caller's vector stays as it was and the edited copy is returned.
// from must not be empty, or the search would never end.
std::vector<std::string> Replace(std::vector<std::string> args, const std::string& from,
                                 const std::string& to) {
    // Each search resumes behind the text just inserted, so a replacement that contains from
    // itself isn't expanded again. Several hits in one word are all replaced, as with the two @fk
    // in a "COMPRESS ; RESTORE" template.
    for (std::string& a : args)
        for (size_t at = a.find(from); at != std::string::npos; at = a.find(from, at + to.size()))
            a.replace(at, from.size(), to);
    return args;
}

// Returns the first run with this label, or null when there is none. The caller keeps the parsed
// document alive for as long as it uses the pointer.
const Json* RunNamed(const Json& file, const std::string& label) {
    for (const Json& r : file["runs"].items)
        if (r["label"].text == label) return &r;
    return nullptr;
}

TEST(CliTools, AnAdapterRunsItsToolAtEachLevelGiven) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    mkdir(dir.File("bin").c_str(), 0755);
    WriteScript(dir, "bin/gzip", kFakeGzip);
    // The rest of PATH stays behind the fake folder: the fake gzip hides an installed one, yet its
    // script still finds dirname, cat and tail.
    const PathFirst path(dir.File("bin"), false);
    // The levels differ here (1,9 and then 2), so it is the repeated tool name alone that gets
    // refused.
    const CliRun r =
        RunCli(dir, {folder.files[0], "--algos", "rle", "--bwt", "no", "--runs", "1", "--warmup",
                     "0", "--tool", "gzip:1,9", "--tool", "gzip:2", "--json", dir.File("r.json")});
    EXPECT_EQ(r.status, 2) << "the same tool twice is a usage error";
    EXPECT_NE(r.err.find("given twice"), std::string::npos) << r.err;

    const CliRun ok =
        RunCli(dir, {folder.files[0], "--algos", "rle", "--bwt", "no", "--runs", "1", "--warmup",
                     "0", "--tool", "gzip:1,9", "--json", dir.File("r.json")});
    // ASSERT rather than EXPECT, because everything below reads the r.json that a successful run
    // writes.
    ASSERT_EQ(ok.status, 0) << ok.out << ok.err;
    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    const Json& file = (*json)["files"][0];
    // One --tool with the list 1,9 must give two separate runs, labelled gzip:1 and gzip:9.
    for (const char* level : {"1", "9"}) {
        const Json* v = RunNamed(file, std::string("gzip:") + level);
        ASSERT_NE(v, nullptr) << level;
        EXPECT_EQ((*v)["status"].text, "ok");
        EXPECT_EQ((*v)["group"].text, "gzip");
        EXPECT_EQ((*v)["level"].text, level);
        // The script's third argument is the level option, so level 1 puts "FAKE-1" and a line
        // break before the input: 4 + 2 + 1 = 7 bytes. The sum holds for one-digit levels only; a
        // level such as 12 would add 8.
        EXPECT_EQ((*v)["archive_bytes"].number, file["bytes"].number + 7) << "FAKE-N and a newline";
    }
    const std::string calls = ReadText(dir.File("bin/calls.log"));
    EXPECT_NE(calls.find("-c -n -1 " + folder.files[0]), std::string::npos) << calls;
    EXPECT_NE(calls.find("-c -n -9 " + folder.files[0]), std::string::npos) << calls;
    // echo ends the log line right after the last argument, so a match with the line break shows
    // that no file name followed -c.
    EXPECT_NE(calls.find("-d -c\n"), std::string::npos) << "the archive comes on stdin: " << calls;
    EXPECT_NE(ok.out.find("gzip:9"), std::string::npos) << ok.out;
}

TEST(CliTools, AMissingToolIsOneLineAndListSaysSo) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    mkdir(dir.File("bin").c_str(), 0755);
    WriteScript(dir, "bin/gzip", kFakeGzip);
    // The fake folder is all of PATH here; otherwise a zstd installed on the test machine would be
    // found and the expected error would not come.
    const PathFirst path(dir.File("bin"), true);
    const CliRun r = RunCli(dir, {folder.files[0], "--tool", "zstd:1,19"});
    EXPECT_EQ(r.status, 2);
    // Both streams are compared whole, so any extra line, such as a usage text or a progress
    // message, fails the test.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "packbench-cli: --tool zstd: zstd is not installed (not in PATH; Debian package "
              "zstd)\n");
    const CliRun list = RunCli(dir, {"--list"});
    ASSERT_EQ(list.status, 0) << list.err;
    // Both start as false, so a tool whose line is absent from the list fails just like one with
    // the wrong text.
    bool zstd_missing = false, gzip_found = false;
    for (const std::string& line : Lines(list.out)) {
        // The space after the name keeps a longer name with the same beginning from matching.
        if (line.starts_with("zstd "))
            zstd_missing = line.find("MISSING (Debian package zstd)") != std::string::npos;
        if (line.starts_with("gzip "))
            gzip_found =
                line.find(dir.File("bin/gzip")) != std::string::npos && line.ends_with("yes");
    }
    EXPECT_TRUE(zstd_missing) << list.out;
    EXPECT_TRUE(gzip_found) << list.out;
    for (const char* tool : {"bzip2", "xz", "lz4", "brotli", "compress"})
        EXPECT_NE(list.out.find(std::string("\n") + tool + " "), std::string::npos) << tool;
}

// One row of the table below. Its args are appended to a common command line. In the rows, status
// 0 goes with a label expected on stdout, 1 with a failure reported on stdout, and 2 with a usage
// error on stderr.
struct TemplateCase {
    // Also becomes the last part of the test's name, so it must be unique and hold only letters,
    // digits and underscores.
    const char* what;
    std::vector<std::string> args;  // @fk: the fake tool, @dir: the temporary folder
    int status;
    const char* out;  // a part of stdout, or null
    const char* err;  // a part of stderr, or null
};

class CliTemplateTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(CliTemplateTest, RunsAsWritten) {
    const TemplateCase& c = GetParam();
    const TempDir dir;
    const TwoFileFolder folder(dir);
    // Single and double quotes, spaces and $(x) in one name: pasted bare into a shell line it
    // would be split or partly run. Each case uses this file as its input, so the paths put in for
    // {in} are tested along with the template.
    const std::string odd = dir.File("it's \"odd\" $(x).txt");
    std::ofstream(odd, std::ios::binary) << "an input whose name a shell would misread\n";
    WriteScript(dir, "fk", kFakeTool);
    std::vector<std::string> args = {
        odd,        "--algos", "rle",    "--bwt",           "no", "--runs", "1",
        "--warmup", "0",       "--json", dir.File("r.json")};
    // Replace works on a copy, which leaves the shared case untouched. In "fk=@fk c {level}" only
    // the part with the @ turns into a path; the label before the equals sign stays.
    for (const std::string& a : Replace(Replace(c.args, "@fk", dir.File("fk")), "@dir", dir.path()))
        args.push_back(a);
    const CliRun r = RunCli(dir, args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.out != nullptr) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    if (c.err != nullptr) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Only the no_shell_unless_asked case names this file. There the text $(touch ...) must reach
    // the fake tool as its literal level argument; the script merely echoes it, and sh does not
    // expand the result of an expansion again.
    EXPECT_FALSE(std::ifstream(dir.File("pwned")).good()) << "a template word ran as shell";
    // Failed and refused runs end here, as their results are not expected to be "ok".
    if (c.status != 0 || c.out == nullptr) return;
    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    for (const Json& v : (*json)["files"][0]["runs"].items) EXPECT_EQ(v["status"].text, "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliTemplateTest,
    ::testing::Values(
        TemplateCase{
            "levels",
            {"--program", "fk=@fk c {level} {in} {out} ; @fk d {in} {out}", "--levels", "1,22"},
            0,
            "fk:22",
            nullptr},
        TemplateCase{"redirections",
                     {"--program", "cat=cat < {in} > {out} ; cat {in} > {out}"},
                     0,
                     "cat ",
                     nullptr},
        TemplateCase{
            "no_shell_unless_asked",
            {"--program", "lit=@fk c \"$(touch @dir/pwned)\" {in} {out} ; @fk d {in} {out}"},
            0,
            "lit ",
            nullptr},
        TemplateCase{
            "explicit_shell_quotes_the_paths",
            {"--program", "sh=sh -c 'cat {in} > {out}; : $(touch x)' ; sh -c 'cat < {in} > {out}'"},
            0,
            "sh ",
            nullptr},
        TemplateCase{"output_never_made",
                     {"--program", "none=true {in} {out} ; cp {in} {out}"},
                     1,
                     "FAILED (compress)",
                     nullptr},
        TemplateCase{"restore_exit_status",
                     {"--program", "bad=cp {in} {out} ; false {in} {out}"},
                     1,
                     "false exited with status 1\n",
                     nullptr},
        TemplateCase{"no_out",
                     {"--program", "x=cat {in} ; cat {in} > {out}"},
                     2,
                     nullptr,
                     "each command needs {in} and {out}"},
        TemplateCase{"no_restore",
                     {"--program", "x=cat {in} > {out}"},
                     2,
                     nullptr,
                     "expected 'COMPRESS ; RESTORE'"},
        TemplateCase{"level_without_levels",
                     {"--program", "x=@fk c {level} {in} {out} ; @fk d {in} {out}"},
                     2,
                     nullptr,
                     "give them with --levels"},
        TemplateCase{"levels_without_level",
                     {"--program", "x=cat < {in} > {out} ; cat < {in} > {out}", "--levels", "1"},
                     2,
                     nullptr,
                     "has no {level}"},
        TemplateCase{"unbalanced_quote",
                     {"--program", "x=cat '{in} > {out} ; cat {in} > {out}"},
                     2,
                     nullptr,
                     "unbalanced quote"},
        TemplateCase{"not_installed",
                     {"--program", "x=no-such-tool-here {in} {out} ; cat {in} > {out}"},
                     2,
                     nullptr,
                     "'no-such-tool-here' is not an executable file"},
        TemplateCase{"bad_tool_level", {"--tool", "gzip:0"}, 2, nullptr, "--tool gzip"}),
    [](const ::testing::TestParamInfo<TemplateCase>& param) {
        return std::string(param.param.what);
    });

}  // namespace

namespace {

// The search moves on by one character, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// --quiet prints the totals only; --md writes the tables; above 50 files the per-file charts
// are left out unless asked for, and --no-file-charts leaves them out below.
TEST(CliReports, QuietMarkdownAndPerFileCharts) {
    const TempDir dir;
    const std::string in = dir.File("many");
    mkdir(in.c_str(), 0755);
    // 51 is the first count above the limit of 50. Numbering from 100 to 150 keeps all names at
    // three digits, so name order equals number order and no name is the beginning of another.
    // Sizes run from 20 to 70 bytes.
    for (int i = 0; i < 51; ++i)
        std::ofstream(in + "/f" + std::to_string(100 + i), std::ios::binary)
            << std::string(size_t(20 + i), char('a' + i % 26));
    const std::vector<std::string> base = {in,       "--algos", "rle",      "--bwt", "no",
                                           "--runs", "1",       "--warmup", "0",     "--quiet"};
    // Copies base on each call, so the options of one run don't leak into the next.
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return RunCli(dir, args);
    };
    const CliRun quiet = run({"--html", dir.File("auto.html"), "--md", dir.File("r.md")});
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_NE(quiet.out.find("Total over 51 files"), std::string::npos) << quiet.out;
    EXPECT_EQ(quiet.out.find("f100"), std::string::npos) << "no per-file table: " << quiet.out;
    EXPECT_EQ(Count(ReadText(dir.File("auto.html")), "<svg"), 2u) << "the totals' charts only";
    const std::string md = ReadText(dir.File("r.md"));
    EXPECT_NE(md.find("## Total over 51 files where every variant verified\n\n| variant |"),
              std::string::npos)
        << md;
    // The leading line break ties the match to the start of a table row, and 51 files plus the
    // total make 52.
    EXPECT_EQ(Count(md, "\n| RLE | "), 51u + 1) << "a row per file and the total's";
    // The space after ## leaves deeper headings such as ### out of the count.
    EXPECT_EQ(Count(md, "\n## "), 51u + 1);

    ASSERT_EQ(run({"--file-charts", "--html", dir.File("all.html")}).status, 0);
    // Two charts for each of the 51 files and two for the total: 104.
    EXPECT_EQ(Count(ReadText(dir.File("all.html")), "<svg"), 2u * 52);
    ASSERT_EQ(RunCli(dir, {in + "/f100", "--algos", "rle", "--runs", "1", "--warmup", "0",
                           "--no-file-charts", "--html", dir.File("one.html")})
                  .status,
              0);
    // A single file is far below the limit, so here it is the option and not the file count that
    // leaves out the per-file charts.
    EXPECT_EQ(Count(ReadText(dir.File("one.html")), "<svg"), 2u);
}

}  // namespace
