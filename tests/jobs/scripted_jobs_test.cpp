// Both jobs against scripted fake programs: argument vectors, lines, files, and failed runs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>
#include <cctype>

#include <cerrno>
#include <csignal>
#include <fstream>

#include "compression_jobs.h"
#include "file_utils.h"
#include "job_names.h"
#include "jobs_test_support.h"

using namespace pb;

namespace {

// Holds zero bytes, a 255 and a line feed, so handling the data as text or as a C string at any
// point would change it.
const std::vector<uint8_t> kData = {'r', 'u', 'n', 's', 0, 0, 0, 0, 0, 255, '\n'};

// These must match the pane's text byte for byte, dots included, because the tests compare whole
// lines.
const char* const kBwtStart = "BWT-преобразование...";
const char* const kBwtDone = "BWT-преобразование завершено.";
const char* const kEncodeStart = "Компрессия алгоритмом LZSS ...";
const char* const kEncodeDone = "Компрессия завершена.";
const char* const kDecodeStart = "Декомпрессия алгоритмом LZSS ...";
const char* const kDecodeDone = "Декомпрессия завершена.";

// The line with the six random characters after every ".bwt-" that ends a field replaced by XXXXXX.
std::string MaskFreshNames(std::string line) {
    // For example, "a.txt.bwt-Ab3xY9|" becomes "a.txt.bwt-XXXXXX|", while "a.txt.bwt.lzss" has no
    // such tag and stays as it is.
    const std::string tag = ".bwt-";
    for (size_t at = line.find(tag); at != std::string::npos; at = line.find(tag, at + 1)) {
        const size_t from = at + tag.size();
        // Fewer than six characters are left after this tag, and a later tag would have fewer
        // still, so the search can end.
        if (from + 6 > line.size()) break;
        // The six characters must be followed by the field separator or the end of the line. A
        // longer name is left unmasked and would then fail the comparison.
        bool fresh = from + 6 == line.size() || line[from + 6] == '|';
        // The cast matters for bytes above 127: isalnum is undefined for negative values other
        // than EOF, and char may be signed.
        for (size_t i = from; fresh && i < from + 6; ++i)
            fresh = std::isalnum(static_cast<unsigned char>(line[i])) != 0;
        if (fresh) line.replace(from, 6, "XXXXXX");
    }
    return line;
}

// The calls since the first before, with the random part of an intermediate's name as XXXXXX.
std::vector<std::string> CallsSince(const FakeArch& arch, size_t before) {
    // The log grows over the whole life of the bench, so a caller notes its size first and passes
    // that here. The value must not exceed the present number of calls.
    const std::vector<std::string> all = arch.Calls();
    std::vector<std::string> calls;
    for (auto it = all.begin() + long(before); it != all.end(); ++it)
        calls.push_back(MaskFreshNames(*it));
    return calls;
}

// Names are relative to the bench's folder. The restored name is the one expected from decoding
// the archive in the same row.
struct RoundTripCase {
    const char* source;
    bool use_bwt;
    const char* archive;
    const char* restored;
};

// Encodes and then decodes each source, checking the measurements, the files on disk, the exact
// program calls and the pane's lines together.
TEST(ScriptedJobs, RoundTripRunsEachProgramOnceOnTheNamedFiles) {
    ScriptedBench b;
    // The folder has a dot in its name and the file in it has none, so a search for the extension
    // that ran into the folder part would give wrong names.
    mkdir(b.dir.File("my.dir").c_str(), 0777);
    // The first name starts with a dash and holds a space and both kinds of quotes, so it survives
    // only if it reaches the program as one untouched argument. On restoring, the archive's ending
    // moves before the old extension, and a name without an extension gets ".out".
    const RoundTripCase cases[] = {
        {"-it's \"q\" a.txt", false, "-it's \"q\" a.txt.lzss", "-it's \"q\" a.lzss.txt"},
        {"-it's \"q\" a.txt", true, "-it's \"q\" a.txt.bwt.lzss", "-it's \"q\" a.lzss.bwt.txt"},
        {"my.dir/readme", false, "my.dir/readme.lzss", "my.dir/readme.lzss.out"},
        {"my.dir/readme", true, "my.dir/readme.bwt.lzss", "my.dir/readme.lzss.bwt.out"},
    };
    for (const RoundTripCase& c : cases) {
        SCOPED_TRACE(c.archive);
        const std::string src = b.Put(c.source, kData);
        const std::string archive = b.dir.File(c.archive);
        const std::string restored = b.dir.File(c.restored);
        // Calls from earlier cases are still in the log, so only those after this point belong to
        // this case.
        const size_t before = b.arch.Calls().size();
        b.pane.lines.clear();

        const EncodeResult enc = EncodeFile(b.ctx, 1, src, false, c.use_bwt);
        ASSERT_EQ(enc.outcome(), JobOutcome::kDone) << Why(enc);
        const EncodeMeasurement& m = *enc.measurement();
        EXPECT_EQ(m.input_bytes, int64_t(kData.size()));
        EXPECT_EQ(m.archive_bytes, int64_t(kData.size()));
        EXPECT_GE(m.time_ms, 0);
        EXPECT_EQ(m.archive, archive);
        EXPECT_TRUE(PathExists(archive));
        EXPECT_EQ(ReadFileBytes(src), kData);
        // The intermediate must not be left under the plain name either, where a file of the
        // user's could already be.
        EXPECT_FALSE(PathExists(src + ".bwt"));

        const DecodeResult dec = DecodeFile(b.ctx, archive, false, false);
        ASSERT_EQ(dec.outcome(), JobOutcome::kDone) << Why(dec);
        EXPECT_EQ(dec.measurement()->bwt_used, c.use_bwt);
        EXPECT_EQ(dec.measurement()->restored, restored);
        EXPECT_EQ(ReadFileBytes(restored), kData);
        EXPECT_TRUE(PathExists(archive));

        std::vector<std::string> calls, lines;
        if (c.use_bwt) {
            // Both intermediates get fresh names beside the source and the archive.
            const std::string pre = src + ".bwt-XXXXXX";
            const std::string post = archive + ".bwt-XXXXXX";
            // The intermediate of the decoding has a fresh name, so nothing may appear under the
            // name RestoredName gives for this archive.
            EXPECT_FALSE(PathExists(RestoredName(archive)));
            calls = {Call("bwtpack.exe", "e", src, pre), Call("lzsspack.exe", "e", pre, archive),
                     Call("lzsspack.exe", "d", archive, post),
                     Call("bwtpack.exe", "d", post, restored)};
            // The two jobs nest their messages differently. Encoding finishes the BWT pair before
            // the compressor's first line, while decoding reports the BWT pair between its own
            // start and end.
            lines = {kBwtStart,    kBwtDone,  kEncodeStart, kEncodeDone,
                     kDecodeStart, kBwtStart, kBwtDone,     kDecodeDone};
        } else {
            calls = {Call("lzsspack.exe", "e", src, archive),
                     Call("lzsspack.exe", "d", archive, restored)};
            lines = {kEncodeStart, kEncodeDone, kDecodeStart, kDecodeDone};
        }
        EXPECT_EQ(CallsSince(b.arch, before), calls);
        EXPECT_EQ(b.pane.lines, lines);
        EXPECT_EQ(b.pane.clears, 0);
    }
}

// The deletion flags are on in both jobs, so after the encoding just the archive remains, and
// after the decoding none of the data files do.
TEST(ScriptedJobs, DeletesWhatItIsAskedToAfterSuccess) {
    ScriptedBench b;
    const std::string src = b.Put("a.txt", kData);
    ASSERT_EQ(EncodeFile(b.ctx, 1, src, true, true).outcome(), JobOutcome::kDone);
    EXPECT_FALSE(PathExists(src));
    // The arch and calls.log entries belong to the bench itself, so they show up in every listing
    // of its folder.
    EXPECT_EQ(ListDir(b.dir.path()),
              (std::vector<std::string>{"a.txt.bwt.lzss", "arch", "calls.log"}));

    const DecodeResult dec = DecodeFile(b.ctx, src + ".bwt.lzss", true, true);
    ASSERT_EQ(dec.outcome(), JobOutcome::kDone);
    // The measurement still names the restored file although the listing below shows that it has
    // been removed.
    EXPECT_EQ(dec.measurement()->restored, b.dir.File("a.lzss.bwt.txt"));
    EXPECT_EQ(ListDir(b.dir.path()), (std::vector<std::string>{"arch", "calls.log"}));
}

TEST(ScriptedJobs, BwtTimeIncludesThePass) {
    ScriptedBench b;
    // Must agree with the sleep of 0.3 seconds in the script below.
    constexpr int kSleepMs = 300;
    // The script gets the mode as $1, the input as $2 and the output as $3. Only the BWT program
    // is slowed, so a time that left out its pass would fall short of the limit.
    b.arch.Set("bwtpack.exe", "sleep 0.3; cp -- \"$2\" \"$3\"");
    const std::string src = b.Put("a.txt", kData);
    const EncodeResult enc = EncodeFile(b.ctx, 1, src, false, true);
    ASSERT_EQ(enc.outcome(), JobOutcome::kDone);
    // Ticks are whole milliseconds, so a span of kSleepMs may read one less.
    EXPECT_GE(enc.measurement()->time_ms, kSleepMs - 1);
    const DecodeResult dec = DecodeFile(b.ctx, enc.measurement()->archive, false, false);
    ASSERT_EQ(dec.outcome(), JobOutcome::kDone);
    EXPECT_GE(dec.measurement()->time_ms, kSleepMs - 1);
}

// How a scripted program fails; a null body removes the program.
struct FailCase {
    const char* label;
    const char* body;
    JobFailure::Kind kind;
    // Expected to be 0 when the run didn't end with a failing status of its own, as after a signal
    // or a failed start.
    int exit_code;
    int signal;
    // Empty when the program wrote nothing to its error stream.
    const char* stderr_line;
};

// Which run of the two jobs fails.
struct FailStage {
    const char* label;
    bool encode;
    bool bwt;
    const char* failing_exe;
    std::vector<std::string> lines;  // the pane afterwards
};

// Crosses every stage with every way to fail. The deletion flags are on throughout, so the user's
// files survive only if deletion waits for success.
TEST(ScriptedJobs, AFailedRunStopsTheJobAndKeepsTheUsersFiles) {
    using Kind = JobFailure::Kind;
    // An exit status of 0 isn't enough: a program that leaves no output counts as failed with
    // kNoOutput. A partial output doesn't hide a failing status either.
    const FailCase cases[] = {
        {"exits 1 with a line", "echo 'pack: input is bad' >&2; exit 1", Kind::kExitStatus, 1, 0,
         "pack: input is bad"},
        {"exits 0 leaving nothing", "exit 0", Kind::kNoOutput, 0, 0, ""},
        {"leaves a partial file", "head -c 2 \"$2\" > \"$3\"; exit 3", Kind::kExitStatus, 3, 0, ""},
        {"is killed", "echo dying >&2; kill -KILL $$", Kind::kSignal, 0, SIGKILL, "dying"},
        {"is missing", nullptr, Kind::kNotStarted, 0, 0, ""},
    };
    // The expected lines end with the start message of the step that failed, and its closing
    // message must be absent. A failing post-pass therefore shows two start lines and no end.
    const FailStage stages[] = {
        {"compressor", true, false, "lzsspack.exe", {kEncodeStart}},
        {"compressor after BWT", true, true, "lzsspack.exe", {kBwtStart, kBwtDone, kEncodeStart}},
        {"BWT pre-pass", true, true, "bwtpack.exe", {kBwtStart}},
        {"decompressor", false, false, "lzsspack.exe", {kDecodeStart}},
        {"decompressor of a BWT archive", false, true, "lzsspack.exe", {kDecodeStart}},
        {"BWT post-pass", false, true, "bwtpack.exe", {kDecodeStart, kBwtStart}},
    };
    for (const FailStage& stage : stages) {
        for (const FailCase& c : cases) {
            SCOPED_TRACE(std::string(stage.label) + " " + c.label);
            // A new bench for each pair, because the scripts are overwritten or deleted and the
            // log and pane must start empty.
            ScriptedBench b;
            if (c.body != nullptr) {
                b.arch.Set(stage.failing_exe, c.body);
            } else {
                ASSERT_TRUE(DeleteFile(b.arch.Dir() + stage.failing_exe));
            }
            const std::string src = b.Put("a.txt", kData);
            const std::string archive = ArchiveName(src, 1, stage.bwt);

            // Both results are declared outside the branches so that the one f is taken from is
            // still alive when the common checks read it. MissingInput is just a starting value.
            const JobFailure* f = nullptr;
            EncodeResult enc = EncodeResult::MissingInput();
            DecodeResult dec = DecodeResult::MissingInput();
            if (stage.encode) {
                enc = EncodeFile(b.ctx, 1, src, true, stage.bwt);
                ASSERT_EQ(enc.outcome(), JobOutcome::kFailed);
                EXPECT_EQ(enc.measurement(), nullptr);
                f = enc.failure();
            } else {
                // Put takes a name inside the bench's folder while ArchiveName gave a full path,
                // so the part up to the last slash is cut off.
                b.Put(archive.substr(archive.find_last_of('/') + 1), kData);
                dec = DecodeFile(b.ctx, archive, true, true);
                ASSERT_EQ(dec.outcome(), JobOutcome::kFailed);
                EXPECT_EQ(dec.measurement(), nullptr);
                f = dec.failure();
                EXPECT_EQ(ReadFileBytes(archive), kData) << "the archive must stay";
            }
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->kind, c.kind);
            EXPECT_EQ(f->algorithm,
                      std::string(stage.failing_exe) == "bwtpack.exe" ? "BWT-Transform" : "LZSS");
            EXPECT_EQ(f->program, b.arch.Dir() + stage.failing_exe);
            EXPECT_EQ(f->exit_code, c.exit_code);
            EXPECT_EQ(f->signal, c.signal);
            EXPECT_EQ(f->stderr_line, c.stderr_line);
            if (c.kind == Kind::kNotStarted) {
                // The error number is checked only here because the other cases do start their
                // program.
                EXPECT_EQ(f->spawn_error, ENOENT);
            }

            EXPECT_EQ(ReadFileBytes(src), kData) << "the source must stay";
            // A failure must also remove the intermediates, including one left by a pre-pass that
            // had itself succeeded.
            for (const std::string& entry : ListDir(b.dir.path()))
                EXPECT_EQ(entry.find(".bwt-"), std::string::npos) << "intermediate left: " << entry;
            EXPECT_EQ(b.pane.lines, stage.lines);
            // If the pre-pass fails, the compressor must not be started at all. The search limited
            // to position 0 is a prefix test, and when the program is missing the log may be empty
            // and the loop checks nothing.
            if (stage.encode && stage.bwt && stage.failing_exe == std::string("bwtpack.exe")) {
                for (const std::string& call : b.arch.Calls())
                    EXPECT_EQ(call.rfind("bwtpack.exe|", 0), 0u) << "compressor started: " << call;
            }
        }
    }
}

