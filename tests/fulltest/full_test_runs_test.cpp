// The full test driven through the jobs: the real programs on a small text, scripted programs
// that fail, restore wrong bytes or run until cancelled, and inputs that are missing or odd.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "../jobs/jobs_test_support.h"
#include "cancel_flag.h"
#include "codec_cases.h"
#include "full_test.h"
#include "job_names.h"

using namespace pb;

namespace {

// Drives RunFullTest from start to end in a temporary folder and compares everything it gives
// back: the callbacks, the result's lines and failures, the text in the pane and the files left on
// disk. One test runs the programs in PB_ARCH_DIR, while the others use a ScriptedBench, whose
// programs copy their input unless a test sets another shell body. Such a body gets the mode in $1
// (e or d), the input in $2 and the output in $3. Recorder gathers the callbacks,
// ExpectRowsInOrder walks the rows along the catalogue, and Files gives the listing to compare
// once the run is over.
const char* const kMissingInputLine =
    "Невозможно произвести операцию. Исходный файл не существует или нет доступа.";

using Clock = std::chrono::steady_clock;

// Keeps what the test told its caller.
class Recorder : public FullTestObserver {
  public:
    // Every call appends to all three vectors, so one index into started, counts and runs
    // describes the same run.
    void RunStarted(int index, int count, const TestRun& run) override {
        started.push_back(index);
        counts.push_back(count);
        runs.push_back(run);
    }
    void RowReady(const StatRow& row) override { rows.push_back(row); }

    std::vector<int> started;
    std::vector<int> counts;
    std::vector<TestRun> runs;
    // Holds finished runs only: a run that fails or is cancelled gives no row, so this can be
    // shorter than started.
    std::vector<StatRow> rows;
};

// The folder's entries other than the scripted programs and their log.
std::vector<std::string> Files(const TempDir& dir) {
    std::vector<std::string> names = ListDir(dir.path());
    // Erasing keeps the order of the listing. The tests compare it with sorted names and so depend
    // on ListDir returning them sorted.
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& n) {
                                   // The pid file is written by the slow script of the cancel
                                   // test.
                                   return n == "arch" || n == "calls.log" || n == "pid";
                               }),
                names.end());
    return names;
}

// The rows a successful test gives for path, in order.
void ExpectRowsInOrder(const std::vector<StatRow>& rows, const std::string& path, bool bwt,
                       int64_t in_size) {
    // Nine listed algorithms give a compression and a restore each, 18 rows, and twice that with
    // BWT. The assertion leaves only this helper, not the calling test, and keeps rows[i++] below
    // within bounds.
    ASSERT_EQ(rows.size(), bwt ? 36u : 18u);
    size_t i = 0;
    for (const AlgoInfo& a : Catalogue().items()) {
        // Unlisted catalogue entries take no part in the full test, so they must not use up rows.
        if (!a.listed) continue;
        for (const bool with_bwt : {false, true}) {
            if (with_bwt && !bwt) continue;
            // Rows come in pairs, the compression directly before its restore. With BWT, rows 0
            // and 1 are the first algorithm's plain trip and rows 2 and 3 its BWT trip.
            const StatRow& enc = rows[i++];
            const StatRow& dec = rows[i++];
            SCOPED_TRACE(a.name + (with_bwt ? " with BWT" : ""));
            EXPECT_EQ(enc.file, path);
            EXPECT_EQ(enc.algorithm, a.name);
            EXPECT_EQ(enc.bwt, with_bwt);
            EXPECT_EQ(enc.operation, "Компрессия");
            EXPECT_EQ(enc.inSize, in_size);
            EXPECT_GT(enc.outSize, 0);
            // Zero is a valid time, as a run may take less than a millisecond.
            EXPECT_GE(enc.timeMs, 0);
            // A restore is listed under the archive it reads, not under the source or the restored
            // file.
            EXPECT_EQ(dec.file, ArchiveName(path, a.id, with_bwt));
            EXPECT_EQ(dec.algorithm, a.name);
            EXPECT_EQ(dec.bwt, with_bwt);
            EXPECT_EQ(dec.operation, "Декомпрессия");
            // Restores are only timed; -1 in both size fields marks that no size was measured.
            EXPECT_EQ(dec.inSize, -1);
            EXPECT_EQ(dec.outSize, -1);
            EXPECT_GE(dec.timeMs, 0);
        }
    }
}

