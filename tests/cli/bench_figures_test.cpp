// The figures packbench-cli derives from its runs, on made-up results: spread of the repeats,
// failure lines, SHA-256, the totals over complete files only, the start-up floor's marks, and
// what may go into the .stat.
#include <gtest/gtest.h>

#include <algorithm>

#include "algos.h"
#include "bench_output.h"
#include "bench_run.h"
#include "cli_test_support.h"
#include "json_reader.h"
#include "process_runner.h"
#include "sha256.h"
#include "stat_files.h"

using namespace pb;

namespace {

TEST(CliFigures, Sha256KnownVectors) {
    const struct {
        std::string in;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // 55, 56 and 64 bytes, the padding's edges (digests from sha256sum).
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
    };
    for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.in), c.digest) << c.in.size();
    // Fed in pieces of any size, the same digest.
    const std::string text(1000, 'q');
    Sha256 pieces;
    for (size_t at = 0; at < text.size(); at += 7)
        pieces.Update(text.data() + at, std::min<size_t>(7, text.size() - at));
    EXPECT_EQ(pieces.HexDigest(), Sha256Hex(text));
    const TempDir dir;
    WriteFileBytes(dir.File("f"), {'a', 'b', 'c'});
    EXPECT_EQ(FileSha256(dir.File("f")), cases[1].digest);
    EXPECT_EQ(FileSha256(dir.File("missing")), "");
}

TEST(CliFigures, SpreadIsMinimumMedianAndMedianAbsoluteDeviation) {
    const struct {
        std::vector<double> values;
        Spread want;
    } cases[] = {
        {{}, {0, 0, 0, 0}},
        {{5}, {1, 5, 5, 0}},
        {{3, 1, 2}, {3, 1, 2, 1}},
        {{1, 2, 3, 100}, {4, 1, 2.5, 1}},  // one outlier moves neither median nor MAD much
        {{2, 2, 2, 9}, {4, 2, 2, 0}},
    };
    for (const auto& c : cases) {
        const Spread s = SpreadOf(c.values);
        EXPECT_EQ(s.n, c.want.n);
        EXPECT_DOUBLE_EQ(s.min, c.want.min);
        EXPECT_DOUBLE_EQ(s.median, c.want.median);
        EXPECT_DOUBLE_EQ(s.mad, c.want.mad);
    }
}

TEST(CliFigures, FailureLinesSayWhatTheExitStatusMeans) {
    const auto exited = [](int code, const char* line) {
        ProcessResult r;
        r.started = r.exited = true;
        r.exit_code = code;
        r.stderr_line = line;
        return r;
    };
    ProcessResult killed;
    killed.started = killed.signalled = true;
    killed.signal = 9;
    ProcessResult timed = killed;
    timed.timed_out = true;
    ProcessResult unstarted;
    unstarted.spawn_error = ENOENT;
    const struct {
        ProcessResult r;
        bool output;
        const char* want;
    } cases[] = {
        {exited(0, ""), true, ""},
        {exited(0, "fine"), false, "x.exe exited with status 0 but left no output file: fine"},
        {exited(1, "boom"), true, "x.exe exited with status 1 (failed): boom"},
        {exited(2, ""), true, "x.exe exited with status 2 (usage error)"},
        {exited(3, "bad magic"), true,
         "x.exe exited with status 3 (damaged or foreign archive): bad magic"},
        {exited(4, ""), true, "x.exe exited with status 4 (input changed while it was read)"},
        {exited(5, ""), true, "x.exe exited with status 5 (cannot write the output)"},
        {exited(6, ""), true, "x.exe exited with status 6 (input or output is not a regular file)"},
        {exited(7, ""), true, "x.exe exited with status 7 (out of memory)"},
        {exited(42, "two\nlines"), true, "x.exe exited with status 42: two\\nlines"},
        {killed, true, "x.exe was killed by signal 9 (Killed)"},
        {timed, true, "x.exe timed out after 1.5 s and was stopped"},
        {unstarted, false, "x.exe could not be started: No such file or directory"},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgramFailureText(c.r, "x.exe", c.output, 1.5), c.want);
}

// Made-up results: a sample that verified in a given time, and one that failed.
BenchSample Verified(double seconds, int64_t archive = 50) {
    BenchSample s;
    s.encoded = s.verified = true;
    s.archive_bytes = archive;
    s.encode_seconds = s.decode_seconds = seconds;
    s.encode_user_seconds = s.decode_user_seconds = seconds / 2;
    s.peak_method = "rusage";
    return s;
}
BenchSample FailedAt(const char* step) {
    BenchSample s;
    s.encoded = std::string(step) != "compress";
    s.archive_bytes = 1;  // a "best ratio" that must show nowhere
    s.encode_seconds = 0.0001;
    s.failed_step = step;
    s.reason = std::string("the ") + step + " went wrong";
    return s;
}

BenchVariant Variant(const std::string& name, int entry) {
    return {entry, -1, false, name, name, "", name};
}

