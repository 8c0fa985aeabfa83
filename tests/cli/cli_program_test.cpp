// The built packbench-cli as a user runs it: exit statuses, programs of the user's that fail or
// restore wrong bytes, repeats, the four output files, and Ctrl+C during a slow program.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli_test_support.h"
#include "json_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// Runs the built command-line program in temporary folders and checks what a user would see: exit
// status, both output streams, the report files and the state of the folders afterwards. A table
// covers the exit statuses, with placeholders expanded to the paths of small scripts and a
// two-file input folder. The other tests each run a scenario of their own and mostly read the JSON
// report back, comparing it with the tables, the CSV, the .stat or the HTML. The interrupt test
// starts the program without waiting, so that it can send a signal halfway through.
struct ExitCase {
    const char* what;
    std::vector<std::string> args;  // @in: the two-file folder, @b: its first file,
                                    // @fail, @wrong, @copy: scripts
    int status;
    const char* out;  // a part of stdout, or null
    const char* err;  // a part of stderr, or null; "" demands it empty
};

std::vector<std::string> Expand(const std::vector<std::string>& args, const TempDir& dir,
                                const TwoFileFolder& folder) {
    // The script paths are only names here; the test must have written scripts under exactly these
    // names in dir. No placeholder may be the beginning of another, or the shorter one would also
    // match inside the longer: "@b" would spoil a new "@bad".
    const std::pair<std::string, std::string> subst[] = {
        {"@in", folder.path},          {"@b", folder.files[0]},     {"@fail", dir.File("fail")},
        {"@wrong", dir.File("wrong")}, {"@copy", dir.File("copy")}, {"@work", dir.File("work")}};
    std::vector<std::string> out;
    for (std::string a : args) {
        // Each placeholder is replaced once per argument and may stand anywhere in it: "bad=@fail"
        // keeps its "bad=", and "@in/nothing" becomes a path below the input folder that does not
        // exist.
        for (const auto& [from, to] : subst)
            if (const size_t at = a.find(from); at != std::string::npos)
                a.replace(at, from.size(), to);
        out.push_back(a);
    }
    return out;
}

// Standard error without the one line saying that no null program was found (until it is built
// with the others).
std::string WithoutNullProgramNote(const std::string& err) {
    // Rebuilt line by line, so standard error holding nothing but the note comes out as an empty
    // string and can be compared with "".
    std::string out;
    for (const std::string& line : Lines(err))
        if (line.find("no null program") == std::string::npos) out += line + "\n";
    return out;
}

class CliExitTest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CliExitTest, StatusAndMessages) {
    const ExitCase& c = GetParam();
    const TempDir dir;
    const TwoFileFolder folder(dir);
    WriteScript(dir, "fail", kFailingScript);
    WriteScript(dir, "wrong", kWrongBytesScript);
    WriteScript(dir, "copy", kCopyScript);
    // Only the cases that pass --workdir use this folder; for the others the emptiness check at
    // the end holds trivially.
    mkdir(dir.File("work").c_str(), 0755);
    const CliRun r = RunCli(dir, Expand(c.args, dir, folder));
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (c.out != nullptr) {
        EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    }
    // An empty string in the table is a demand, not a missing value: standard error must then be
    // empty apart from the note. Null leaves it unchecked.
    if (c.err != nullptr && *c.err == '\0') {
        EXPECT_EQ(WithoutNullProgramNote(r.err), "")
            << "no progress line when stderr is no terminal";
    } else if (c.err != nullptr) {
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    // Status 2 means the command was refused before any measuring, so nothing may have reached
    // standard output.
    if (c.status == 2) {
        EXPECT_EQ(r.out, "");
    }
    // Whatever happened, the private folder is gone and the inputs are as they were.
    EXPECT_EQ(ListDir(dir.File("work")), std::vector<std::string>{});
    // The complete listing is compared, so a stray archive or temporary file left beside the
    // inputs fails the test too.
    EXPECT_EQ(ListDir(folder.path), (std::vector<std::string>{"b.txt", "sub"}));
    EXPECT_EQ(ListDir(folder.path + "/sub"), std::vector<std::string>{"a.bin"});
}

// The statuses: 2 for a command line that is refused, 1 when a program failed or restored other
// bytes, 0 otherwise. "output_over_an_input" names a file that is an input only through its
// folder, so the check has to look at the files found there and not just at the arguments.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliExitTest,
    ::testing::Values(
        ExitCase{"no_arguments", {}, 2, nullptr, "packbench-cli: no file or folder"},
        ExitCase{"unknown_option", {"--frobnicate", "@in"}, 2, nullptr, "unknown option"},
        ExitCase{"missing_input", {"@in/nothing"}, 2, nullptr, "no such file or folder"},
        ExitCase{"output_over_an_input", {"@in", "--json", "@b"}, 2, nullptr, "overwrite"},
        ExitCase{"help", {"--help"}, 0, "RAM-backed", ""},
        ExitCase{"list", {"--list", "--program", "mine=@copy"}, 0, "lzaripack.exe", ""},
        ExitCase{"all_verified",
                 {"@in", "--algos", "rle,huf", "--workdir", "@work", "--program", "mine=@copy"},
                 0,
                 "Total over 2 files",
                 ""},
        ExitCase{"one_fails",
                 {"@in", "--algos", "rle", "--bwt", "no", "--workdir", "@work", "--program",
                  "bad=@fail"},
                 1,
                 "Failures:",
                 ""},
        ExitCase{"one_restores_wrong_bytes",
                 {"@b", "--algos", "rle", "--bwt", "no", "--workdir", "@work", "--program",
                  "wrong=@wrong"},
                 1,
                 "FAILED (verify)",
                 ""}),
    [](const ::testing::TestParamInfo<ExitCase>& param) { return std::string(param.param.what); });

