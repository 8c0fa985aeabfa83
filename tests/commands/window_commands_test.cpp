// The Encode and Decode commands without the window: their info-pane lines and table rows.
#include "window_commands.h"

#include <gtest/gtest.h>

#include "algos.h"
#include "jobs_test_support.h"

namespace {

using pb::EncodeMeasurement;
using pb::RunDecodeCommand;
using pb::RunEncodeCommand;

// The ratio is the archive's share of the source in percent, with six decimals: 456 of 1000 bytes
// gives 45.600000. It goes above 100 when the archive outgrows its source, as 104 of 100 does.
TEST(EncodeResultLines, SizesRatioWithAFullStopAndTime) {
    struct Case {
        int64_t in, out;
        int32_t ms;
        const char* ratio;
    };
    // The third row guards the division by a source size of zero. In the last row neither size
    // fits a signed 32-bit integer.
    const Case cases[] = {
        {1000, 456, 31, "45.600000"},
        {100, 104, 0, "104.000000"},               // an archive larger than its source
        {0, 3, 5, "-"},                            // an empty source has no ratio
        {6000000000, 3000000000, 9, "50.000000"},  // sizes past 32 bits
    };
    for (const Case& c : cases) {
        const std::vector<std::string> lines =
            pb::EncodeResultLines(EncodeMeasurement{c.in, c.out, c.ms, "", {}});
        // Stops here on a wrong count, because the lines below index up to 3.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[0], "Размер исходного файла: " + std::to_string(c.in) + " байт");
        EXPECT_EQ(lines[1], "Размер сжатого файла: " + std::to_string(c.out) + " байт");
        EXPECT_EQ(lines[2], std::string("Коэффициент сжатия: ") + c.ratio + " %");
        EXPECT_EQ(lines[3], "Время работы: " + std::to_string(c.ms) + " миллисекунд");
    }
}

// The match is case-sensitive and looks only at the file name's last extension. So "a.txt.bwt.huf"
// is Huffman, ".LZW" gives an empty name, and the ".lzw" in the folder of "/d/my.lzw/readme" does
// not count.
TEST(DecodedAlgorithmName, FromTheLastExtensionOnly) {
    pb::CreateAlgos();
    const std::pair<const char*, const char*> cases[] = {
        {"/d/a.txt.lzw", "LZW"}, {"/d/a.txt.bwt.huf", "Huffman"},
        {"/d/a.txt.LZW", ""},    {"/d/a.txt.xyz", ""},
        {"/d/readme", ""},       {"/d/my.lzw/readme", ""},
        {"/d/a.txt.bwt", "BWT"},
    };
    for (const auto& [archive, name] : cases) {
        // "BWT" in the table is only a marker: the expected text is taken from the catalogue
        // entry, so rewording that entry does not break this test.
        const std::string expected =
            std::string(name) == "BWT" ? pb::Catalogue()[pb::Algos::kBwt].name : name;
        EXPECT_EQ(pb::DecodedAlgorithmName(archive), expected) << archive;
    }
}

class Commands : public ::testing::Test, public ScriptedBench {};

TEST_F(Commands, EncodeWritesFourLinesAndGivesItsRow) {
    const std::string src = Put("a.txt", std::vector<uint8_t>(1000, 'x'));
    // The script stands in for the packer, with the source as its second argument and the output
    // as its third. Keeping 456 of the 1000 bytes fixes the archive size that the ratio and the
    // row are checked against.
    arch.Set("rlepack.exe", "head -c 456 \"$2\" > \"$3\"");
    const auto row = RunEncodeCommand(ctx, {src, "RLE", false, false});
    // The failure message shows the pane's last line, and the check for an empty pane comes first
    // because back() on an empty vector is undefined.
    ASSERT_TRUE(row) << (pane.lines.empty() ? "" : pane.lines.back());
    EXPECT_EQ(pane.lines[0], "Размер исходного файла: 1000 байт");
    EXPECT_EQ(pane.lines[2], "Коэффициент сжатия: 45.600000 %");
    EXPECT_EQ(pane.lines.size(), 4u);  // the job's progress lines are gone
    EXPECT_EQ(pane.clears, 2);
    EXPECT_EQ(row->file, src);
    EXPECT_EQ(row->algorithm, "RLE");
    EXPECT_FALSE(row->bwt);
    EXPECT_EQ(row->operation, "Компрессия");
    EXPECT_EQ(row->inSize, 1000);
    EXPECT_EQ(row->outSize, 456);
}

TEST_F(Commands, MissingFailedAndRefusedGiveOneLineNoRowAndKeepEverything) {
    const std::string src = Put("a.txt", {1, 2, 3});
    // The text sent to stderr must come back in parentheses at the end of the command's error
    // line.
    arch.Set("lzwpack.exe", "echo 'disk full' >&2; exit 5");
    struct Case {
        const char* what;
        // Held as a function so that each command runs inside the loop, right before its own
        // checks.
        std::function<std::optional<pb::StatRow>()> run;
        std::string line_start;
    };
    const Case cases[] = {
        {"empty path",
         [&] {
             return RunEncodeCommand(ctx, {"", "RLE", true, false});
         },
         pb::kMissingInputLine},
        {"missing source",
         [&] {
             return RunEncodeCommand(ctx, {dir.File("none"), "RLE", true, false});
         },
         pb::kMissingInputLine},
        {"failing program",
         [&] {
             return RunEncodeCommand(ctx, {src, "LZW", true, false});
         },
         "Ошибка алгоритма LZW: не удалось записать выходной файл (disk full)"},
        {"missing archive", [&] { return RunDecodeCommand(ctx, dir.File("a.txt.lzw"), true); },
         pb::kMissingInputLine},
        {"unknown extension", [&] { return RunDecodeCommand(ctx, src, true); },
         "Ошибка: расширение «.txt»"},
    };
    for (const Case& c : cases) {
        const auto row = c.run();
        EXPECT_FALSE(row) << c.what;
        // The test never empties the pane between cases, so each command has to drop the previous
        // case's line itself.
        ASSERT_EQ(pane.lines.size(), 1u) << c.what;
        // rfind from position 0 can match only at the start, so this is a prefix test.
        EXPECT_EQ(pane.lines[0].rfind(c.line_start, 0), 0u) << c.what << ": " << pane.lines[0];
        EXPECT_TRUE(PathExists(src)) << c.what;
    }
    // The listing also proves that the failed LZW run left no partial archive or scratch file
    // behind.
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"a.txt", "arch", "calls.log"}));
}