// The summary's six line heads, each followed by a value and names.
const char* const kHeads[] = {
    "Наивысшая степень сжатия ", "Наивысшая скорость сжатия ", "Наивысшая скорость декомпрессии ",
    "Низшая степень сжатия ",    "Низшая скорость сжатия ",    "Низшая скорость декомпрессии ",
};

// One setting of the three options that RunFullTest takes after the path.
struct BoxCase {
    bool bwt;
    bool delete_archives;
    bool delete_restored;
};

// Checks one run from every side for each setting of the boxes. The expected rows, runs and file
// names are worked out from the catalogue and the plan, so they follow the algorithm list.
TEST(FullTestRealPrograms, RowsSummaryAndFilesAsTheBoxesSay) {
    CreateAlgos();
    const std::vector<uint8_t> text = TextBytes(30000, 7);
    const BoxCase cases[] = {{false, true, true},
                             {true, true, true},
                             {true, false, false},
                             {false, false, true},
                             {true, true, false}};
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "bwt " << c.bwt << " archives " << c.delete_archives
                                        << " restored " << c.delete_restored);
        // A new folder for each case, since the listing at the end must show this run's files
        // alone.
        TempDir dir;
        RecordingPane pane;
        const JobContext ctx{PB_ARCH_DIR, pane};
        // The space in the name shows that a path reaches the programs as a single argument.
        const std::string src = dir.File("a text.txt");
        WriteFileBytes(src, text);
        Recorder rec;
        const FullTestResult r =
            RunFullTest(ctx, {src, c.bwt, c.delete_archives, c.delete_restored}, rec);
        ASSERT_EQ(r.outcome, FullTestResult::Outcome::kDone);
        EXPECT_TRUE(r.failures.empty()) << r.lines.back();
        ExpectRowsInOrder(rec.rows, src, c.bwt, int64_t(text.size()));
        // Rows carry BWT in a field of their own; the "(+BWT)" suffix belongs to the names in the
        // summary.
        for (const StatRow& row : rec.rows)
            EXPECT_EQ(row.algorithm.find("(+BWT)"), std::string::npos);
        EXPECT_EQ(rec.started.size(), c.bwt ? 36u : 18u);
        // Each round trip's compression, then its restore, in the plan's order.
        const std::vector<PlannedTrip> plan = PlanFullTest(c.bwt);
        // Each planned trip is two runs, and the equal sizes make plan[i / 2] below valid for
        // every i.
        ASSERT_EQ(rec.runs.size(), 2 * plan.size());
        for (size_t i = 0; i < rec.runs.size(); ++i) {
            EXPECT_EQ(rec.started[i], int(i));
            EXPECT_EQ(rec.counts[i], int(rec.runs.size()));
            // Run 5, for example, belongs to trip 5 / 2 = 2 and is odd, so it is that trip's
            // restore.
            EXPECT_EQ(rec.runs[i].entry, plan[i / 2].entry) << i;
            EXPECT_EQ(rec.runs[i].bwt, plan[i / 2].bwt) << i;
            EXPECT_EQ(rec.runs[i].decode, i % 2 == 1) << i;
        }

        // Six lines exactly: a seventh would appear only if some run had failed.
        ASSERT_EQ(r.lines.size(), 6u);
        EXPECT_EQ(pane.lines, r.lines);
        // With a start position of 0, rfind can match only at the front, so this tests for a
        // prefix.
        for (size_t i = 0; i < 6; ++i) EXPECT_EQ(r.lines[i].rfind(kHeads[i], 0), 0u) << r.lines[i];
        // A text compresses: the best ratio is named, and a BWT run only with the suffix.
        EXPECT_EQ(r.lines[0].find("-1.000000"), std::string::npos);
        EXPECT_NE(r.extremes[0].names, "");
        if (!c.bwt) {
            for (const Extreme& e : r.extremes)
                EXPECT_EQ(e.names.find("BWT"), std::string::npos) << e.names;
        }

        // The source always stays; the loop adds the archives and restored files that the boxes
        // say to keep.
        std::vector<std::string> expected = {"a text.txt"};
        for (const AlgoInfo& a : Catalogue().items()) {
            if (!a.listed) continue;
            for (const bool with_bwt : {false, true}) {
                if (with_bwt && !c.bwt) continue;
                const std::string archive = ArchiveName(src, a.id, with_bwt);
                // Undoing BWT adds a step to the name: a.txt packed by LZSS after BWT is
                // a.txt.bwt.lzss, and it comes back as a.lzss.bwt.txt.
                const std::string restored = with_bwt
                                                 ? BwtRestoredName(RestoredName(archive), archive)
                                                 : RestoredName(archive);
                // The extra 1 skips the slash between the folder and the file name.
                if (!c.delete_archives) expected.push_back(archive.substr(dir.path().size() + 1));
                if (!c.delete_restored) {
                    expected.push_back(restored.substr(dir.path().size() + 1));
                    // Reads the kept file itself, so the round trip is proved here without relying
                    // on the test's own comparison.
                    EXPECT_EQ(ReadFileBytes(restored), text) << restored;
                }
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Files(dir), expected);
        EXPECT_EQ(ReadFileBytes(src), text);
    }
}

