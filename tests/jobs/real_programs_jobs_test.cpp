// Both jobs with the built arch/ programs; runs that need a program not built yet are skipped.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "codec_cases.h"
#include "compression_jobs.h"
#include "file_utils.h"
#include "jobs_test_support.h"

using namespace pb;

namespace {

// Runs EncodeFile and then DecodeFile on files in a temporary folder, with the programs found in
// PB_ARCH_DIR doing the work. The tests compare the restored bytes with data kept in memory, and
// check the reported sizes, the files left behind and the pane's lines. Both jobs of a test share
// one context and one pane, so the pane holds their messages in running order.
class RealPrograms : public ::testing::Test {
  protected:
    void SetUp() override { CreateAlgos(); }

    // Joins the two parts without a separator, so PB_ARCH_DIR has to end in a slash.
    static bool Built(const char* exe) { return FileExists(std::string(PB_ARCH_DIR) + exe); }

    std::vector<uint8_t> Sample() const {
        std::vector<uint8_t> data = TextBytes(20000, 3);
        // A long run of one byte gives RLE something to shorten; the check that the archive is
        // smaller than its input leans on it.
        data.insert(data.end(), 3000, 'z');
        return data;
    }

    TempDir dir_;
    RecordingPane pane_;
    // Stays below pane_, because members are built in declaration order and this one is given the
    // pane.
    const JobContext ctx_{PB_ARCH_DIR, pane_};
};

struct DeleteCase {
    bool source;
    bool archive;
    bool restored;
};

TEST_F(RealPrograms, RleRoundTripDeletesOnlyWhatWasAsked) {
    // The rows delete nothing, then both inputs once used, then just the restored file, which
    // leaves a restore done for its measurement.
    const DeleteCase cases[] = {{false, false, false}, {true, true, false}, {false, false, true}};
    const std::vector<uint8_t> data = Sample();
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << c.archive << c.restored);
        const std::string src = dir_.File("a b.txt");
        // Written anew in each pass, since the second row has the source deleted.
        WriteFileBytes(src, data);
        // The pane outlives a pass, and the exact comparison below expects the lines of one pass.
        pane_.lines.clear();

        const EncodeResult enc = EncodeFile(ctx_, 0, src, c.source, false);
        ASSERT_EQ(enc.outcome(), JobOutcome::kDone) << Why(enc);
        const std::string archive = dir_.File("a b.txt.rle");
        EXPECT_EQ(enc.measurement()->input_bytes, int64_t(data.size()));
        // The reported size is checked against the file on disk.
        EXPECT_EQ(enc.measurement()->archive_bytes, int64_t(ReadFileBytes(archive).size()));
        EXPECT_LT(enc.measurement()->archive_bytes, enc.measurement()->input_bytes);
        EXPECT_EQ(PathExists(src), !c.source);

        const DecodeResult dec = DecodeFile(ctx_, archive, c.archive, c.restored);
        ASSERT_EQ(dec.outcome(), JobOutcome::kDone) << Why(dec);
        const std::string restored = dir_.File("a b.rle.txt");
        // The measurement names the restored file even when the job was asked to delete it.
        EXPECT_EQ(dec.measurement()->restored, restored);
        EXPECT_FALSE(dec.measurement()->bwt_used);
        EXPECT_EQ(PathExists(archive), !c.archive);
        if (c.restored) {
            EXPECT_FALSE(PathExists(restored));
        } else {
            // In the second row the source and the archive are both gone by now, so the bytes in
            // memory are the reference.
            EXPECT_EQ(ReadFileBytes(restored), data);
        }
        EXPECT_EQ(pane_.lines, (std::vector<std::string>{
                                   "Компрессия алгоритмом RLE ...", "Компрессия завершена.",
                                   "Декомпрессия алгоритмом RLE ...", "Декомпрессия завершена."}));
        // Clears this pass's files, so that the existence checks of the next pass speak of its own
        // output.
        DeleteFile(archive);
        DeleteFile(restored);
    }
}

