// The round trip in a private folder with the caller's own runner: which programs run in which
// order under which names, where a failed or cancelled program stops it, that nothing is written
// beside the user's file; and the one verdict on how a program run ended.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algos.h"
#include "cancel_flag.h"
#include "program_run.h"
#include "recording_pane.h"
#include "round_trip.h"
#include "temp_dir.h"

using namespace pb;

namespace {

// How the fake runner ends one of its runs.
enum class Fate { kCopy, kExit3, kSignal, kTruncate, kCancel };

// Runs nothing: records "<exe> <mode> <input> <output>" (the folder's part cut off) and copies
// input to output, or ends the call numbered fate_at as fate says.
class FakeRunner : public ProgramRunner {
  public:
    // The slash is added so that cutting the folder's part off a path takes the separator with it
    // and leaves a bare file name. The flag is held by reference and must outlive the runner.
    FakeRunner(const std::string& folder, int fate_at, Fate fate, CancelFlag& cancel)
        : folder_(folder + "/"), fate_at_(fate_at), fate_(fate), cancel_(cancel) {}

    // Hands back a result made up by hand. A call that isn't fated behaves as a program that exits
    // 0 and whose output equals its input, so a chain of such calls restores the source exactly.
    ProcessResult Run(const AlgoInfo& algo, const char* mode, const std::string& input,
                      const std::string& output) override {
        // A path outside the private folder is kept whole. The user's source therefore shows up in
        // full, and a file put in any other place would break the comparison of calls.
        const auto shown = [&](const std::string& p) {
            return p.starts_with(folder_) ? p.substr(folder_.size()) : p;
        };
        // Read before the call is recorded, so the size is this run's number counted from 0. With
        // fate_at 2, two calls are already stored and the third run is the fated one; -1 matches
        // no run.
        const bool fated = int(calls.size()) == fate_at_;
        calls.push_back(algo.exe + " " + mode + " " + shown(input) + " " + shown(output));
        ProcessResult r;
        r.started = true;
        const Fate fate = fated ? fate_ : Fate::kCopy;
        // A killed run has no exit status, so exited stays unset and no output is written.
        if (fate == Fate::kSignal) {
            r.signalled = true;
            r.signal = 9;
            return r;
        }
        r.exited = true;
        r.exit_code = fate == Fate::kExit3 ? 3 : 0;
        if (fate == Fate::kCancel) {
            cancel_.Cancel();
            r.cancelled = true;  // a run stopped on request is cancelled however it then ended
        }
        // Both ends leave no output file, so whatever is in the folder afterwards comes from
        // earlier runs.
        if (fate == Fate::kExit3 || fate == Fate::kCancel) return r;
        std::vector<uint8_t> bytes = ReadFileBytes(input);
        // This run still reports exit code 0, so only the comparison with the source can notice
        // the loss: the 11 bytes of the test's source come back as 10.
        if (fate == Fate::kTruncate && !bytes.empty()) bytes.pop_back();
        WriteFileBytes(output, bytes);
        return r;
    }

    std::vector<std::string> calls;

  private:
    std::string folder_;
    int fate_at_;
    Fate fate_;
    CancelFlag& cancel_;
};

// Keeps one entry for each reported compression, so the number of entries tells whether the trip
// got as far as a finished archive.
class Compressions : public RoundTripObserver {
  public:
    bool Compressed(const EncodeMeasurement& m) override {
        archive_bytes.push_back(m.archive_bytes);
        return true;
    }
    std::vector<int64_t> archive_bytes;
};

// One trip and what must be seen after it. A cancelled trip expects failed to be kNone, because a
// stop on request isn't counted as a failure of any step.
struct TripCase {
    const char* what;
    bool bwt;
    int fate_at;  // -1: every run copies
    Fate fate;
    std::vector<std::string> calls;
    RoundTripStep failed;
    bool cancelled;
    std::vector<std::string> left;  // the private folder's files afterwards
};

}  // namespace