// With copying programs each archive is exactly as long as the source, so the ratios are known in
// advance and every compression ties.
TEST(FullTestScripted, CopyProgramsTieEverywhereInRunOrder) {
    ScriptedBench b;
    const std::string src = b.Put("a.txt", {'x', 'y', 'z'});
    Recorder rec;
    const FullTestResult r = RunFullTest(b.ctx, {src, true, true, true}, rec);
    ASSERT_EQ(r.outcome, FullTestResult::Outcome::kDone);
    ASSERT_EQ(rec.rows.size(), 36u);
    // Every copy is as long as its input: one ratio for all 18 compressions, names in run order.
    std::string all;
    for (const AlgoInfo& a : Catalogue().items()) {
        if (!a.listed) continue;
        // Builds the names in the plan's order, plain before BWT, joined by the same ", " that the
        // summary puts between tied names.
        all += (all.empty() ? "" : ", ") + a.name + ", " + a.name + "(+BWT)";
    }
    EXPECT_EQ(r.lines[0], "Наивысшая степень сжатия 100.000000% у алгоритма " + all);
    EXPECT_EQ(r.lines[3], "Низшая степень сжатия 100.000000% у алгоритма " + all);
    EXPECT_EQ(Files(b.dir), (std::vector<std::string>{"a.txt"}));
}

// A compression that fails must give a failure with its reason, no rows, no share in the extremes
// and no attempt at a restore, while the other algorithms go on.
TEST(FullTestScripted, AFailingProgramIsReportedNotMeasured) {
    ScriptedBench b;
    // Fails in both modes, so a restore attempted by mistake would also show up as a failure.
    b.arch.Set("lzwpack.exe", "echo 'lzwpack.exe: broken' >&2; exit 1");
    const std::string src = b.Put("a.txt", {'a', 'b', 'c'});
    Recorder rec;
    const FullTestResult r = RunFullTest(b.ctx, {src, true, true, true}, rec);
    ASSERT_EQ(r.outcome, FullTestResult::Outcome::kDone);
    // LZW would have given four rows, a compression and a restore both plain and with BWT, so 36 -
    // 4 = 32 remain.
    EXPECT_EQ(rec.rows.size(), 32u);
    for (const StatRow& row : rec.rows) EXPECT_NE(row.algorithm, "LZW");
    // The log records the mode of each call. A restore after the failed compression would have no
    // archive to read.
    for (const std::string& call : b.arch.Calls())
        EXPECT_EQ(call.find("lzwpack.exe|3|d"), std::string::npos) << "restore without archive";
    // One failure for the plain compression and one for that with BWT; the skipped restores are
    // not counted as failures.
    ASSERT_EQ(r.failures.size(), 2u);
    // What the program wrote to stderr is appended to the reason after its exit code.
    const std::string reason =
        "Ошибка алгоритма LZW: программа lzwpack.exe завершилась с кодом 1: lzwpack.exe: broken";
    ASSERT_EQ(r.lines.size(), 7u);
    EXPECT_EQ(r.lines[6],
              "Ошибки: LZW (компрессия): " + reason + "; LZW(+BWT) (компрессия): " + reason + ".");
    for (const Extreme& e : r.extremes)
        EXPECT_EQ(e.names.find("LZW"), std::string::npos) << e.names;
    EXPECT_EQ(b.pane.lines, r.lines);
    EXPECT_EQ(Files(b.dir), (std::vector<std::string>{"a.txt"}));
}