TEST_F(RealPrograms, BwtRoundTripLeavesNoIntermediate) {
    if (!Built("bwtpack.exe")) GTEST_SKIP() << "bwtpack.exe is not built yet";
    const std::vector<uint8_t> data = Sample();
    const std::string src = dir_.File("readme");
    WriteFileBytes(src, data);

    const EncodeResult enc = EncodeFile(ctx_, 0, src, false, true);
    ASSERT_EQ(enc.outcome(), JobOutcome::kDone) << Why(enc);
    const std::string archive = dir_.File("readme.bwt.rle");
    EXPECT_EQ(enc.measurement()->archive, archive);
    // The input size is that of the original source, though the RLE program was fed the BWT
    // intermediate.
    EXPECT_EQ(enc.measurement()->input_bytes, int64_t(data.size()));
    EXPECT_EQ(enc.measurement()->archive_bytes, int64_t(ReadFileBytes(archive).size()));
    // The exact listing would expose a leftover readme.bwt.
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"readme", "readme.bwt.rle"}));

    const DecodeResult dec = DecodeFile(ctx_, archive, false, false);
    ASSERT_EQ(dec.outcome(), JobOutcome::kDone) << Why(dec);
    EXPECT_TRUE(dec.measurement()->bwt_used);
    EXPECT_EQ(ReadFileBytes(dir_.File("readme.rle.bwt.out")), data);
    EXPECT_EQ(ListDir(dir_.path()),
              (std::vector<std::string>{"readme", "readme.bwt.rle", "readme.rle.bwt.out"}));
    // Encoding finishes the BWT step before compression is announced, while decoding runs it
    // between the start and end lines of the decompression.
    EXPECT_EQ(pane_.lines, (std::vector<std::string>{
                               "BWT-преобразование...", "BWT-преобразование завершено.",
                               "Компрессия алгоритмом RLE ...", "Компрессия завершена.",
                               "Декомпрессия алгоритмом RLE ...", "BWT-преобразование...",
                               "BWT-преобразование завершено.", "Декомпрессия завершена."}));
}

TEST_F(RealPrograms, EmptySourceIsMeasured) {
    const std::string src = dir_.File("empty");
    WriteFileBytes(src, {});
    const EncodeResult enc = EncodeFile(ctx_, 0, src, false, false);
    ASSERT_EQ(enc.outcome(), JobOutcome::kDone) << Why(enc);
    EXPECT_EQ(enc.measurement()->input_bytes, 0);
    // Even an empty source gives an archive with some bytes in it.
    EXPECT_GT(enc.measurement()->archive_bytes, 0);
    const DecodeResult dec = DecodeFile(ctx_, src + ".rle", false, false);
    ASSERT_EQ(dec.outcome(), JobOutcome::kDone) << Why(dec);
    EXPECT_TRUE(ReadFileBytes(dir_.File("empty.rle.out")).empty());
}

TEST_F(RealPrograms, RefusedInputsFailWithTheProgramsReason) {
    // The .rle name selects the algorithm, so the refusal has to come from the program reading the
    // contents.
    const std::string archive = dir_.File("junk.txt.rle");
    const std::vector<uint8_t> junk = TextBytes(100, 1);
    WriteFileBytes(archive, junk);
    // Deletion of the archive is requested on purpose: it must not happen when the restore fails.
    const DecodeResult dec = DecodeFile(ctx_, archive, true, false);
    ASSERT_EQ(dec.outcome(), JobOutcome::kFailed);
    EXPECT_EQ(dec.failure()->kind, JobFailure::Kind::kExitStatus);
    EXPECT_NE(dec.failure()->exit_code, 0);
    EXPECT_FALSE(dec.failure()->stderr_line.empty());
    EXPECT_EQ(ReadFileBytes(archive), junk) << "a failed restore keeps the archive";
    // No partly written output may remain beside the archive.
    EXPECT_EQ(ListDir(dir_.path()), (std::vector<std::string>{"junk.txt.rle"}));
}

}  // namespace