VariantResult Result(const BenchVariant& v, std::vector<BenchSample> samples) {
    VariantResult r;
    r.variant = v;
    r.samples = std::move(samples);
    return r;
}

FileResult File(const std::string& path, std::vector<VariantResult> variants) {
    FileResult f;
    f.path = path;
    f.input_bytes = 100;
    f.h0 = 4;
    f.variants = std::move(variants);
    return f;
}

// Three files; B fails to verify on the second file and is stopped on the third, which
// also lacks C (a Ctrl+C): the totals cover only the first file, B stands apart.
TEST(CliFigures, TotalsCoverOnlyFilesWhereEveryVariantVerified) {
    CreateAlgos();
    const BenchVariant a = Variant("A", 0), b = Variant("B", 1), c = Variant("C", 2);
    BenchReport report;
    report.runs = 2;
    report.plan = {a, b, c};
    report.files = {
        File("/d/one",
             {Result(a, {Verified(0.1), Verified(0.2)}), Result(b, {Verified(0.3), Verified(0.3)}),
              Result(c, {Verified(0.5), Verified(0.4)})}),
        File("/d/two", {Result(a, {Verified(0.1), Verified(0.1)}),
                        Result(b, {Verified(0.3), FailedAt("verify")}),
                        Result(c, {Verified(0.5), Verified(0.5)})}),
        File("/d/three", {Result(a, {Verified(0.1), Verified(0.1)}), Result(b, {Verified(0.3)})}),
    };
    report.files.push_back(File("/d/unreadable", {}));
    report.files.back().error = "skipped: Permission denied";
    const BenchTotals t = TotalsOf(report);
    EXPECT_EQ(t.measured_files, 3);
    EXPECT_EQ(t.files, 1);
    ASSERT_EQ(t.common.size(), 3u);
    for (const VariantTotal& v : t.common) {
        EXPECT_EQ(v.files, 1) << v.variant.label;
        EXPECT_EQ(v.input_bytes, 100);
    }
    EXPECT_DOUBLE_EQ(t.common[0].encode_seconds, 0.1);
    EXPECT_DOUBLE_EQ(t.common[2].encode_seconds, 0.4);
    EXPECT_EQ(t.common[1].verified_files, 1);
    EXPECT_EQ(t.common[1].failed_files, 1);
    EXPECT_EQ(t.common[1].stopped_files, 1);
    // A and B apart? A verified everywhere; B failed once and was stopped once; C never ran on
    // the third file.
    ASSERT_EQ(t.apart.size(), 2u);
    EXPECT_EQ(t.apart[0].variant.label, "B");
    EXPECT_EQ(t.apart[0].files, 1);
    EXPECT_EQ(t.apart[1].variant.label, "C");
    EXPECT_EQ(t.apart[1].files, 2) << "its own sums over the files where it verified";

    const std::string text = TotalTableText(report);
    EXPECT_NE(text.find("Total over 1 file where every variant verified (of 3 measured)"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("B †"), std::string::npos) << text;
    EXPECT_NE(text.find("1 (1 failed, 1 stopped)"), std::string::npos) << text;
    const std::optional<Json> json = JsonReader::Parse(BenchJson(report, CliOptions{}));
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["total_files"].number, 1);
    EXPECT_EQ((*json)["total"][1]["failed_files"].number, 1);
    EXPECT_TRUE((*json)["total"][1]["apart"].boolean);
    EXPECT_FALSE((*json)["total"][0]["apart"].boolean);
    EXPECT_EQ((*json)["apart"].items.size(), 2u);
    // The chart marks the variants apart.
    const std::string html = BenchHtml(report);
    EXPECT_NE(html.find("class=\"apart\""), std::string::npos);
    EXPECT_NE(html.find(">B †</text>"), std::string::npos);

    // A variant that verified nowhere does not empty the totals of the others.
    BenchReport broken = report;
    broken.files.resize(2);
    broken.files[0].variants[1] = Result(b, {FailedAt("compress")});
    broken.files[1].variants[1] = Result(b, {FailedAt("restore")});
    const BenchTotals u = TotalsOf(broken);
    EXPECT_EQ(u.files, 2);
    EXPECT_EQ(u.common[0].files, 2);
    EXPECT_EQ(u.common[1].files, 0);
    EXPECT_EQ(u.common[1].failed_files, 2);
}