// A folder that doesn't exist and an empty folder setting are told apart: the first fails on
// starting a program, the second before a program path is even formed.
TEST(ScriptedJobs, NoProgramFolderIsAFailureNotAMeasurement) {
    ScriptedBench b;
    const std::string src = b.Put("a.txt", kData);
    const std::string archive = b.Put("b.txt.lzss", kData);
    struct Case {
        std::string arch_dir;
        JobFailure::Kind kind;
        std::string program;
    };
    const Case cases[] = {
        {b.dir.File("nowhere/"), JobFailure::Kind::kNotStarted, b.dir.File("nowhere/lzsspack.exe")},
        {"", JobFailure::Kind::kNoArchFolder, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arch_dir);
        // Built without the bench's own context, so that only the program folder differs from an
        // ordinary job.
        const JobContext ctx{c.arch_dir, b.pane};
        for (const bool bwt : {false, true}) {
            const EncodeResult enc = EncodeFile(ctx, 1, src, true, bwt);
            ASSERT_EQ(enc.outcome(), JobOutcome::kFailed);
            EXPECT_EQ(enc.failure()->kind, c.kind);
            // With BWT the first program to be started is another one, so the expected path holds
            // only for the plain run.
            if (!bwt) {
                EXPECT_EQ(enc.failure()->program, c.program);
            }
        }
        const DecodeResult dec = DecodeFile(ctx, archive, true, true);
        ASSERT_EQ(dec.outcome(), JobOutcome::kFailed);
        EXPECT_EQ(dec.failure()->kind, c.kind);
        EXPECT_EQ(dec.failure()->program, c.program);
    }
    // The deletion flags were on in every call, yet both data files are still there and nothing
    // was added.
    EXPECT_EQ(ListDir(b.dir.path()), (std::vector<std::string>{"a.txt", "arch", "b.txt.lzss"}));
}

