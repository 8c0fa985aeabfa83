// packbench-cli's run loop on a two-file folder with the real programs: the runs and their order
// for each option combination, the .stat rows against the window's full test on the same files,
// the CSV and JSON fields, and the user's files left alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "algos.h"
#include "bench_output.h"
#include "bench_run.h"
#include "cli_test_support.h"
#include "file_utils.h"
#include "full_test.h"
#include "json_reader.h"
#include "ratio_text.h"
#include "recording_pane.h"
#include "stat_files.h"
#include "stat_table.h"

using namespace pb;

namespace {

// Equality is memberwise, so comparing two vectors of these checks path, label, repeat number and
// warm-up flag at once, as well as order and count. The default for warmup lets a measured attempt
// be written with three values.
struct Attempt {
    std::string file, label;
    int repeat;
    bool warmup = false;
    bool operator==(const Attempt&) const = default;
};

// Keeps attempts in the order they start and paths in the order their files finish, for the test
// to compare with its own lists once the run is over.
class Recorder : public BenchObserver {
  public:
    void AttemptStarted(const BenchProgress& p) override {
        attempts.push_back({p.path, p.label, p.repeat, p.warmup});
        // Progress may stand still between two attempts but must not go back; since last_done
        // starts at 0, a negative first value fails too.
        EXPECT_GE(p.done, last_done);
        last_done = p.done;
    }
    void FileFinished(const FileResult& f) override { finished.push_back(f.path); }
    std::vector<Attempt> attempts;
    std::vector<std::string> finished;
    double last_done = 0;
};

// Gathers the full test's rows as they come; the start of a run is ignored because the comparison
// needs nothing but the rows.
class FullTestRows : public FullTestObserver {
  public:
    void RunStarted(int, int, const TestRun&) override {}
    void RowReady(const StatRow& row) override { rows.push_back(row); }
    std::vector<StatRow> rows;
};

// The cases fill this by position, so the order of the members matters. warmup and order stand
// last with defaults so that a case without warm-ups in sequential order can leave them out.
struct ComboCase {
    const char* what;
    std::vector<int> entries;  // empty: all nine
    BwtMode bwt;
    int runs;
    bool with_program;                // an identity program of the user's named "mine"
    // Listed in the order of the entry numbers, not in the order entries gives them: {4, 0} yields
    // RLE, then LZW. The user's program comes after the built-in ones.
    std::vector<std::string> labels;  // the variants in order, for each file
    int warmup = 0;
    RunOrder order = RunOrder::kSequential;
};

// The folder, and the rows the window's full test gives for each of its files, made once.
class BenchRunsTest : public ::testing::TestWithParam<ComboCase> {
  protected:
    // Runs once for the suite because a full test of both files is costly to repeat for each
    // combination. The tests only read what it leaves behind.
    static void SetUpTestSuite() {
        CreateAlgos();
        dir_ = new TempDir;
        folder_ = new TwoFileFolder(*dir_);
        full_rows_ = new std::vector<StatRow>;
        for (const std::string& f : folder_->files) {
            RecordingPane pane;
            const JobContext ctx{PB_ARCH_DIR, pane};
            FullTestRows rows;
            FullTestOptions o;
            o.path = f;
            const FullTestResult r = RunFullTest(ctx, o, rows);
            // A fatal assertion returns from this function at once, so the rows of this file and
            // of those after it would not be added.
            ASSERT_TRUE(r.failures.empty());
            full_rows_->insert(full_rows_->end(), rows.rows.begin(), rows.rows.end());
        }
    }
    static void TearDownTestSuite() {
        // Deleted in reverse order of creation: folder_ was built from dir_, so dir_ goes last.
        delete full_rows_;
        delete folder_;
        delete dir_;
    }
    static TempDir* dir_;
    static TwoFileFolder* folder_;
    // Rows of both files one after the other. The test picks them by file and label, but relies on
    // the order of the rows within a file.
    static std::vector<StatRow>* full_rows_;
};
TempDir* BenchRunsTest::dir_ = nullptr;
TwoFileFolder* BenchRunsTest::folder_ = nullptr;
std::vector<StatRow>* BenchRunsTest::full_rows_ = nullptr;

// Every file below path with its size, to see that nothing was added, removed or rewritten.
std::set<std::pair<std::string, std::vector<uint8_t>>> Snapshot(const std::string& path) {
    // The whole contents are kept, so a rewrite with the same length shows as well. A set sorts
    // the entries, which matters because the directory iterator promises no order. Directories
    // carry an empty vector and count by their path.
    std::set<std::pair<std::string, std::vector<uint8_t>>> s;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path))
        s.emplace(e.path().string(),
                  e.is_regular_file() ? ReadFileBytes(e.path().string()) : std::vector<uint8_t>{});
    return s;
}