// The decoder exits with success but writes only 2 of the 3 bytes, so nothing but comparing the
// bytes can reveal the error.
TEST(FullTestScripted, AWrongRestoreIsCaughtAndItsArchiveKept) {
    ScriptedBench b;
    // Restores one byte short, as a broken decoder might.
    b.arch.Set("hufpack.exe",
               "if [ \"$1\" = d ]; then head -c 2 \"$2\" > \"$3\"; else cp -- "
               "\"$2\" \"$3\"; fi");
    const std::string src = b.Put("a.txt", {'a', 'b', 'c'});
    Recorder rec;
    const FullTestResult r = RunFullTest(b.ctx, {src, false, true, true}, rec);
    ASSERT_EQ(r.outcome, FullTestResult::Outcome::kDone);
    // Only the Huffman restore loses its row, 18 - 1 = 17; its compression succeeded and stays
    // listed.
    EXPECT_EQ(rec.rows.size(), 17u);
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].run.entry, 6);
    EXPECT_TRUE(r.failures[0].run.decode);
    EXPECT_EQ(r.lines.back(), "Ошибки: Huffman (декомпрессия): восстановленный файл " +
                                  b.dir.File("a.huf.txt") + " отличается от исходного.");
    // The archive stays although deletion was asked for, so the failed trip can be looked into.
    // The wrong restored file is deleted as usual.
    EXPECT_EQ(Files(b.dir), (std::vector<std::string>{"a.txt", "a.txt.huf"}));
    // Slots 2 and 5 hold the decompression times. The added separators make the search match the
    // whole name Huffman, not a part of a longer one.
    for (const Extreme& e : {r.extremes[2], r.extremes[5]})
        EXPECT_EQ((", " + e.names + ", ").find(", Huffman, "), std::string::npos) << e.names;
}

// An input of no bytes gives no base for a percentage. The 18 runs are still listed, but both
// ratio extremes keep their initial -1 and empty names.
TEST(FullTestScripted, AnEmptyInputFeedsNoRatio) {
    ScriptedBench b;
    const std::string src = b.Put("empty", {});
    Recorder rec;
    const FullTestResult r = RunFullTest(b.ctx, {src, false, true, true}, rec);
    ASSERT_EQ(r.outcome, FullTestResult::Outcome::kDone);
    EXPECT_EQ(rec.rows.size(), 18u);
    EXPECT_EQ(r.lines[0], "Наивысшая степень сжатия -1.000000% у алгоритма ");
    EXPECT_EQ(r.lines[3], "Низшая степень сжатия -1.000000% у алгоритма ");
}

// An empty path or a name with nothing behind it counts as missing, while something that exists
// but is no regular file is refused. Both end before the first run is announced.
TEST(FullTestScripted, MissingOrOddInputRunsNothing) {
    ScriptedBench b;
    // Opening a FIFO for reading blocks until a writer comes, so a test that opened this one would
    // hang.
    const std::string fifo = b.dir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    mkdir(b.dir.File("folder").c_str(), 0777);
    struct Case {
        std::string path;
        FullTestResult::Outcome outcome;
        std::string line;
    };
    const Case cases[] = {
        {"", FullTestResult::Outcome::kMissingInput, kMissingInputLine},
        {b.dir.File("gone.txt"), FullTestResult::Outcome::kMissingInput, kMissingInputLine},
        {fifo, FullTestResult::Outcome::kRefusedInput,
         "Ошибка: " + fifo + " не является обычным файлом."},
        {b.dir.File("folder"), FullTestResult::Outcome::kRefusedInput,
         "Ошибка: " + b.dir.File("folder") + " не является обычным файлом."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The earlier line must be gone afterwards, which shows that the message replaces the
        // pane's text and is not added to it.
        b.pane.lines = {"an earlier line"};
        Recorder rec;
        const FullTestResult r = RunFullTest(b.ctx, {c.path, true, true, true}, rec);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.lines, (std::vector<std::string>{c.line}));
        EXPECT_EQ(b.pane.lines, r.lines);
        EXPECT_TRUE(rec.rows.empty());
        EXPECT_TRUE(rec.started.empty());
    }
    // Checked after all the cases, as the bench and its call log are shared by them.
    EXPECT_TRUE(b.arch.Calls().empty());
}

// Where a cancel meets the test: inside a program, or between a compression and its restore.
struct CancelCase {
    const char* label;
    const char* slow_exe;
    // The mode that hangs: true for restoring (d), false for compressing (e). In the other mode
    // the program copies, so earlier runs succeed.
    bool slow_decode;
    size_t rows;  // rows of the runs that finished before it
};