// Each case gets fresh folders, runner and flag, so neither the call numbers nor the files of one
// trip can leak into the next.
TEST(RoundTripPrivateFolder, ProgramsNamesAndStops) {
    CreateAlgos();
    // SRC stands for the full path of the source, which isn't known until a case has made its
    // temporary folder.
    const std::vector<std::string> plain = {"lzwpack.exe e SRC input.lzw",
                                            "lzwpack.exe d input.lzw restored"};
    const std::vector<std::string> bwt = {
        "bwtpack.exe e SRC input.bwt", "lzwpack.exe e input.bwt input.bwt.lzw",
        "lzwpack.exe d input.bwt.lzw restored.bwt", "bwtpack.exe d restored.bwt restored"};
    // The first n calls of the BWT chain, with n at most 4. A trip stopped by run number k must
    // show first(k + 1): the run that ended it is recorded, and nothing may follow.
    const auto first = [&](size_t n) {
        return std::vector<std::string>(bwt.begin(), bwt.begin() + n);
    };
    // The expected leftovers show what is cleaned up. When the restore is killed the archive stays
    // but input.bwt is gone, while a cancelled compression also loses the input.bwt that its
    // successful pre-pass had made.
    const TripCase cases[] = {
        {"plain",
         false,
         -1,
         Fate::kCopy,
         plain,
         RoundTripStep::kNone,
         false,
         {"input.lzw", "restored"}},
        {"with BWT, intermediates removed",
         true,
         -1,
         Fate::kCopy,
         bwt,
         RoundTripStep::kNone,
         false,
         {"input.bwt.lzw", "restored"}},
        {"pre-pass fails", true, 0, Fate::kExit3, first(1), RoundTripStep::kCompress, false, {}},
        {"restore killed",
         true,
         2,
         Fate::kSignal,
         first(3),
         RoundTripStep::kRestore,
         false,
         {"input.bwt.lzw"}},
        {"post-pass loses a byte",
         true,
         3,
         Fate::kTruncate,
         bwt,
         RoundTripStep::kVerify,
         false,
         {"input.bwt.lzw", "restored"}},
        {"cancelled in the compression",
         true,
         1,
         Fate::kCancel,
         first(2),
         RoundTripStep::kNone,
         true,
         {}},
    };
    for (const TripCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Two separate folders let the end of the test check the user's side and the working side
        // independently.
        const TempDir user, work;
        const std::string source = user.File("a.txt");
        WriteFileBytes(source, {'a', 'b', 'r', 'a', 'c', 'a', 'd', 'a', 'b', 'r', 'a'});
        CancelFlag cancel;
        FakeRunner runner(work.path(), c.fate_at, c.fate, cancel);
        RecordingPane pane;
        // The program folder doesn't exist, so the trip can succeed only by going through the
        // given runner.
        const JobContext ctx{"/nowhere/", pane, &cancel, &runner};
        RoundTripRequest request;
        request.algo = &Catalogue()[Catalogue().GetIndexByExt("lzw")];
        request.source = source;
        request.bwt = c.bwt;
        request.naming = RoundTripNaming::kPrivateFolder;
        request.folder = work.path();
        Compressions seen;
        const RoundTripResult r = RunRoundTrip(ctx, request, seen);

        // The expected calls are copied because the placeholder is replaced in place and the case
        // itself is const.
        std::vector<std::string> want = c.calls;
        for (std::string& call : want)
            if (const size_t at = call.find("SRC"); at != std::string::npos)
                call.replace(at, 3, source);
        EXPECT_EQ(runner.calls, want);
        EXPECT_EQ(r.failed, c.failed);
        EXPECT_EQ(r.cancelled, c.cancelled);
        EXPECT_EQ(ListDir(work.path()), c.left);
        EXPECT_EQ(ListDir(user.path()), std::vector<std::string>{"a.txt"});
        // A failed restore or comparison comes after a finished archive, so the observer must have
        // been told once in those cases too.
        const bool compressed = c.failed != RoundTripStep::kCompress && !c.cancelled;
        EXPECT_EQ(seen.archive_bytes.size(), compressed ? 1u : 0u);
        if (c.failed == RoundTripStep::kCompress) {
            // Stops the test here if there is no failure, since the next lines dereference it.
            ASSERT_TRUE(r.failure);
            EXPECT_EQ(r.failure->kind, JobFailure::Kind::kExitStatus);
            EXPECT_EQ(r.failure->exit_code, 3);
        }
        if (c.failed == RoundTripStep::kRestore) {
            ASSERT_TRUE(r.failure);
            EXPECT_EQ(r.failure->kind, JobFailure::Kind::kSignal);
        }
        if (c.failed == RoundTripStep::kVerify) {
            EXPECT_EQ(r.comparison.outcome, FileComparison::Outcome::kDifferent);
        }
    }
}