TEST_F(Commands, DecodeWritesTheTimeAndNamesTheAlgorithmByExtension) {
    const std::string archive = Put("a.txt.lzw", {1, 2, 3});
    const auto row = RunDecodeCommand(ctx, archive, true);
    ASSERT_TRUE(row) << (pane.lines.empty() ? "" : pane.lines.back());
    ASSERT_EQ(pane.lines.size(), 1u);
    EXPECT_EQ(pane.lines[0].rfind("Время работы: ", 0), 0u);
    EXPECT_EQ(row->file, archive);
    EXPECT_EQ(row->algorithm, "LZW");
    EXPECT_EQ(row->operation, "Декомпрессия");
    // A decode row carries -1 in place of both sizes, unlike the encode row.
    EXPECT_EQ(row->inSize, -1);
    EXPECT_EQ(row->outSize, -1);
    EXPECT_FALSE(PathExists(archive));
    // The algorithm's extension moves in front of the original one, so a.txt.lzw restores to
    // a.lzw.txt and not over a.txt.
    EXPECT_TRUE(PathExists(dir.File("a.lzw.txt")));  // the restored file is always kept
}

}  // namespace

namespace {

class SavedAnew : public ::testing::Test, public ScriptedBench {};

// A source saved anew during Compress with "delete source": the row counts, the result lines
// stand as always, and one more line says the source was kept.
TEST_F(SavedAnew, CompressKeepsTheNewSourceAndSaysSoInOneLine) {
    const std::string src = Put("a.txt", {1, 2, 3});
    // The copy runs first, so the archive gets the old bytes. Then mv puts a different file at the
    // source's name.
    arch.Set("lzwpack.exe", std::string(FakeArch::kCopy) + "; printf new > '" + src +
                                ".new'; mv -f '" + src + ".new' '" + src + "'");
    const auto row = RunEncodeCommand(ctx, {src, "LZW", true, false});
    ASSERT_TRUE(row) << (pane.lines.empty() ? "" : pane.lines.back());
    ASSERT_EQ(pane.lines.size(), 5u);
    // Both versions of the source are 3 bytes long, so the size cannot show that it changed.
    EXPECT_EQ(pane.lines[0], "Размер исходного файла: 3 байт");
    EXPECT_EQ(pane.lines[4], "Исходный файл изменился во время работы и не удалён: " + src);
    EXPECT_EQ(ReadFileBytes(src), (std::vector<uint8_t>{'n', 'e', 'w'}));
    EXPECT_EQ(ReadFileBytes(src + ".lzw"), (std::vector<uint8_t>{1, 2, 3}));

    const std::string archive = src + ".lzw";
    // This time the redirection rewrites the archive in place with as many bytes as before, so
    // neither the file's identity nor its size gives the change away.
    arch.Set("lzwpack.exe", std::string(FakeArch::kCopy) + "; printf new > '" + archive + "'");
    const auto restored = RunDecodeCommand(ctx, archive, true);
    ASSERT_TRUE(restored) << (pane.lines.empty() ? "" : pane.lines.back());
    // The usual time line plus the notice.
    ASSERT_EQ(pane.lines.size(), 2u);
    EXPECT_EQ(pane.lines[1], "Архив изменился во время работы и не удалён: " + archive);
    EXPECT_TRUE(PathExists(archive));
}

}  // namespace