// Makes one run for the combination and checks that single report from all sides: the order the
// observer saw, the samples, then the .stat, CSV and JSON texts built from it.
TEST_P(BenchRunsTest, RunsInOrderVerifiedAndWrittenAsTheFullTestWould) {
    const ComboCase& c = GetParam();
    const TempDir work;
    CliOptions o;
    o.entries = c.entries;
    // Entries 0 to 8 stand for an empty list; with both BWT modes they give the 18 variants of
    // kAllLabels.
    if (o.entries.empty())
        for (int i = 0; i < 9; ++i) o.entries.push_back(i);
    o.bwt = c.bwt;
    o.runs = c.runs;
    o.warmup = c.warmup;
    o.order = c.order;
    // The script is written into the work folder itself, which is why the listing after the run
    // expects "mine" there and nothing else.
    if (c.with_program)
        o.programs.push_back({"mine", WriteScript(work, "mine", kCopyScript), {}, {}, {}, ""});
    o.inputs = {folder_->path};

    std::string error;
    const std::vector<std::string> files = CollectInputFiles(o.inputs, error);
    // Fatal, because the expected attempts and the JSON checks below are built from this list by
    // position.
    ASSERT_EQ(files, folder_->files) << error;
    // Taken right before the run, so a difference afterwards can be put down to the run itself.
    const auto before = Snapshot(folder_->path);
    Recorder rec;
    const BenchReport report = RunBench({PB_ARCH_DIR, work.path(), nullptr, ""}, o, files, rec);
    EXPECT_EQ(Snapshot(folder_->path), before) << "the user's files were touched";
    EXPECT_EQ(ListDir(work.path()),
              c.with_program ? std::vector<std::string>{"mine"} : std::vector<std::string>{})
        << "an attempt left files behind";

    // The runs and their order: file by file, then variant by variant and repeat by repeat
    // (warm-ups first), or round-robin over the variants repeat by repeat.
    std::vector<Attempt> expected, attempts;
    // Two lists are built: attempts is what the observer must see, warm-ups included, and expected
    // is what the CSV must hold, measured repeats only. With 2 warm-ups, 2 runs and 3 labels that
    // is 12 attempts and 6 expected rows for a file.
    for (const std::string& f : files) {
        if (c.order == RunOrder::kSequential) {
            for (const std::string& label : c.labels) {
                for (int w = 0; w < c.warmup; ++w) attempts.push_back({f, label, w, true});
                for (int r = 0; r < c.runs; ++r) attempts.push_back({f, label, r, false});
            }
        } else {
            // The round number a covers warm-ups and measured repeats together, and each kind is
            // numbered from 0. With 2 warm-ups and 2 runs, a = 0, 1 are warm-ups 0, 1 and a = 2, 3
            // are repeats 0, 1.
            for (int a = 0; a < c.warmup + c.runs; ++a)
                for (const std::string& label : c.labels)
                    attempts.push_back({f, label, a < c.warmup ? a : a - c.warmup, a < c.warmup});
        }
        // Grouped by variant whatever the run order was: an interleaved run is still reported
        // variant by variant.
        for (const std::string& label : c.labels)
            for (int r = 0; r < c.runs; ++r) expected.push_back({f, label, r});
    }
    EXPECT_EQ(rec.attempts, attempts);
    EXPECT_EQ(rec.finished, files);
    EXPECT_TRUE(report.AllSucceeded(files.size()));
    EXPECT_FALSE(report.cancelled);
    for (const FileResult& f : report.files) {
        EXPECT_EQ(f.input_bytes, GetFileLength(f.path));
        EXPECT_GT(f.h0, 0.0);
        for (const VariantResult& v : f.variants) {
            // Warm-ups leave no sample: one warm-up and three runs give three samples.
            ASSERT_EQ(v.samples.size(), size_t(c.runs));
            EXPECT_GT(v.ArchiveBytes(), 0);
            EXPECT_GT(v.BestEncodeSeconds(), 0.0);
            EXPECT_GT(v.BestDecodeSeconds(), 0.0);
            EXPECT_GT(v.PeakEncodeKib(), 0);
            EXPECT_GT(v.PeakDecodeKib(), 0);
        }
    }

    // The .stat file loads back with the full test's rows for the chosen variants (times
    // aside), and the user's program in the same shape.
    std::vector<StatGrid::RowTexts> want;
    // Runs parallel to want, one flag for each row, so every push to one needs a push to the
    // other.
    std::vector<bool> users;  // a row of the user's program: its archive size is its own
    for (const std::string& f : files) {
        for (const std::string& label : c.labels) {
            bool found = false;
            for (const StatRow& row : *full_rows_) {
                // Joins the name and the BWT flag into the form the labels use, such as "LZW+BWT".
                const std::string row_label = row.algorithm + (row.bwt ? "+BWT" : "");
                // A compression row names the input, a restore row names the archive, which is the
                // input's path with suffixes added. rfind from position 0 is a "starts with" test;
                // the dot in the prefix lets b.txt match b.txt.bwt.mine but not b.txt2.
                const bool same_file =
                    row.operation == "Компрессия" ? row.file == f : row.file.rfind(f + ".", 0) == 0;
                if (row_label != label || !same_file) continue;
                want.push_back(StatRowTexts(row, "."));
                users.push_back(false);
                found = true;
            }
            // No full-test row bears this label, so the two rows are made here, compression first
            // and then restore, in the order the .stat has them. The input's size stands in for
            // the archive's, which is not known at this point.
            if (!found) {  // the user's program
                const bool bwt = label.ends_with("+BWT");
                const int64_t size = GetFileLength(f);
                want.push_back(StatRowTexts({f, "mine", bwt, "Компрессия", size, size, 0}, "."));
                want.push_back(StatRowTexts(
                    {f + (bwt ? ".bwt" : "") + ".mine", "mine", bwt, "Декомпрессия", -1, -1, 0},
                    "."));
                // Two flags for the two rows just added.
                users.insert(users.end(), {true, true});
            }
        }
    }
    std::vector<StatGrid::RowTexts> got = ParseStatFile(BenchStatFile(report));
    // Fatal, because the loop below indexes want and users by the positions in got.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        want[i][7] = got[i][7];  // the time column is measured anew
        // For the user's program columns 5 and 6 are copied from the result too, so its rows are
        // checked on the remaining columns only.
        if (users[i]) {
            want[i][5] = got[i][5];
            want[i][6] = got[i][6];
        }
        EXPECT_EQ(got[i], want[i]) << "row " << i;
    }

    // CSV: the header, then one row per attempt with every field.
    const std::vector<std::string> csv = Lines(BenchCsv(report));
    // at() throws on an empty output, which the framework reports as a failure, where [0] would be
    // undefined.
    const std::vector<std::string> head = CsvFields(csv.at(0));
    // Names and order are both pinned, as the checks below read the columns by number: 7 is
    // status, 9 archive_bytes, 10 ratio_percent.
    EXPECT_EQ(head, (std::vector<std::string>{"file",
                                              "file_bytes",
                                              "h0_bits_per_byte",
                                              "algorithm",
                                              "bwt",
                                              "program",
                                              "run",
                                              "status",
                                              "failed_step",
                                              "archive_bytes",
                                              "ratio_percent",
                                              "bits_per_byte",
                                              "compress_seconds",
                                              "restore_seconds",
                                              "compress_mb_s",
                                              "restore_mb_s",
                                              "compress_peak_kib",
                                              "restore_peak_kib",
                                              "reason",
                                              "cpu_model",
                                              "cores",
                                              "load_1min",
                                              "started_utc",
                                              "compress_user_seconds",
                                              "compress_system_seconds",
                                              "restore_user_seconds",
                                              "restore_system_seconds",
                                              "compress_cpu_mb_s",
                                              "restore_cpu_mb_s",
                                              "peak_method",
                                              "floor_seconds",
                                              "leftover_processes"}));
    // One header plus a row for each measured repeat; warm-ups get none. The interleaved case has
    // 2 files x 3 variants x 2 runs, so 13 lines.
    ASSERT_EQ(csv.size(), 1 + expected.size());
    for (size_t i = 1; i < csv.size(); ++i) {
        const std::vector<std::string> row = CsvFields(csv[i]);
        ASSERT_EQ(row.size(), head.size()) << csv[i];
        const Attempt& a = expected[i - 1];
        EXPECT_EQ(row[0], a.file);
        EXPECT_EQ(row[3] + (row[4] == "yes" ? "+BWT" : ""), a.label);
        // The CSV counts runs from 1, the observer counts repeats from 0.
        EXPECT_EQ(row[6], std::to_string(a.repeat + 1));
        EXPECT_EQ(row[7], "ok");
        // Worked out again from the row's own archive and file sizes, so these three columns have
        // to agree with each other.
        EXPECT_EQ(row[10], RatioText(std::stoll(row[9]), std::stoll(row[1]), "."));
        // Both times, both speeds and both memory peaks, in that order; a zero would mean the
        // figure was not measured.
        for (const size_t k : {12, 13, 14, 15, 16, 17}) EXPECT_GT(std::stod(row[k]), 0.0);
    }

    // JSON: one document with the machine, each file's variants and all their samples.
    const std::optional<Json> json = JsonReader::Parse(BenchJson(report, o));
    // Fatal, because what follows dereferences the optional.
    ASSERT_TRUE(json);
    EXPECT_GT((*json)["machine"]["cores"].number, 0);
    EXPECT_EQ((*json)["machine"]["load"].items.size(), 3u);
    EXPECT_EQ((*json)["options"]["runs"].number, c.runs);
    ASSERT_EQ((*json)["files"].items.size(), files.size());
    for (size_t fi = 0; fi < files.size(); ++fi) {
        const Json& f = (*json)["files"][fi];
        EXPECT_EQ(f["path"].text, files[fi]);
        ASSERT_EQ(f["runs"].items.size(), c.labels.size());
        // The variants stand in the same order as the labels, so one index serves both.
        for (size_t vi = 0; vi < c.labels.size(); ++vi) {
            const Json& v = f["runs"][vi];
            EXPECT_EQ(v["algorithm"].text + (v["bwt"].boolean ? "+BWT" : ""), c.labels[vi]);
            EXPECT_EQ(v["status"].text, "ok");
            EXPECT_EQ(v["samples"].items.size(), size_t(c.runs));
            // The type is checked because a figure that could not be given might otherwise pass as
            // a null or a text.
            for (const char* key : {"archive_bytes", "ratio_percent", "bits_per_byte",
                                    "compress_seconds", "restore_seconds", "compress_mb_s",
                                    "restore_mb_s", "compress_peak_kib", "restore_peak_kib"})
                EXPECT_EQ(v[key].type, Json::Type::kNumber) << key;
        }
    }
    // One total for each variant, however many files were run.
    EXPECT_EQ((*json)["total"].items.size(), c.labels.size());
}