// A program of the caller's (not in the catalogue) names its archive with its own extension.
TEST(RoundTripPrivateFolder, AProgramOfTheCallersNamesItsArchive) {
    CreateAlgos();
    const TempDir user, work;
    const std::string source = user.File("a.txt");
    WriteFileBytes(source, {'x'});
    CancelFlag cancel;
    FakeRunner runner(work.path(), -1, Fate::kCopy, cancel);
    RecordingPane pane;
    // The job is given no cancel flag here. The runner needs one for its constructor, but with no
    // fated run it doesn't touch it.
    const JobContext ctx{"/nowhere/", pane, nullptr, &runner};
    const AlgoInfo mine{-1, "mine", "mine", "mine.sh", false};
    RoundTripRequest request;
    request.algo = &mine;
    request.source = source;
    request.naming = RoundTripNaming::kPrivateFolder;
    request.folder = work.path();
    Compressions seen;
    const RoundTripResult r = RunRoundTrip(ctx, request, seen);
    EXPECT_EQ(r.failed, RoundTripStep::kNone);
    // The archive takes the ending mine, while the restored file has the same fixed name as with a
    // catalogue program.
    EXPECT_EQ(runner.calls, (std::vector<std::string>{"mine.sh e " + source + " input.mine",
                                                      "mine.sh d input.mine restored"}));
}

// Several fields of a result can be set at once, so these cases pin down which of them wins.
TEST(ProgramEnd, OneVerdictInOrder) {
    // The signal number isn't a parameter and keeps its default, so the verdict has to rest on the
    // signalled field.
    const auto make = [](bool started, bool exited, int code, bool signalled, bool cancelled,
                         bool timed_out) {
        ProcessResult r;
        r.started = started;
        r.exited = exited;
        r.exit_code = code;
        r.signalled = signalled;
        r.cancelled = cancelled;
        r.timed_out = timed_out;
        return r;
    };
    // A request to cancel outranks even a clean exit 0, and a time limit outranks both the request
    // and the signal that are set along with it. A run that never started is kNotStarted only if
    // nobody cancelled it.
    const struct {
        ProcessResult r;
        ProgramEnd want;
    } cases[] = {
        {make(true, true, 0, false, false, false), ProgramEnd::kSucceeded},
        {make(true, true, 0, false, true, false), ProgramEnd::kCancelled},
        {make(false, false, -1, false, true, false), ProgramEnd::kCancelled},  // before its start
        {make(false, false, -1, false, false, false), ProgramEnd::kNotStarted},
        {make(true, false, -1, true, true, true), ProgramEnd::kTimedOut},  // a limit, no request
        {make(true, false, -1, true, false, false), ProgramEnd::kSignalled},
        {make(true, false, -1, false, false, false), ProgramEnd::kUnknownEnd},
        {make(true, true, 5, false, false, false), ProgramEnd::kExitStatus},
    };
    // The rows carry no label, so the index is printed to identify the one that failed.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ProgramEndOf(cases[i].r), cases[i].want) << i;
}