// A failing and a wrong-bytes program beside ours: both reported with why, the rest measured.
TEST(CliProgram, FailingProgramsAreReportedAndTheOthersMeasured) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    // With --bwt no, LZW counts as one variant; the three scripts bring it to four runs per file.
    const CliRun r = RunCli(
        dir, {folder.path, "--algos", "lzw", "--bwt", "no", "--program",
              "bad=" + WriteScript(dir, "fail", kFailingScript), "--program",
              "wrong=" + WriteScript(dir, "wrong", kWrongBytesScript), "--program",
              "good=" + WriteScript(dir, "copy", kCopyScript), "--json", dir.File("r.json")});
    EXPECT_EQ(r.status, 1);
    for (const std::string& f : folder.files) {
        // The step tells the two failures apart: "bad" already fails while compressing, whereas
        // "wrong" is caught only when the restored bytes are compared.
        EXPECT_NE(r.out.find(f + ", bad, compress: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(f + ", wrong, verify: "), std::string::npos) << r.out;
    }
    EXPECT_NE(r.out.find("out of ideas"), std::string::npos) << "the program's own line";
    EXPECT_NE(r.out.find("FAILED (compress)"), std::string::npos);
    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    for (const Json& f : (*json)["files"].items) {
        // Has to hold before the loop below indexes four runs.
        ASSERT_EQ(f["runs"].items.size(), 4u);
        // The expected order is the built-in algorithm first, then the programs as they were given
        // on the command line.
        const struct {
            const char* algorithm;
            const char* status;
            const char* step;
        } want[] = {{"LZW", "ok", nullptr},
                    {"bad", "failed", "compress"},
                    {"wrong", "failed", "verify"},
                    {"good", "ok", nullptr}};
        for (size_t i = 0; i < 4; ++i) {
            const Json& v = f["runs"][i];
            EXPECT_EQ(v["algorithm"].text, want[i].algorithm);
            EXPECT_EQ(v["status"].text, want[i].status);
            // A null step marks a run that must succeed. It needs a real speed and has no failure
            // fields to look at, so the rest of the loop body is skipped.
            if (want[i].step == nullptr) {
                EXPECT_GT(v["compress_mb_s"].number, 0);
                continue;
            }
            EXPECT_EQ(v["samples"][0]["failed_step"].text, want[i].step);
            EXPECT_FALSE(v["samples"][0]["reason"].text.empty());
            EXPECT_FALSE(v.Has("compress_mb_s")) << "a failed run shows no figures";
        }
    }
    // The totals count the failures per variant.
    EXPECT_EQ((*json)["total"][1]["failed_files"].number, 2);
    // The totals follow the order of the runs, so entry 0 is LZW and entry 1 is "bad". With two
    // input files, LZW covers both and "bad" fails on both.
    EXPECT_EQ((*json)["total"][0]["files"].number, 2);
}

// --runs 3 keeps every measurement and reports the fastest.
TEST(CliProgram, RepeatsKeepEverySampleAndReportTheMinimum) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    // --bwt is left out and defaults to both, so two algorithms give the four variants expected
    // below.
    const CliRun r = RunCli(dir, {folder.files[1], "--algos", "lzss,ariad", "--runs", "3", "--json",
                                  dir.File("r.json"), "--csv", dir.File("r.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("3 runs: fastest, median, MAD"), std::string::npos) << r.out;
    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    const Json& runs = (*json)["files"][0]["runs"];
    ASSERT_EQ(runs.items.size(), 4u);
    for (const Json& v : runs.items) {
        // One warm-up is on by default, yet exactly three samples are expected: a warm-up must not
        // show up among them.
        ASSERT_EQ(v["samples"].items.size(), 3u);
        // The times start above any real measurement and the peak starts at zero, so the first
        // sample replaces all three.
        double enc = 1e9, dec = 1e9, enc_peak = 0;
        for (const Json& s : v["samples"].items) {
            EXPECT_TRUE(s["verified"].boolean);
            // Repeats of one variant must give archives of equal size; only times and memory may
            // vary.
            EXPECT_EQ(s["archive_bytes"].number, v["archive_bytes"].number);
            enc = std::min(enc, s["compress_seconds"].number);
            dec = std::min(dec, s["restore_seconds"].number);
            enc_peak = std::max(enc_peak, s["compress_peak_kib"].number);
        }
        EXPECT_EQ(v["compress_seconds"].number, enc);
        EXPECT_EQ(v["restore_seconds"].number, dec);
        // Times are reported as the minimum over the samples, but peak memory as the maximum.
        EXPECT_EQ(v["compress_peak_kib"].number, enc_peak);
    }
    // One header line and a row for each sample: 1 + 4 * 3 = 13 lines.
    EXPECT_EQ(Lines(ReadText(dir.File("r.csv"))).size(), 1u + 4 * 3);
}

// Every output file is written; the report is one page with its charts and nothing to run.
TEST(CliProgram, WritesAllFourFiles) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    const CliRun r = RunCli(
        dir, {folder.path, "--algos", "rle,lz78", "--stat", dir.File("r.stat"), "--csv",
              dir.File("r.csv"), "--json", dir.File("r.json"), "--html", dir.File("r.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Eight lines a row: two files, four variants, a compression and a restore each.
    EXPECT_EQ(Lines(ReadText(dir.File("r.stat"))).size(), 8u * 2 * 4 * 2);
    const std::string html = ReadText(dir.File("r.html"));
    size_t charts = 0;
    // Continuing at + 1 moves past the match just counted; searching from the same position would
    // find it again forever.
    for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1))
        ++charts;
    // Two files and the total make three groups of two charts, six in all.
    EXPECT_EQ(charts, 2u * 3) << "two per file and two for the total";
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // Together with the <link check, this keeps the page in one piece: it pulls in no image,
    // script or style sheet from another file and can be moved alone.
    EXPECT_EQ(html.find("src="), std::string::npos);
    EXPECT_EQ(html.find("<link"), std::string::npos);
    EXPECT_NE(html.find("class=\"front\""), std::string::npos) << "the Pareto front";
}

// An empty file has no ratio and no bits per byte: "-" in the tables, an empty field in the CSV
// (its one convention for a missing number), null in the JSON, no point in its charts; a 22-byte
// archive of nothing never reads as 0 %.
TEST(CliProgram, AnEmptyFileHasNoRatioInAnyOutput) {
    const TempDir dir;
    const std::string empty = dir.File("empty");
    std::ofstream(empty, std::ios::binary).flush();
    const CliRun r = RunCli(
        dir, {empty, "--algos", "rle", "--bwt", "no", "--runs", "1", "--csv", dir.File("r.csv"),
              "--json", dir.File("r.json"), "--html", dir.File("r.html")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = Lines(r.out);
    // The space after RLE is part of the prefix, so a longer name that merely begins with RLE does
    // not match.
    const auto row = std::find_if(out.begin(), out.end(),
                                  [](const std::string& l) { return l.rfind("RLE ", 0) == 0; });
    ASSERT_NE(row, out.end()) << r.out;
    // Splitting at white space works because the first four cells of this row hold no spaces
    // themselves.
    std::istringstream cells(*row);
    std::string name, archive, ratio, bpb;
    cells >> name >> archive >> ratio >> bpb;
    EXPECT_EQ(ratio, "-") << *row;
    EXPECT_EQ(bpb, "-") << *row;

    const std::vector<std::string> csv = Lines(ReadText(dir.File("r.csv")));
    // One variant with one run: the header and a single row.
    ASSERT_EQ(csv.size(), 2u);
    const std::vector<std::string> head = CsvFields(csv[0]), fields = CsvFields(csv[1]);
    for (const char* column : {"ratio_percent", "bits_per_byte"}) {
        // Columns are found by their header, so they may be reordered freely. A missing header
        // gives head.size(), which the ASSERT stops as long as the row has no more fields than the
        // header.
        const size_t at = std::find(head.begin(), head.end(), column) - head.begin();
        ASSERT_LT(at, fields.size()) << column;
        EXPECT_EQ(fields[at], "") << column;
    }

    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    const Json& run = (*json)["files"][0]["runs"][0];
    EXPECT_EQ(run["archive_bytes"].number, 22);
    // The type is checked, not the number, because a null and a real 0 must stay distinguishable
    // for whoever reads the report.
    EXPECT_EQ(run["ratio_percent"].type, Json::Type::kNull);
    EXPECT_EQ(run["bits_per_byte"].type, Json::Type::kNull);

    const std::string html = ReadText(dir.File("r.html"));
    // Checked from both sides: the zeros must be absent, and the dashes must stand right next to
    // the 22 archive bytes.
    EXPECT_EQ(html.find("<td>0.00</td><td>0.000</td>"), std::string::npos);
    EXPECT_NE(html.find("<td>22</td><td>-</td><td>-</td>"), std::string::npos);
}

// Ctrl+C while a program runs: it is stopped, its files removed, the finished runs written,
// exit 130.
TEST(CliProgram, InterruptStopsTheProgramAndKeepsFinishedRuns) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    mkdir(dir.File("work").c_str(), 0755);
    const std::string marker = dir.File("started"), pid_file = dir.File("pid");
    // When compressing, the script leaves a partial file, then its pid, and creates the marker
    // last, so the pid file is complete once the marker is seen. exec makes sleep take over the
    // shell's process, which keeps the recorded pid valid for the program that has to be stopped.
    const std::string slow =
        WriteScript(dir, "slow",
                    "if [ \"$1\" = e ]; then echo partial > \"$3.tmp\"; echo $$ > '" + pid_file +
                        "'; touch '" + marker + "'; exec sleep 30; fi\ncp -- \"$2\" \"$3\"");
    const pid_t pid = StartCli(dir, {folder.path, "--algos", "rle", "--bwt", "no", "--program",
                                     "slow=" + slow, "--workdir", dir.File("work"), "--json",
                                     dir.File("r.json"), "--stat", dir.File("r.stat")});
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!PathExists(marker) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(PathExists(marker));
    // Gives the shell a moment to get from touching the marker to the sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto sent = Clock::now();
    // The signal goes to the bench alone, whereas a terminal's Ctrl+C reaches the whole foreground
    // group. The script therefore stops only if the bench sees to it.
    kill(pid, SIGINT);
    const CliRun r = WaitCli(dir, pid);
    // Far below the 30 seconds of the sleep, so the program must have been stopped and not waited
    // for.
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(5));
    ExpectACleanStop(r, dir, pid_file);

    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    EXPECT_TRUE((*json)["cancelled"].boolean);
    // The folder holds two files, but the interrupt comes during the first, so the second must not
    // be listed.
    ASSERT_EQ((*json)["files"].items.size(), 1u);
    const Json& runs = (*json)["files"][0]["runs"];
    ASSERT_EQ(runs.items.size(), 1u) << "only the finished run";
    EXPECT_EQ(runs[0]["algorithm"].text, "RLE");
    EXPECT_EQ(runs[0]["status"].text, "ok");
    // Eight lines each for one compression and one restore, 16 in all. The three default repeats
    // add no rows of their own to the .stat.
    EXPECT_EQ(Lines(ReadText(dir.File("r.stat"))).size(), 8u * 2) << "RLE's two rows";
}

}  // namespace