TEST(ScriptedJobs, MissingInputTouchesAndLogsNothing) {
    ScriptedBench b;
    b.Put("a.txt", kData);
    b.Put("a.txt.lzss", kData);
    const std::vector<std::string> files = ListDir(b.dir.path());
    // An empty path must be treated like the name of a file that doesn't exist.
    for (const std::string& path : {b.dir.File("gone.txt"), std::string()}) {
        for (const bool flag : {false, true}) {
            EXPECT_EQ(EncodeFile(b.ctx, 1, path, flag, flag).outcome(), JobOutcome::kMissingInput);
        }
    }
    for (const std::string& path : {b.dir.File("gone.txt.lzss"), std::string()}) {
        EXPECT_EQ(DecodeFile(b.ctx, path, true, true).outcome(), JobOutcome::kMissingInput);
    }
    EXPECT_EQ(ListDir(b.dir.path()), files);
    EXPECT_TRUE(b.pane.lines.empty());
    EXPECT_EQ(b.pane.clears, 0);
}

TEST(ScriptedJobs, UnknownAlgorithmIsRefusedBeforeAnythingRuns) {
    ScriptedBench b;
    mkdir(b.dir.File("my.dir").c_str(), 0777);
    // The extension is matched with its case, so LZSS in capitals is unknown. No dot, a dot at the
    // very end and a dot only in the folder's name all give an empty extension.
    const std::pair<const char*, const char*> archives[] = {
        {"a.txt.zip", "zip"}, {"a.txt.LZSS", "LZSS"}, {"readme", ""},
        {"a.", ""},           {"my.dir/readme", ""},
    };
    // The files really exist, so the refusal can't be mistaken for a missing input.
    for (const auto& [name, ext] : archives) b.Put(name, kData);
    const std::vector<std::string> files = ListDir(b.dir.path());
    for (const auto& [name, ext] : archives) {
        SCOPED_TRACE(name);
        const DecodeResult dec = DecodeFile(b.ctx, b.dir.File(name), true, true);
        ASSERT_EQ(dec.outcome(), JobOutcome::kFailed);
        EXPECT_EQ(dec.failure()->kind, JobFailure::Kind::kUnknownAlgorithm);
        EXPECT_EQ(dec.failure()->extension, ext);
        EXPECT_EQ(dec.failure()->file, b.dir.File(name));
    }
    EXPECT_EQ(ListDir(b.dir.path()), files);
    EXPECT_TRUE(b.arch.Calls().empty());
    EXPECT_TRUE(b.pane.lines.empty());
}