// Indexed by entry number: entry i has its plain label at 2i and its BWT label at 2i + 1, so entry
// 6 gives Huffman at 12 and Huffman+BWT at 13.
const std::vector<std::string> kAllLabels = {"RLE",
                                             "RLE+BWT",
                                             "LZSS",
                                             "LZSS+BWT",
                                             "LZ77",
                                             "LZ77+BWT",
                                             "LZ78",
                                             "LZ78+BWT",
                                             "LZW",
                                             "LZW+BWT",
                                             "LZAri",
                                             "LZAri+BWT",
                                             "Huffman",
                                             "Huffman+BWT",
                                             "Huffman adaptive",
                                             "Huffman adaptive+BWT",
                                             "Arithmetic adaptive",
                                             "Arithmetic adaptive+BWT"};

// The lambda makes the field what the test's name, so each must be unique and hold only letters,
// digits and underscores. The cases vary one thing or a few at a time: entries, BWT mode, repeats,
// a user's program, warm-ups and the interleaved order.
INSTANTIATE_TEST_SUITE_P(
    Combos, BenchRunsTest,
    ::testing::Values(
        ComboCase{"defaults", {}, BwtMode::kBoth, 1, false, kAllLabels},
        ComboCase{"two_plain", {4, 0}, BwtMode::kNo, 1, false, {"RLE", "LZW"}},
        ComboCase{"bwt_only_twice", {6}, BwtMode::kYes, 2, false, {"Huffman+BWT"}},
        ComboCase{
            "with_program", {0}, BwtMode::kBoth, 1, true, {"RLE", "RLE+BWT", "mine", "mine+BWT"}},
        ComboCase{
            "program_plain_thrice", {8}, BwtMode::kNo, 3, true, {"Arithmetic adaptive", "mine"}},
        ComboCase{"warmup_then_three", {1}, BwtMode::kBoth, 3, false, {"LZSS", "LZSS+BWT"}, 1},
        ComboCase{"interleaved",
                  {6, 0},
                  BwtMode::kNo,
                  2,
                  true,
                  {"RLE", "Huffman", "mine"},
                  2,
                  RunOrder::kInterleaved}),
    [](const ::testing::TestParamInfo<ComboCase>& param) { return std::string(param.param.what); });