// A compression whose restore did not verify is no measurement: no .stat row, no chart point,
// no figure in the tables or the CSV, and it is listed under Failures.
TEST(CliFigures, AnUnverifiedCompressionIsNoMeasurement) {
    CreateAlgos();
    const BenchVariant a = Variant("A", 0), b = Variant("B", 1);
    BenchReport report;
    report.runs = 1;
    report.plan = {a, b};
    report.files = {
        File("/d/f", {Result(a, {Verified(0.1, 60)}), Result(b, {FailedAt("verify")})})};
    const std::vector<StatRow> rows = BenchStatRows(report);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].algorithm, "A");
    EXPECT_EQ(rows[1].algorithm, "A");
    const BenchTotals t = TotalsOf(report);
    EXPECT_EQ(t.common[1].files, 0);
    EXPECT_EQ(t.common[1].archive_bytes, 0);
    EXPECT_NE(FailureListText(report).find("/d/f, B, verify: the verify went wrong"),
              std::string::npos);
    report.files.push_back(File("/d/gone", {}));
    report.files.back().input_bytes = -1;
    report.files.back().error = "skipped: Permission denied";
    const std::vector<std::string> csv = Lines(BenchCsv(report));
    ASSERT_EQ(csv.size(), 4u);
    for (const std::string& line : csv)
        EXPECT_EQ(CsvFields(line).size(), CsvFields(csv[0]).size()) << line;
    const std::vector<std::string> head = CsvFields(csv[0]), row = CsvFields(csv[2]);
    for (const char* column : {"archive_bytes", "ratio_percent", "compress_seconds"}) {
        const size_t at = std::find(head.begin(), head.end(), column) - head.begin();
        EXPECT_EQ(row.at(at), "") << column;
    }
    const std::string html = BenchHtml(report);
    EXPECT_EQ(html.find(">B</text>"), std::string::npos) << "no point for B";
    EXPECT_NE(html.find("FAILED (verify)"), std::string::npos);
}

// Figures within 2 x of the null program's time (twice that for a BWT variant, which starts two
// programs a step) carry a mark in the table, a flag in the JSON, and a square off the front in
// the chart.
TEST(CliFigures, FiguresNearTheStartUpFloorAreMarked) {
    CreateAlgos();
    EXPECT_TRUE(NearFloor(0.0015, 0.001, 1));
    EXPECT_FALSE(NearFloor(0.0021, 0.001, 1));
    EXPECT_TRUE(NearFloor(0.0039, 0.001, 2));
    EXPECT_FALSE(NearFloor(0.0015, 0, 1)) << "no floor, no mark";

    const BenchVariant fast = Variant("Fast", 0), slow = Variant("Slow", 1);
    BenchReport report;
    report.runs = 1;
    report.plan = {fast, slow};
    // Fast is fastest and smallest, so without the rule it alone would be the front.
    report.files = {
        File("/d/f", {Result(fast, {Verified(0.0012, 40)}), Result(slow, {Verified(0.05, 60)})})};
    report.files[0].floor = SpreadOf({0.001, 0.0011});
    const std::string table = FileTableText(report.files[0], 1);
    EXPECT_NE(table.find("start-up floor 1.00 ms"), std::string::npos) << table;
    EXPECT_NE(table.find("1.20*"), std::string::npos) << table;
    EXPECT_EQ(table.find("50.00*"), std::string::npos) << table;
    EXPECT_NE(table.find("* within 2 x of the start-up floor"), std::string::npos);
    const std::optional<Json> json = JsonReader::Parse(BenchJson(report, CliOptions{}));
    ASSERT_TRUE(json);
    const Json& f = (*json)["files"][0];
    EXPECT_DOUBLE_EQ(f["floor_seconds"]["min"].number, 0.001);
    EXPECT_TRUE(f["runs"][0]["compress_near_floor"].boolean);
    EXPECT_FALSE(f["runs"][1]["compress_near_floor"].boolean);
    const std::string html = BenchHtml(report);
    EXPECT_NE(html.find("class=\"floor\""), std::string::npos);
    // Slow is on the front (a circle with class "on"); Fast is a square, never "on".
    EXPECT_NE(html.find("class=\"on\"><title>Slow"), std::string::npos);
    EXPECT_EQ(html.find("class=\"on\"><title>Fast"), std::string::npos);
}

// The .stat has no escaping: a name with a line break (or bytes that are not UTF-8, which it
// would rewrite) cannot go in; the JSON keeps it.
TEST(CliFigures, NamesTheStatCannotCarryAreFound) {
    CreateAlgos();
    const BenchVariant a = Variant("A", 0);
    for (const std::string name : {"/d/plain", "/d/Файл с пробелом", "/d/line\nbreak", "/d/\xff"}) {
        BenchReport report;
        report.runs = 1;
        report.plan = {a};
        report.files = {File(name, {Result(a, {Verified(0.1)})})};
        const bool fits = name.find('\n') == std::string::npos && name != "/d/\xff";
        EXPECT_EQ(StatUnfitFileName(report), fits ? "" : name);
        const std::optional<Json> json = JsonReader::Parse(BenchJson(report, CliOptions{}));
        ASSERT_TRUE(json);
        EXPECT_EQ((*json)["files"][0]["path"].text, ValidUtf8(name));
    }
}

TEST(CliFigures, CsvIsValidUtf8ForAnyName) {
    for (const std::string name : {"a\xff"
                                   "b",
                                   "cut\xe2\x82", "ok é", "q\"uote,comma"}) {
        const std::string field = CsvField(name);
        EXPECT_EQ(ValidUtf8(field), field) << field;
        EXPECT_EQ(CsvFields(field + ",x").at(0), ValidUtf8(name));
    }
}

}  // namespace