TEST(ScriptedJobs, NoCataloguePositionIsRefused) {
    ScriptedBench b;
    const std::string src = b.Put("a.txt", kData);
    // The nearest invalid positions on both sides: one below the first entry and one past the
    // last.
    for (const int entry : {-1, Algos::kCount}) {
        const EncodeResult enc = EncodeFile(b.ctx, entry, src, true, false);
        ASSERT_EQ(enc.outcome(), JobOutcome::kFailed);
        EXPECT_EQ(enc.failure()->kind, JobFailure::Kind::kBadEntry);
        EXPECT_EQ(enc.failure()->entry, entry);
    }
    EXPECT_TRUE(PathExists(src));
    EXPECT_TRUE(b.arch.Calls().empty());
}

}  // namespace

// A program that leaves a child of its own running: the child is stopped after the run and the
// pane says so, whether the run itself succeeded or failed.
TEST(ScriptedJobs, ProcessesAProgramLeavesRunningAreStoppedWithAWarning) {
    struct Case {
        const char* body_end;
        JobOutcome outcome;
    };
    const Case cases[] = {{"exit 0", JobOutcome::kDone}, {"exit 1", JobOutcome::kFailed}};
    for (const Case& c : cases) {
        ScriptedBench b;
        const std::string src = b.Put("a.txt", kData);
        const std::string pid_file = b.dir.File("child.pid");
        // The output is copied first, so the run with exit 0 counts as a success. The background
        // sleep would last far longer than the test, and its process number goes to a file for the
        // check below.
        b.arch.Set("lzsspack.exe", std::string("cp -- \"$2\" \"$3\"\nsleep 30 &\necho $! > '") +
                                       pid_file + "'\n" + c.body_end);
        EXPECT_EQ(EncodeFile(b.ctx, 1, src, false, false).outcome(), c.outcome) << c.body_end;
        // The assertion ends the test if the script didn't get as far as writing the number, since
        // checking process 0 would mean nothing.
        std::ifstream f(pid_file);
        pid_t pid = 0;
        ASSERT_TRUE(f >> pid) << c.body_end;
        EXPECT_TRUE(ProcessGone(pid)) << c.body_end;
        // The number in brackets is the count of stopped processes, here the one sleep.
        EXPECT_NE(std::find(b.pane.lines.begin(), b.pane.lines.end(),
                            "Предупреждение: программа lzsspack.exe оставила работающими "
                            "процессы (1); они остановлены."),
                  b.pane.lines.end())
            << c.body_end;
    }
}