TEST(FullTestScripted, CancelEndsTheTestAtOnceAndLeavesNothing) {
    // RLE and LZSS come before LZ77 and give four rows each, hence 8 when its compression hangs
    // and 9 when its restore does. RLE's plain trip gives the 2 rows before its BWT pre-pass.
    const CancelCase cases[] = {
        {"LZ77 compression", "lz77pack.exe", false, 8},
        {"LZ77 restore", "lz77pack.exe", true, 9},
        {"BWT pre-pass of RLE", "bwtpack.exe", false, 2},
    };
    for (const CancelCase& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedBench b;
        const std::string pid_file = b.dir.File("pid");
        // Leaves a partial temporary beside the output, then waits on a child. $! is the child's
        // pid, so the check below shows that the whole group of processes ended, not just the
        // shell.
        const std::string slow =
            "echo part > \"$3.tmp-Ab12Cd\"; sleep 30 & echo $! > '" + pid_file + "'; wait";
        b.arch.Set(c.slow_exe,
                   c.slow_decode
                       ? "if [ \"$1\" = d ]; then " + slow + "; else cp -- \"$2\" \"$3\"; fi"
                       : "if [ \"$1\" = e ]; then " + slow + "; else cp -- \"$2\" \"$3\"; fi");
        CancelFlag cancel;
        const JobContext ctx{b.arch.Dir(), b.pane, &cancel};
        const std::string src = b.Put("a.txt", {'a', 'b', 'c'});
        Recorder rec;
        FullTestResult r;
        // The thread writes r and rec, so they may be read only after the join.
        std::thread test([&] { r = RunFullTest(ctx, {src, true, true, true}, rec); });
        // The pid file appears once the slow program is running, so the cancel lands inside that
        // run and not before it.
        const bool started = WaitForFile(pid_file);
        const auto cancelled_at = Clock::now();
        cancel.Cancel();
        test.join();
        // Asserted only after the join: returning from the test while the thread is still joinable
        // would terminate the whole process.
        ASSERT_TRUE(started) << "the slow program never ran";
        // The child sleeps for 30 seconds, so a finish within one second means that it was stopped
        // and not waited for.
        EXPECT_LT(Clock::now() - cancelled_at, std::chrono::seconds(1));
        EXPECT_EQ(r.outcome, FullTestResult::Outcome::kCancelled);
        EXPECT_EQ(r.lines, (std::vector<std::string>{"Операция отменена."}));
        EXPECT_EQ(b.pane.lines, r.lines);
        EXPECT_EQ(rec.rows.size(), c.rows);
        // A cancelled run is not reported as a failed one.
        EXPECT_TRUE(r.failures.empty());
        std::ifstream pid_in(pid_file);
        pid_t pid = 0;
        pid_in >> pid;
        // An unreadable pid file leaves pid at 0, which names no single process and would make the
        // next check meaningless.
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(ProcessGone(pid)) << pid;
        // The partial temporary, the archives and the restored files must all be gone; only the
        // source remains.
        EXPECT_EQ(Files(b.dir), (std::vector<std::string>{"a.txt"}));
    }
}

}  // namespace