TEST(BenchInputs, FoldersAreWalkedInNameOrderAndBadInputsNamed) {
    const TempDir dir;
    const TwoFileFolder folder(dir);
    std::ofstream(dir.File("z"), std::ios::binary) << "z";
    // Opening a fifo for reading blocks until a writer comes, so it has to be turned down by its
    // type and not by trying to read it.
    mkfifo(dir.File("fifo").c_str(), 0600);
    std::ofstream(dir.File("outside"), std::ios::binary) << "o";
    // A link to a regular file counts as a file and is listed under the link's own path, not its
    // target's.
    symlink(dir.File("outside").c_str(), (folder.path + "/sub/link").c_str());
    // Points back at a folder above it, so a walk that followed it would go round in circles. The
    // expected list has no path through it.
    symlink(folder.path.c_str(), (folder.path + "/sub/loop").c_str());  // a linked folder
    std::string error;
    // Inputs keep the order they were given in, and sorting applies within a folder: z stays first
    // although b.txt sorts before it.
    EXPECT_EQ(CollectInputFiles({dir.File("z"), folder.path}, error),
              (std::vector<std::string>{dir.File("z"), folder.path + "/b.txt",
                                        folder.path + "/sub/a.bin", folder.path + "/sub/link"}));
    EXPECT_EQ(error, "");
    // The last case creates its empty folder inside the initialiser through the comma operator, so
    // the folder is there before the loop starts.
    const struct {
        std::vector<std::string> inputs;
        const char* error;
    } bad[] = {{{dir.File("none")}, "no such file or folder"},
               {{dir.File("fifo")}, "not a regular file or folder"},
               {{(mkdir(dir.File("empty").c_str(), 0755), dir.File("empty"))}, "no regular file"}};
    for (const auto& b : bad) {
        // Cleared so that the message of the case before cannot satisfy this one.
        error.clear();
        EXPECT_TRUE(CollectInputFiles(b.inputs, error).empty());
        // Only a part of the message is looked for, which leaves it free to name the input as
        // well.
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
}

// Order-0 entropy in bits per byte. For "aaab" it is 3/4 x log2(4/3) + 1/4 x log2(4) = 0.3113 +
// 0.5 = 0.8113; four different bytes, equally frequent, give 2.
TEST(BenchInputs, EntropyOfKnownFiles) {
    const TempDir dir;
    const struct {
        std::string bytes;
        double h0;
    } cases[] = {{"", 0.0}, {"aaaa", 0.0}, {"abab", 1.0}, {"abcd", 2.0}, {"aaab", 0.8112781}};
    for (const auto& c : cases) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is read. Truncation removes the bytes of the case before.
        std::ofstream(dir.File("f"), std::ios::binary | std::ios::trunc) << c.bytes;
        // Both start at -1, a value no case expects, so a call that returned true without setting
        // them would fail even on the empty file, whose results are both 0.
        int64_t bytes = -1;
        double h0 = -1;
        ASSERT_TRUE(FileEntropy(dir.File("f"), bytes, h0));
        EXPECT_EQ(bytes, int64_t(c.bytes.size()));
        // The expected value for "aaab" is rounded to seven digits, hence the tolerance.
        EXPECT_NEAR(h0, c.h0, 1e-6) << c.bytes;
    }
    int64_t bytes = 0;
    double h0 = 0;
    // The return value is what tells a missing file from an empty one, which succeeds with 0 bytes
    // and entropy 0.
    EXPECT_FALSE(FileEntropy(dir.File("missing"), bytes, h0));
}

}  // namespace
