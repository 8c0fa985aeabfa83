// Runs read back, compared and merged: the JSON round trip, the spread rule of compare, the
// shard split, merge's refusals, four shards through GNU parallel against one whole run, and
// labels of a crowded chart that never overprint.
#include <gtest/gtest.h>

#include <map>

#include "algos.h"
#include "bench_output.h"
#include "bench_read.h"
#include "cli_test_support.h"
#include "json_reader.h"

namespace {

using namespace pb;

// Results are checked along two paths. The compare and chart tests build runs in memory with
// made-up times, through Sample and RunOf, and search the text, Markdown or HTML that comes back,
// while the merge tests start the program itself in a temporary folder and follow its exit status,
// messages and output files. Tests that use the reports, the JSON reader or the charts in this
// process call CreateAlgos first; those that only start the program do not. Archive sizes are what
// a sharded and a whole run are compared by, because they repeat exactly where times do not.
BenchSample Sample(int64_t archive, double seconds) {
    BenchSample s;
    s.encoded = s.verified = true;
    s.archive_bytes = archive;
    s.encode_seconds = s.decode_seconds = seconds;
    s.peak_method = "launcher";
    return s;
}

// A run of one variant "T" (a template program) on one file, with these compression times.
StoredRun RunOf(const std::string& source, int64_t archive, std::vector<double> times,
                const std::string& host = "a") {
    // The number of times sets the run count in both the report and the options, so one time makes
    // a run without a spread. The same variant stands in the plan and in the file's result, and a
    // second run built here matches it by file path and label.
    StoredRun r;
    r.source = source;
    r.report.machine.host = host;
    r.report.runs = r.options.runs = int(times.size());
    BenchVariant v{-1, 0, false, "T:1", "T:1", "1", "T"};
    r.report.plan = {v};
    FileResult f;
    f.path = "in/f";
    f.input_bytes = 1000;
    VariantResult vr;
    vr.variant = v;
    for (const double t : times) vr.samples.push_back(Sample(archive, t));
    f.variants = {vr};
    r.report.files = {f};
    return r;
}

// The trailing space in the prefix ends the label, so a longer label such as T:10 would not match.
// The first match wins, and an empty string comes back if there is none.
std::string TotalLine(const std::string& text) {
    for (const std::string& line : Lines(text))
        if (line.starts_with("T:1 ")) return line;
    return {};
}

// Each case compares two runs that differ only in their times or archive size, then looks for the
// expected piece in the total's line. The whole text is printed on failure, since an empty total
// alone would explain little.
TEST(CliCompare, ADifferenceIsRealOnlyBeyondBothSpreads) {
    CreateAlgos();
    struct Case {
        const char* what;
        std::vector<double> old_times, new_times;
        int64_t new_archive;
        const char* expect;  // in the total's line
    };
    // The expected ratio is the old time over the new, and its margin is that ratio times the sum
    // of both relative spreads. In the first case 0.010 / 0.005 is 2.000, the spreads are 1 % and
    // 2 %, and 2.000 x 0.03 gives 0.060. In within_spread 0.0100 / 0.0105 is 0.952 with a margin
    // of 0.372, so its distance of 0.048 from 1 proves nothing.
    const Case cases[] = {
        {"twice_as_fast",
         {0.010, 0.0101, 0.0099},
         {0.005, 0.0051, 0.0049},
         500,
         "2.000 ±0.060 faster"},
        {"slower", {0.005, 0.0051, 0.0049}, {0.010, 0.0101, 0.0099}, 500, "0.500 ±0.015 slower"},
        {"within_spread", {0.010, 0.012, 0.008}, {0.0105, 0.0125, 0.0085}, 500, "0.952 ±0.372"},
        {"one_run_has_no_spread", {0.010}, {0.005}, 500, "2.000 (1 run)"},
        {"smaller_archive", {0.010, 0.010, 0.010}, {0.010, 0.010, 0.010}, 499, "-1      0.9980"},
    };
    for (const Case& c : cases) {
        const StoredRun old_run = RunOf("old.json", 500, c.old_times);
        const StoredRun new_run = RunOf("new.json", c.new_archive, c.new_times);
        const std::string text = CompareText(old_run, new_run);
        const std::string total = TotalLine(text);
        EXPECT_NE(total.find(c.expect), std::string::npos) << c.what << "\n" << text;
        // The ratio is found even if a verdict follows it, so the absence of both words needs its
        // own check. It means something only because the search above has shown that the line
        // exists.
        if (std::string(c.what) == "within_spread") {
            EXPECT_EQ(total.find("faster"), std::string::npos) << total;
            EXPECT_EQ(total.find("slower"), std::string::npos) << total;
        }
        EXPECT_NE(text.find("Both on a ("), std::string::npos) << text;
        const std::string md = CompareMarkdown(old_run, new_run);
        EXPECT_NE(md.find("| T:1 | 500 | " + std::to_string(c.new_archive) + " |"),
                  std::string::npos)
            << md;
    }
    // The times and sizes are equal here, so the host name is the only thing that can change the
    // machine line.
    const std::string other =
        CompareText(RunOf("old.json", 500, {0.01}), RunOf("new.json", 500, {0.01}, "b"));
    EXPECT_NE(other.find("Different machines: old on a ("), std::string::npos) << other;
    EXPECT_NE(other.find("new on b ("), std::string::npos) << other;
}

TEST(CliCompare, AFileOrVariantInOneRunOnlyIsListed) {
    CreateAlgos();
    // Both runs hold the same variant, so once the path is changed below they have no file in
    // common and each side must list its own.
    StoredRun a = RunOf("old.json", 500, {0.01});
    StoredRun b = RunOf("new.json", 500, {0.01});
    b.report.files[0].path = "in/g";
    const std::string text = CompareText(a, b);
    EXPECT_NE(text.find("only in old: in/f"), std::string::npos) << text;
    EXPECT_NE(text.find("only in new: in/g"), std::string::npos) << text;
}

// Each part is worked out on its own, as separate processes would do it, so the parts fit together
// only if the same list and sizes give the same split on each call.
TEST(CliShard, PartsAreDisjointCompleteBalancedAndTheSameEveryTime) {
    const std::vector<std::string> files = {"a", "b", "c", "d", "e", "f", "g"};
    const std::vector<int64_t> bytes = {100, 700, 300, 300, 50, 0, 400};
    std::vector<int> owner(files.size(), 0);
    std::vector<int64_t> load(3, 0);
    for (int k = 1; k <= 3; ++k) {
        const std::vector<size_t> part = ShardOf(files, bytes, k, 3);
        EXPECT_TRUE(std::is_sorted(part.begin(), part.end())) << "in list order";
        EXPECT_EQ(part, ShardOf(files, bytes, k, 3));
        for (const size_t i : part) {
            // Counting owners catches both faults at once: a file left out stays at 0 and one
            // given twice reaches 2.
            ++owner[i];
            load[size_t(k - 1)] += bytes[i];
        }
    }
    EXPECT_EQ(owner, std::vector<int>(files.size(), 1)) << "every file in exactly one part";
    // 700 goes to part 1, 400 to part 2 and the first 300 to part 3. The second 300 also goes to
    // part 3, which is lighter at 300 than part 2 at 400. Then 100, 50 and 0 go to part 2, which
    // ends at 550.
    EXPECT_EQ(load, (std::vector<int64_t>{700, 550, 600})) << "largest first, each to the lightest";
    EXPECT_EQ(ShardOf(files, bytes, 1, 1).size(), files.size());
    EXPECT_EQ(ShardOf(files, bytes, 9, 10).size(), 0u) << "more parts than files";
}

// A run's JSON read back gives the same JSON, so merge loses nothing.
TEST(CliMerge, TheJsonReadsBackToItself) {
    CreateAlgos();
    const TempDir dir;
    const TwoFileFolder folder(dir);
    WriteScript(dir, "copy", kCopyScript);
    // The second program's command holds spaces, angle brackets, braces and a semicolon, which
    // must come through the JSON unchanged.
    const CliRun r =
        RunCli(dir, {folder.path, "--algos", "rle,huf", "--runs", "2", "--warmup", "0", "--program",
                     "mine=" + dir.File("copy"), "--program",
                     "cat=cat < {in} > {out} ; cat < {in} > {out}", "--json", dir.File("a.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = ReadText(dir.File("a.json"));
    StoredRun run;
    std::string error;
    ASSERT_TRUE(ReadBenchJson(text, run, error)) << error;
    // The texts are compared whole, so a field that is written but not read back, or a number that
    // loses digits on the way, fails here.
    EXPECT_EQ(BenchJson(run.report, run.options), text);
    // The first text is valid JSON but lacks the rest of a run; the second is cut off inside an
    // array. Both must be refused.
    EXPECT_FALSE(ReadBenchJson("{\"machine\": {}}", run, error));
    EXPECT_FALSE(ReadBenchJson("[1, 2", run, error));
}

TEST(CliMerge, RefusesMixedSetupsAndNamesOtherMachines) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    const std::vector<std::string> common = {folder.path, "--algos", "rle",      "--bwt", "no",
                                             "--runs",    "1",       "--warmup", "0"};
    // The common options are copied for each call and the extra ones put after them, so the run
    // for q2.json gives --bwt a second time with another value.
    const auto run = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = common;
        args.insert(args.end(), extra.begin(), extra.end());
        return RunCli(dir, args);
    };
    ASSERT_EQ(run({"--shard", "1/2", "--json", dir.File("p1.json")}).status, 0);
    ASSERT_EQ(run({"--shard", "2/2", "--json", dir.File("p2.json")}).status, 0);
    ASSERT_EQ(run({"--shard", "2/2", "--bwt", "yes", "--json", dir.File("q2.json")}).status, 0);

    // q2.json is the other half of the files, so nothing overlaps and only the differing options
    // can be the reason for the refusal.
    const CliRun mixed = RunCli(dir, {"merge", dir.File("p1.json"), dir.File("q2.json")});
    EXPECT_EQ(mixed.status, 2);
    EXPECT_NE(mixed.err.find("q2.json ran with other options than"), std::string::npos)
        << mixed.err;
    // The same part given twice agrees in its options, which leaves the repeated files as the
    // reason.
    const CliRun twice = RunCli(dir, {"merge", dir.File("p1.json"), dir.File("p1.json")});
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("is in two of the parts"), std::string::npos) << twice.err;
    const CliRun junk = RunCli(dir, {"merge", dir.File("cli.err")});
    EXPECT_EQ(junk.status, 2);

    // The second part from another host: merged, and both machines are named.
    std::string other = ReadText(dir.File("p2.json"));
    const size_t at = other.find("\"host\": \"");
    ASSERT_NE(at, std::string::npos);
    // The searched text is 9 characters long, so the insertion lands just inside the opening quote
    // of the host's value and the JSON stays valid.
    other.insert(at + 9, "elsewhere-");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // merge reads it.
    std::ofstream(dir.File("o2.json"), std::ios::binary) << other;
    const CliRun named =
        RunCli(dir, {"merge", dir.File("p1.json"), dir.File("o2.json"), "--md", dir.File("m.md")});
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_NE(named.err.find("2 different machines"), std::string::npos) << named.err;
    EXPECT_NE(named.err.find("elsewhere-"), std::string::npos) << named.err;
    EXPECT_NE(ReadText(dir.File("m.md")).find("different machines"), std::string::npos);
    EXPECT_NE(named.out.find("Total over 2 files"), std::string::npos) << named.out;
}

// The archive sizes of a JSON run per file and variant, and per variant in the total.
std::map<std::string, double> Sizes(const std::string& path) {
    std::map<std::string, double> out;
    const std::optional<Json> json = JsonReader::Parse(ReadText(path));
    // An unreadable file gives an empty map. Two of those would compare equal, so a caller must
    // also check the size of one.
    if (!json) return out;
    for (const Json& f : (*json)["files"].items)
        for (const Json& r : f["runs"].items)
            out[f["path"].text + " " + r["label"].text] = r["archive_bytes"].number;
    for (const Json& t : (*json)["total"].items)
        out["total " + t["label"].text] = t["archive_bytes"].number;
    return out;
}

int RunShell(const std::string& command) {
    // The value from system is a wait status, not an exit code. A shell that did not exit normally
    // gives -1, which no check for 0 accepts.
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& s) {
    std::string out = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string opened again: it's becomes 'it'\''s'.
    for (const char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

TEST(CliMerge, FourShardsThroughGnuParallelGiveTheWholeRunsSizes) {
    if (RunShell("command -v parallel >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel): the sharded "
                        "run is not tried";
    const TempDir dir;
    const std::string in = dir.File("in");
    mkdir(in.c_str(), 0755);
    for (int i = 0; i < 9; ++i) {
        std::string text;
        // The files grow from 40 to 3240 bytes, so the split has unequal sizes to balance. The
        // step i + 3 runs from 3 to 11 and shares no factor with 17, so each file goes through the
        // letters a to q in its own order.
        for (int j = 0; j < 40 * (i + 1) * (i + 1); ++j) text += char('a' + (j * (i + 3)) % 17);
        std::ofstream(in + "/f" + std::to_string(i), std::ios::binary) << text;
    }
    const std::vector<std::string> options = {"--algos", "rle,lzw",  "--bwt", "both",   "--runs",
                                              "1",       "--warmup", "0",     "--quiet"};
    std::string line;
    for (const std::string& o : options) line += " " + o;
    ASSERT_EQ(RunShell(Quoted(PB_CLI_PROGRAM) + line + " " + Quoted(in) + " --json " +
                       Quoted(dir.File("whole.json")) + " >/dev/null 2>&1"),
              0);
    // GNU parallel puts 1 to 4 in place of each {}, in the shard number and in the file name
    // alike, so no two jobs write the same part.
    ASSERT_EQ(RunShell("parallel --will-cite -j4 " + Quoted(PB_CLI_PROGRAM) + line + " " +
                       Quoted(in) + " --shard {}/4 --json " + Quoted(dir.path() + "/part{}.json") +
                       " ::: 1 2 3 4 >/dev/null 2>&1"),
              0);
    const CliRun merged =
        RunCli(dir, {"merge", dir.File("part1.json"), dir.File("part2.json"),
                     dir.File("part3.json"), dir.File("part4.json"), "--json", dir.File("m.json"),
                     "--csv", dir.File("m.csv"), "--stat", dir.File("m.stat"), "--html",
                     dir.File("m.html"), "--md", dir.File("m.md")});
    ASSERT_EQ(merged.status, 0) << merged.err;
    const std::map<std::string, double> whole = Sizes(dir.File("whole.json"));
    // Two algorithms, each with and without BWT, make 4 variants: 36 sizes for the 9 files and 4
    // totals. This also rules out an empty map before the comparison below.
    EXPECT_EQ(whole.size(), 9u * 4 + 4);
    EXPECT_EQ(Sizes(dir.File("m.json")), whole);
    for (int k = 1; k <= 4; ++k)
        EXPECT_LT(Sizes(dir.path() + "/part" + std::to_string(k) + ".json").size(), whole.size());
    // One heading line and one line for each file and variant, 37 in all.
    EXPECT_EQ(Lines(ReadText(dir.File("m.csv"))).size(), 1u + 9 * 4);
    EXPECT_EQ(Lines(ReadText(dir.File("m.stat"))).size(), 8u * 9 * 4 * 2);
}

// Points crowded into one spot: every label that is drawn has room of its own, and the others
// are listed under the chart.
TEST(CliCharts, CrowdedLabelsNeverOverprint) {
    CreateAlgos();
    BenchReport report;
    report.runs = 1;
    FileResult f;
    f.path = "f";
    f.input_bytes = 1000000;
    for (int i = 0; i < 30; ++i) {
        const std::string name = "prog" + std::to_string(i);
        BenchVariant v{-1, i, false, name, name, "", name};
        report.plan.push_back(v);
        VariantResult r;
        r.variant = v;
        // The points lie close together: sizes run from 500000 to 511600 bytes and times from 10
        // to 18.7 ms.
        r.samples = {Sample(500000 + i * 400, 0.010 * (1 + 0.03 * i))};
        f.variants.push_back(r);
    }
    report.files = {f};
    const std::string html = BenchHtml(report, 0);
    struct Box {
        double x0, y0, x1, y1;
    };
    size_t drawn = 0;
    for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
        const std::string chart = html.substr(at, html.find("</svg>", at) - at);
        std::vector<Box> boxes;
        // <text x="X" y="Y" class="lr">progN</text>: a point's label (the legend has none).
        const std::string tail = "\" class=\"lr\">prog";
        for (size_t end = chart.find(tail); end != std::string::npos;
             end = chart.find(tail, end + 1)) {
            // The search starts from the end of the opening tag, so it goes back to the nearest
            // text element for x and then forward for y. The number parser stops at the closing
            // quote.
            const size_t x_at = chart.rfind("<text x=\"", end) + 9;
            const size_t y_at = chart.find("y=\"", x_at) + 3;
            const size_t name_at = end + tail.size() - 4;
            const size_t name_end = chart.find('<', name_at);
            const double x = std::stod(chart.substr(x_at)), y = std::stod(chart.substr(y_at));
            // The y of an SVG text is its baseline, so the box reaches up from it, and its width
            // is reckoned at 5.6 per character. A label prog12 at x 100 and y 50 covers 100 to
            // 133.6 across and 41 to 50 down.
            boxes.push_back({x, y - 9, x + 5.6 * double(name_end - name_at), y});
        }
        drawn += boxes.size();
        // With fewer than two labels the loops below would have no pair to compare.
        EXPECT_GE(boxes.size(), 2u);
        for (size_t i = 0; i < boxes.size(); ++i)
            for (size_t j = i + 1; j < boxes.size(); ++j) {
                const Box &a = boxes[i], &b = boxes[j];
                // Two boxes overlap only if they do so both across and down. The strict
                // comparisons let boxes touch at an edge.
                EXPECT_FALSE(a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1)
                    << "labels " << i << " and " << j << " overprint";
            }
    }
    EXPECT_LT(drawn, 2u * 30) << "not every one of 30 labels fits in one spot";
    EXPECT_NE(html.find("<figcaption>Not labelled for lack of room: "), std::string::npos);
}

}  // namespace