namespace {

// The user's own files that bear the test's names: an archive, a restored file, both with BWT,
// and a link to a file of the user's.
const char* const kUsersNames[] = {"c.txt.lzss", "c.lzss.txt", "c.txt.bwt.lzss", "c.lzss.bwt.txt",
                                   "c.txt.huf"};

// Covers all four settings of the two delete boxes. A file the test keeps takes its usual name,
// even from a file that was there; a file it is to delete must never cost the user the one with
// that name.
TEST(FullTestScripted, FilesBearingItsNamesAreKeptWhereTheBoxesSayDelete) {
    const std::vector<uint8_t> text = {'s', 'o', 'u', 'r', 'c', 'e'};
    // Differs from the source's bytes, so reading a file tells at once whether it was replaced.
    const std::vector<uint8_t> users = {'m', 'i', 'n', 'e'};
    for (const bool delete_archives : {true, false}) {
        for (const bool delete_restored : {true, false}) {
            SCOPED_TRACE(testing::Message() << "delete archives " << delete_archives
                                            << ", delete restored " << delete_restored);
            ScriptedBench b;
            const std::string src = b.Put("c.txt", text);
            for (const char* name : kUsersNames) b.Put(name, users);
            b.Put("precious", users);
            // The link has the name of Huffman's plain restored file, and its relative target is
            // found inside the same folder.
            ASSERT_EQ(symlink("precious", b.dir.File("c.huf.txt").c_str()), 0);
            Recorder rec;
            const FullTestResult r =
                RunFullTest(b.ctx, {src, true, delete_archives, delete_restored}, rec);
            ASSERT_EQ(r.outcome, FullTestResult::Outcome::kDone);
            EXPECT_TRUE(r.failures.empty()) << r.lines.back();
            ASSERT_EQ(r.lines.size(), 6u);
            // The rows bear the names the test gives, wherever the runs wrote.
            ExpectRowsInOrder(rec.rows, src, true, int64_t(text.size()));

            // What the test keeps stands under its own names, replacing what was there; what
            // it deletes was never a file of the user's.
            for (const char* name : kUsersNames) {
                // Archive names keep the full source name in front, as in c.txt.lzss, while
                // restored ones begin with c.lzss, so the prefix tells which box governs a file.
                const bool archive = std::string(name).rfind("c.txt.", 0) == 0;
                const bool replaced = archive ? !delete_archives : !delete_restored;
                EXPECT_EQ(ReadFileBytes(b.dir.File(name)), replaced ? text : users) << name;
            }
            if (delete_restored) {
                // (Kept, the restored file goes where the link points: the scripted copy
                // writes through it, as a real program would refuse to.)
                EXPECT_EQ(ReadFileBytes(b.dir.File("precious")), users);
                // lstat looks at the link itself; stat would follow it and report on the file
                // named precious.
                struct stat st {};
                EXPECT_EQ(lstat(b.dir.File("c.huf.txt").c_str(), &st), 0);
                EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link must stay a link";
            }
            // These are there whatever the boxes say: the source and the files put in place before
            // the run.
            std::vector<std::string> expected = {"c.txt", "precious", "c.huf.txt"};
            expected.insert(expected.end(), std::begin(kUsersNames), std::end(kUsersNames));
            for (const AlgoInfo& a : Catalogue().items()) {
                if (!a.listed) continue;
                for (const bool bwt : {false, true}) {
                    const std::string archive = ArchiveName(src, a.id, bwt);
                    const std::string restored = FinalRestoredName(archive);
                    // Pairs each name with whether its box keeps it, so one body handles archives
                    // and restored files.
                    for (const auto& [name, kept] : {std::pair{archive, !delete_archives},
                                                     std::pair{restored, !delete_restored}}) {
                        const std::string file = name.substr(b.dir.path().size() + 1);
                        // A name the user already held is in the list, and a replaced file is
                        // still one entry, so it must not be added twice.
                        if (kept &&
                            std::find(expected.begin(), expected.end(), file) == expected.end())
                            expected.push_back(file);
                    }
                }
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(Files(b.dir), expected) << "no fresh name is left behind";
        }
    }
}

// If a file about to be deleted is no longer the one the test worked with, it must stay and a line
// must say so, although its box asks for deletion.
TEST(FullTestScripted, AFileSavedAnewBeforeItsDeletionIsKept) {
    struct Case {
        const char* label;
        const char* exe;
        const char* body;  // run in mode d after the copy
        const char* kept;  // the file kept, in the folder
        const char* line;  // the head of the line that says so
    };
    // The script moves a new file over the archive while the restore runs, so the path then leads
    // to a different file.
    const Case cases[] = {
        {"the archive, renamed over during its restore", "lzsspack.exe",
         "printf new > \"$2.new\"; mv -f -- \"$2.new\" \"$2\"", "c.txt.lzss", "Архив"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedBench b;
        // The copy comes first, so the restore has read the old archive and its bytes still match
        // the source; only the deletion is affected.
        b.arch.Set(c.exe,
                   std::string(FakeArch::kCopy) + "; if [ \"$1\" = d ]; then " + c.body + "; fi");
        const std::string src = b.Put("c.txt", {'a', 'b', 'c'});
        Recorder rec;
        const FullTestResult r = RunFullTest(b.ctx, {src, false, true, true}, rec);
        ASSERT_EQ(r.outcome, FullTestResult::Outcome::kDone);
        const std::string kept = b.dir.File(c.kept);
        EXPECT_EQ(ReadFileBytes(kept), (std::vector<uint8_t>{'n', 'e', 'w'}));
        const std::string line =
            std::string(c.line) + " изменился во время работы и не удалён: " + kept;
        // Searched for among all the lines, as the summary lines stand there too.
        EXPECT_NE(std::find(r.lines.begin(), r.lines.end(), line), r.lines.end()) << r.lines.back();
        EXPECT_EQ(b.pane.lines, r.lines);
    }
}

}  // namespace
