// The progress line's calibration: which files are sampled, how a sample is cut, and the run
// loop's calibration with the real programs (asked for or not, stopped in the middle, written to
// and read back from the JSON), and Ctrl+C during it from a terminal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "algos.h"
#include "bench_output.h"
#include "bench_read.h"
#include "bench_run.h"
#include "cancel_flag.h"
#include "cli_test_support.h"
#include "json_reader.h"
#include "progress_calibration.h"

using namespace pb;

namespace {

constexpr int64_t kMiB = 1 << 20;

TEST(ProgressCalibration, PlansTheLargestFilesWithinTheCapAndTheShare) {
    constexpr int64_t k64 = kSamplePieceBytes, k16 = kSmallestPieceBytes;
    struct Case {
        const char* what;
        std::vector<int64_t> bytes;
        int attempts;
        std::vector<size_t> sampled;
        int64_t piece_bytes;
    };
    const std::vector<Case> cases = {
        {"every large file of a run with repeats, in file order",
         {10 * kMiB, 30 * kMiB, 6 * kMiB, 5 * kMiB},
         4,
         {0, 1, 2, 3},
         k64},
        // 2 % of 51 MiB is 1 MiB: four samples of 256 KiB.
        {"one attempt each: smaller pieces so every large file has one",
         {10 * kMiB, 30 * kMiB, 6 * kMiB, 5 * kMiB},
         1,
         {0, 1, 2, 3},
         k64 / 2},
        // 2 % of 20 MiB is 410 KiB: three samples of the smallest, 128 KiB.
        {"one attempt on five files: the largest three at the smallest pieces",
         {4 * kMiB, 3 * kMiB, 5 * kMiB, 6 * kMiB, 2 * kMiB},
         1,
         {0, 2, 3},
         k16},
        {"files below four samples' size are left to the votes",
         {kSampledFileBytes - 1, 100, kSampledFileBytes, -1},
         1000,
         {2},
         k64},
        {"small files only: nothing", std::vector<int64_t>(500, 40000), 100, {}, k64},
        {"no attempts: nothing", {100 * kMiB}, 0, {}, k16},
        {"no files: nothing", {}, 4, {}, k64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CalibrationPlan plan = PlanCalibration(c.bytes, c.attempts);
        EXPECT_EQ(plan.files, c.sampled);
        EXPECT_EQ(plan.piece_bytes, c.piece_bytes);
    }

    // A corpus of thousands of large files: only the largest kMaxSampledFiles, ties by order.
    std::vector<int64_t> many(3000, 8 * kMiB);
    many[2999] = 9 * kMiB;
    const CalibrationPlan plan = PlanCalibration(many, 3);
    ASSERT_EQ(plan.files.size(), size_t(kMaxSampledFiles));
    EXPECT_EQ(plan.files.back(), 2999u);
    EXPECT_EQ(plan.files[size_t(kMaxSampledFiles) - 2], size_t(kMaxSampledFiles) - 2);
    EXPECT_EQ(plan.piece_bytes, k64);
}

// A file whose every 4-byte word holds its own offset, so each piece shows where it was cut.
TEST(ProgressCalibration, CutsEvenlySpreadPiecesOrTheWholeSmallFile) {
    const TempDir dir;
    const int64_t bytes = 3 * kMiB + 4;
    std::vector<uint8_t> data(static_cast<size_t>(bytes));
    for (int64_t i = 0; i + 4 <= bytes; i += 4)
        for (int b = 0; b < 4; ++b) data[size_t(i + b)] = uint8_t(uint32_t(i) >> (8 * b));
    WriteFileBytes(dir.File("big"), data);
    std::string error;
    for (const int64_t piece : {kSamplePieceBytes, kSmallestPieceBytes}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        const std::string out = dir.File("sample" + std::to_string(piece));
        ASSERT_TRUE(CutSample(dir.File("big"), bytes, piece, out, error)) << error;
        const std::vector<uint8_t> sample = ReadFileBytes(out);
        ASSERT_EQ(int64_t(sample.size()), kSamplePieces * piece);
        for (int k = 0; k < kSamplePieces; ++k) {
            const int64_t at = (bytes - piece) * k / (kSamplePieces - 1);
            SCOPED_TRACE("piece " + std::to_string(k));
            EXPECT_TRUE(std::equal(sample.begin() + k * piece, sample.begin() + (k + 1) * piece,
                                   data.begin() + at));
        }
        EXPECT_TRUE(std::equal(sample.end() - 4, sample.end(), data.end() - 4))
            << "the last piece ends the file";
    }

    const std::vector<uint8_t> small(data.begin(), data.begin() + 1000);
    WriteFileBytes(dir.File("small"), small);
    ASSERT_TRUE(
        CutSample(dir.File("small"), 1000, kSamplePieceBytes, dir.File("small.sample"), error));
    EXPECT_EQ(ReadFileBytes(dir.File("small.sample")), small);

    // A file shorter than it was planned, or gone: no sample is left behind.
    EXPECT_FALSE(CutSample(dir.File("small"), bytes, kSamplePieceBytes, dir.File("short.sample"),
                           error));
    EXPECT_FALSE(PathExists(dir.File("short.sample")));
    EXPECT_FALSE(CutSample(dir.File("missing"), bytes, kSamplePieceBytes, dir.File("gone.sample"),
                           error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(PathExists(dir.File("gone.sample")));
}

// Records what the loop starts; stops it at the n-th calibration attempt when asked.
class Watch : public BenchObserver {
  public:
    explicit Watch(CancelFlag* stop = nullptr, int stop_at = -1) : stop_(stop), stop_at_(stop_at) {}
    void AttemptStarted(const BenchProgress& p) override {
        if (p.calibration) {
            EXPECT_EQ(measured, 0) << "the calibration comes first";
            EXPECT_LT(p.seconds_left, 0) << "no estimate while it runs";
            if (++calibrating == stop_at_ && stop_ != nullptr) stop_->Cancel();
        } else {
            ++measured;
            if (measured > 1) {
                EXPECT_GE(p.seconds_left, 0);
            }
        }
    }
    void FileFinished(const FileResult&) override {}
    int calibrating = 0, measured = 0;

  private:
    CancelFlag* stop_;
    int stop_at_;
};

class CalibratedRun : public ::testing::Test {
  protected:
    void SetUp() override {
        CreateAlgos();
        // Large enough for a sample at 13 attempts (2 % of 2.5 MiB x 13 is over one sample).
        std::vector<uint8_t> text;
        for (int i = 0; text.size() < size_t(kSampledFileBytes + kMiB / 2); ++i) {
            const std::string line = "row " + std::to_string(i % 1013) + " of the table\n";
            text.insert(text.end(), line.begin(), line.end());
        }
        WriteFileBytes(dir_.File("large"), text);
        WriteFileBytes(dir_.File("small"), std::vector<uint8_t>(text.begin(), text.begin() + 900));
        work_ = dir_.File("work");
        mkdir(work_.c_str(), 0700);
        options_.entries = {Catalogue().GetIndexByExt("rle"), Catalogue().GetIndexByExt("huf")};
        options_.bwt = BwtMode::kNo;
        options_.runs = 12;
        options_.warmup = 1;
    }
    BenchSetup SetupOf(bool calibrate, const CancelFlag* cancel = nullptr) const {
        return {PB_ARCH_DIR, work_, cancel, "", calibrate};
    }
    std::vector<std::string> Files() const { return {dir_.File("small"), dir_.File("large")}; }

    TempDir dir_;
    std::string work_;
    CliOptions options_;
};

TEST_F(CalibratedRun, SamplesTheLargeFileOnlyWhenAskedAndReportsNoSampleAsMeasured) {
    for (const bool calibrate : {false, true}) {
        SCOPED_TRACE(calibrate ? "with the progress line" : "without it");
        Watch watch;
        const BenchReport report = RunBench(SetupOf(calibrate), options_, Files(), watch);
        EXPECT_EQ(report.calibration.ran, calibrate);
        EXPECT_EQ(report.calibration.files, calibrate ? 1 : 0);
        EXPECT_EQ(report.calibration.runs, calibrate ? 2 : 0) << "each variant once on the sample";
        EXPECT_EQ(watch.calibrating, calibrate ? 2 : 0);
        EXPECT_EQ(watch.measured, 2 * 2 * 13);
        ASSERT_EQ(report.files.size(), 2u);
        for (const FileResult& f : report.files)
            for (const VariantResult& v : f.variants) EXPECT_EQ(v.samples.size(), 12u);
        EXPECT_TRUE(report.AllSucceeded(2));
        EXPECT_TRUE(ListDir(work_).empty()) << "the sample is gone";
        EXPECT_GE(report.calibration.seconds, 0);

        // The JSON says whether it ran and what it cost, and reads back the same.
        const std::string json = BenchJson(report, options_);
        const std::optional<Json> doc = JsonReader::Parse(json);
        ASSERT_TRUE(doc);
        const Json& c = (*doc)["calibration"];
        if (!calibrate) {
            EXPECT_EQ(c.type, Json::Type::kNull);
        } else {
            EXPECT_EQ(c["files"].number, 1);
            EXPECT_EQ(c["runs"].number, 2);
            EXPECT_NEAR(c["seconds"].number, report.calibration.seconds, 1e-6);
        }
        StoredRun back;
        std::string error;
        ASSERT_TRUE(ReadBenchJson(json, back, error)) << error;
        EXPECT_EQ(BenchJson(back.report, back.options), json);
    }
}

// Ctrl+C while the samples run: nothing is measured, the run says it was stopped, and no sample
// is left in the workdir.
TEST_F(CalibratedRun, AStopDuringTheCalibrationEndsTheRunCleanly) {
    CancelFlag cancel;
    Watch watch(&cancel, 2);
    const BenchReport report = RunBench(SetupOf(true, &cancel), options_, Files(), watch);
    EXPECT_TRUE(report.cancelled);
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(watch.measured, 0);
    EXPECT_EQ(report.calibration.runs, 1) << "the second was stopped";
    EXPECT_TRUE(ListDir(work_).empty());
}

// A terminal for the program's stderr, so it shows the progress line and calibrates.
class Terminal {
  public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~Terminal() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    int slave() const { return slave_; }
    void CloseSlave() {
        close(slave_);
        slave_ = -1;
    }
    // Everything written so far, waiting up to ms for more.
    const std::string& Read(int ms) {
        pollfd p{master_, POLLIN, 0};
        char buf[4096];
        while (poll(&p, 1, ms) > 0 && (p.revents & POLLIN) != 0) {
            const ssize_t n = read(master_, buf, sizeof buf);
            if (n <= 0) break;
            text_.append(buf, size_t(n));
            ms = 0;
        }
        return text_;
    }

  private:
    int master_ = -1, slave_ = -1;
    std::string text_;
};

// Ctrl+C while a program runs on a sample: the program is stopped, the files say the run was
// stopped with nothing measured and how far the calibration came, the workdir is left empty and
// the exit status is 130.
TEST(CliCalibration, InterruptDuringTheCalibrationIsACleanStop) {
    CreateAlgos();
    const TempDir dir;
    Terminal terminal;
    ASSERT_GE(terminal.slave(), 0) << "no pseudo-terminal";
    std::string text;
    for (int i = 0; text.size() < size_t(kSampledFileBytes + kMiB / 2); ++i)
        text += "record " + std::to_string(i % 4099) + " of the file\n";
    std::ofstream(dir.File("large"), std::ios::binary) << text;
    mkdir(dir.File("work").c_str(), 0755);
    const std::string marker = dir.File("started"), pid_file = dir.File("pid");
    const std::string slow =
        WriteScript(dir, "slow",
                    "if [ \"$1\" = e ]; then echo $$ > '" + pid_file + "'; echo \"$2\" > '" +
                        marker + "'; exec sleep 30; fi\ncp -- \"$2\" \"$3\"");
    const pid_t pid =
        StartCli(dir,
                 {dir.File("large"), "--algos", "rle", "--bwt", "no", "--program", "slow=" + slow,
                  "--workdir", dir.File("work"), "--json", dir.File("r.json")},
                 {.stderr_fd = terminal.slave()});
    terminal.CloseSlave();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!PathExists(marker) && std::chrono::steady_clock::now() < deadline) terminal.Read(10);
    ASSERT_TRUE(PathExists(marker));
    EXPECT_NE(ReadText(marker).find("/sample/"), std::string::npos) << "a sample, not the file";
    EXPECT_NE(terminal.Read(600).find("calibrating 1/1"), std::string::npos) << terminal.Read(0);
    kill(pid, SIGINT);
    const CliRun r = WaitCli(dir, pid);
    terminal.Read(0);
    ExpectACleanStop(r, dir, pid_file);

    const std::optional<Json> json = JsonReader::Parse(ReadText(dir.File("r.json")));
    ASSERT_TRUE(json);
    EXPECT_TRUE((*json)["cancelled"].boolean);
    EXPECT_TRUE((*json)["files"].items.empty());
    const Json& c = (*json)["calibration"];
    ASSERT_EQ(c.type, Json::Type::kObject);
    EXPECT_EQ(c["files"].number, 1);
    EXPECT_EQ(c["runs"].number, (*json)["null_program"].IsNull() ? 1 : 2)
        << "the null program and RLE finished before it";
}

}  // namespace
