// Copying rows as tab-separated text, and the chart's points from the table's rows.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "full_test_rows.h"
#include "stat_chart.h"
#include "stat_copy.h"
#include "stat_files.h"
#include "stat_table.h"

using namespace pb;

namespace {

// Ends in a line feed, so a test appends its expected data rows directly. The comparisons are of
// whole strings, so a changed byte in a column title shows up here as well as in the rows.
const char kHeaderLine[] =
    "Файл\tАлгоритм\tBWT\tОпреация\tВход (байт)\tВыход (байт)\tСжатие (%)\tВремя (мсек.)\n";

// The separator is set before the caller adds a row, so each ratio cell of a test is written with
// the same one. The grid comes back with its header and no data.
StatGrid HeaderedGrid(const std::string& decimal_sep = ".") {
    StatGrid grid;
    SetStatHeader(grid);
    grid.SetDecimalSeparator(decimal_sep);
    return grid;
}

// The four rows cover the ways a ratio cell can look: 1 of 3 bytes gives 33,3333333333333,
// unmeasured sizes of -1 give "-", 1 of 2000000 gives 5E-5, and an input of 0 gives "-" because
// there is nothing to divide by.
TEST(StatCopy, SelectedRowsWithTheHeaderExactlyAsTheCellsShowThem) {
    StatGrid grid = HeaderedGrid(",");
    AddStatRow(grid, {"/d/a.txt", "LZW", false, kCompressionText, 3, 1, 7});
    AddStatRow(grid, {"/d/a.txt.lzw", "LZW", false, kDecompressionText, -1, -1, 4});
    AddStatRow(grid, {"/d/a.txt", "LZAri", true, kCompressionText, 2000000, 1, 12});
    AddStatRow(grid, {"/d/b.txt", "RLE", false, kCompressionText, 0, 0, 0});

    // Rows are counted from 1 below the header, so 2 to 3 means the restore and the LZAri run. The
    // comma in the ratio comes from the grid's separator, not from the copying.
    const std::string two_rows = std::string(kHeaderLine) +
                                 "/d/a.txt.lzw\tLZW\tНет\tДекомпрессия\t-\t-\t-\t4\n"
                                 "/d/a.txt\tLZAri\tДа\tКомпрессия\t2000000\t1\t5E-5\t12\n";
    EXPECT_EQ(StatGridTsv(grid, 2, 3), two_rows);
    // The ends may come in either order: 3 to 2 copies the same rows, still from the top down.
    EXPECT_EQ(StatGridTsv(grid, 3, 2), two_rows);
    EXPECT_EQ(
        StatGridTsv(grid, 1, 1),
        std::string(kHeaderLine) + "/d/a.txt\tLZW\tНет\tКомпрессия\t3\t1\t33,3333333333333\t7\n");
    // Beyond the data rows the range is clamped, as a selection is.
    EXPECT_EQ(StatGridTsv(grid, 4, 99),
              std::string(kHeaderLine) + "/d/b.txt\tRLE\tНет\tКомпрессия\t0\t0\t-\t0\n");
}

// Asking for row 1 of a table without data must not copy a blank line. This is checked both before
// a row was ever added and after ClearStat has removed one.
TEST(StatCopy, TheEmptyTableGivesTheHeaderAlone) {
    StatGrid grid = HeaderedGrid();
    EXPECT_EQ(StatGridTsv(grid, 1, 1), kHeaderLine);
    AddStatRow(grid, {"x", "RLE", false, kCompressionText, 1, 1, 1});
    ClearStat(grid);
    EXPECT_EQ(StatGridTsv(grid, 1, 1), kHeaderLine);
}

// A cell is quoted when it holds a tab, a line feed or a carriage return, or when it begins with a
// quote. Inside a quoted cell each quote is doubled, so a cell starting with "quoted" gets three
// quotes in front: one opens the cell and two stand for its own.
TEST(StatCopy, CellsThatWouldSplitACellOrRowAreQuoted) {
    struct Case {
        const char* cell;
        const char* written;
    };
    const Case cases[] = {
        {"/d/plain name.txt", "/d/plain name.txt"},
        {"/d/say \"hi\".txt", "/d/say \"hi\".txt"},  // quotes inside are taken literally
        {"/d/tab\there.txt", "\"/d/tab\there.txt\""},
        {"/d/two\nlines", "\"/d/two\nlines\""},
        {"/d/cr\rhere", "\"/d/cr\rhere\""},
        {"\"quoted\" start", "\"\"\"quoted\"\" start\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // StatRowsTsv takes plain texts, so no grid is needed. The other cells need no quoting,
        // which leaves the first one as the only thing that varies between cases.
        const StatGrid::RowTexts header{"h0", "h1", "h2", "h3", "h4", "h5", "h6", "h7"};
        const StatGrid::RowTexts row{c.cell, "RLE", "Нет", "Компрессия", "1", "1", "100", "0"};
        EXPECT_EQ(StatRowsTsv(header, {row}), "h0\th1\th2\th3\th4\th5\th6\th7\n" +
                                                  std::string(c.written) +
                                                  "\tRLE\tНет\tКомпрессия\t1\t1\t100\t0\n")
            << c.cell;
    }
}

// A ratio is accepted with a dot, a comma or the separator passed in, and with an exponent. Signs,
// blanks, a percent sign, a second separator, "inf" and "nan" make the whole text invalid, and so
// does 1E999, which is beyond the range of a double.
TEST(ChartNumbers, RatioWithEitherSeparatorAndTimeAsAPlainNumber) {
    struct Case {
        const char* text;
        const char* sep;
        // An empty optional means that the text has to be refused, which is different from a ratio
        // of 0.
        std::optional<double> ratio;
    };
    const Case cases[] = {
        {"25", ".", 25.0},
        {"33.3333333333333", ".", 33.3333333333333},
        {"33,3333333333333", ".", 33.3333333333333},
        {"1,5E-5", ",", 1.5e-5},
        {"5E-5", ".", 5e-5},
        {"1.23456789012346E19", ".", 1.23456789012346e19},
        {"0", ".", 0.0},
        {"0\xD9\xAB"
         "5",
         "\xD9\xAB", 0.5},  // the grid's own multi-byte separator
        {"-", ".", std::nullopt},
        {"", ".", std::nullopt},
        {"-2.5", ".", std::nullopt},
        {"+2.5", ".", std::nullopt},
        {"2.5%", ".", std::nullopt},
        {" 2.5", ".", std::nullopt},
        {"1,2,3", ".", std::nullopt},
        {"inf", ".", std::nullopt},
        {"nan", ".", std::nullopt},
        {"1E999", ".", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = ParseRatioText(c.text, c.sep);
        // Stops the test on a mismatch, because the comparison below reads both optionals and
        // needs both to hold a value.
        ASSERT_EQ(got.has_value(), c.ratio.has_value()) << c.text;
        if (got) {
            EXPECT_DOUBLE_EQ(*got, *c.ratio) << c.text;
        }
    }
    // A time is digits only: 0 is a valid time, while a minus sign, a trailing blank, "-" and the
    // empty text give no value.
    EXPECT_EQ(ParseTimeText("0"), 0);
    EXPECT_EQ(ParseTimeText("123456"), 123456);
    EXPECT_EQ(ParseTimeText("-5"), std::nullopt);
    EXPECT_EQ(ParseTimeText("12 "), std::nullopt);
    EXPECT_EQ(ParseTimeText("-"), std::nullopt);
    EXPECT_EQ(ParseTimeText(""), std::nullopt);
}

// Nine algorithms, each run plain and with BWT, make 18 points of a kind. Every run has a
// compression row and a restore row, so the table holds 36 data rows, and the header makes 37.
TEST(ChartData, AFullTestGivesEighteenPointsOfEachKindPerAlgorithmPlainAndBwt) {
    StatGrid grid = HeaderedGrid();
    full_test_rows::Add(grid, "/data/my.dir/paper1");
    ASSERT_EQ(grid.RowCount(), 37);

    for (const ChartKind kind : {ChartKind::kCompression, ChartKind::kDecompression}) {
        // An empty file name asks for the first file in the table, which here is the only one.
        const StatChart chart = BuildStatChart(grid, kind, "");
        EXPECT_EQ(chart.files, std::vector<std::string>{"/data/my.dir/paper1"});
        EXPECT_EQ(chart.file, "/data/my.dir/paper1");
        EXPECT_EQ(chart.PointCount(), 18u);
        ASSERT_EQ(chart.algorithms.size(), 9u);
        ASSERT_EQ(chart.series.size(), 9u);
        // The sizes were asserted above, so the index is valid. Series follow the catalogue, the
        // colour equals the index in that order, and the plain point comes before the BWT one.
        for (size_t i = 0; i < chart.series.size(); ++i) {
            const ChartSeries& s = chart.series[i];
            EXPECT_EQ(s.algorithm, Catalogue()[static_cast<int>(i)].name);
            EXPECT_EQ(s.colour, static_cast<int>(i));
            ASSERT_EQ(s.points.size(), 2u);
            EXPECT_FALSE(s.points[0].bwt);
            EXPECT_TRUE(s.points[1].bwt);
        }
    }
    // LZ78 (entry 3) with BWT: grid rows 15 (compression) and 16 (its restore).
    const StatChart comp = BuildStatChart(grid, ChartKind::kCompression, "");
    // Each algorithm takes four rows: plain run, its restore, BWT run, its restore. The three
    // entries before this one fill rows 1 to 12, so its BWT compression is row 13 + 2 = 15.
    const ChartPoint& p = comp.series[3].points[1];
    EXPECT_EQ(p.row, 15);
    EXPECT_EQ(p.cells, grid.Row(15));
    EXPECT_DOUBLE_EQ(p.ratio, 50.9997930813943);  // 27112 of 53161 as the cell shows it
    EXPECT_EQ(p.timeMs, 3 + 33 + 40);
    const StatChart dec = BuildStatChart(grid, ChartKind::kDecompression, "");
    // The point keeps the cells of its own row, archive name included, although the chart lists
    // the restore under the source file.
    EXPECT_EQ(dec.series[3].points[1].cells[0], "/data/my.dir/paper1.bwt.lz78");
    // A restore shows "-" as its ratio. That does not drop the point; its ratio is simply left at
    // 0.
    EXPECT_EQ(dec.series[3].points[1].ratio, 0.0);
}

// A chart is built from the rows as they stand at the call, so each change to the table is
// followed by a new BuildStatChart.
TEST(ChartData, FollowsDeleteClearAndLoad) {
    StatGrid grid = HeaderedGrid(",");
    full_test_rows::Add(grid, "/d/paper1");

    grid.SetSelection(1, 5);  // RLE's four runs and LZSS's plain compression
    DeleteStatRows(grid);
    StatChart chart = BuildStatChart(grid, ChartKind::kCompression, "");
    // Rows 1 to 5 held three compressions and two restores, so 18 - 3 = 15 and, below, 18 - 2 = 16
    // points remain. RLE loses its series altogether, and LZSS keeps only its BWT point.
    EXPECT_EQ(chart.PointCount(), 15u);
    EXPECT_EQ(chart.series.size(), 8u);
    EXPECT_EQ(chart.series.front().algorithm, "LZSS");
    EXPECT_EQ(chart.series.front().points.size(), 1u);
    EXPECT_EQ(BuildStatChart(grid, ChartKind::kDecompression, "").PointCount(), 16u);

    // Saved and loaded into another table, the rows give the same points, ratio commas and all.
    StatGrid loaded = HeaderedGrid();
    // The loaded table has a dot as its separator while the saved cells contain commas. The points
    // agree only because the ratio parser takes both.
    ReplaceStatRows(loaded, ParseStatFile(StatFileBytes(grid)));
    const StatChart again = BuildStatChart(loaded, ChartKind::kCompression, "");
    ASSERT_EQ(again.PointCount(), 15u);
    for (size_t s = 0; s < again.series.size(); ++s) {
        for (size_t i = 0; i < again.series[s].points.size(); ++i) {
            EXPECT_EQ(again.series[s].points[i].cells, chart.series[s].points[i].cells);
            EXPECT_DOUBLE_EQ(again.series[s].points[i].ratio, chart.series[s].points[i].ratio);
        }
    }

    // With no rows there is no first file to fall back to, so the chosen file is empty too, for
    // both kinds.
    ClearStat(grid);
    for (const ChartKind kind : {ChartKind::kCompression, ChartKind::kDecompression}) {
        chart = BuildStatChart(grid, kind, "");
        EXPECT_EQ(chart.PointCount(), 0u);
        EXPECT_TRUE(chart.files.empty());
        EXPECT_EQ(chart.file, "");
    }
}

// Apart from the first and the last, each row has something that keeps it out of a chart: a
// missing ratio, time, file or algorithm, or a BWT or operation text that is not one of the known
// ones.
TEST(ChartData, RowsThatCannotBePlacedTakeNoPart) {
    const std::vector<StatGrid::RowTexts> rows = {
        {"/d/f", "RLE", "Нет", "Компрессия", "10", "5", "50", "1"},      // takes part
        {"/d/empty", "RLE", "Нет", "Компрессия", "0", "0", "-", "0"},    // no ratio
        {"/d/f", "RLE", "Нет", "Компрессия", "-", "-", "-", "1"},        // not measured
        {"/d/f", "RLE", "может", "Компрессия", "10", "5", "50", "1"},    // BWT unknown
        {"/d/f", "RLE", "Нет", "Сжатие", "10", "5", "50", "1"},          // operation unknown
        {"/d/f", "RLE", "Нет", "Компрессия", "10", "5", "50", "-"},      // no time
        {"/d/f", "RLE", "Нет", "Компрессия", "10", "5", "50", "-3"},     // negative time
        {"/d/f", "", "Нет", "Компрессия", "10", "5", "50", "1"},         // no algorithm
        {"", "RLE", "Нет", "Компрессия", "10", "5", "50", "1"},          // no file
        {"", "", "", "", "", "", "", ""},                                // the empty row
        {"/d/f.rle", "RLE", "Нет", "Декомпрессия", "-", "-", "-", "0"},  // the other kind
    };
    // This overload takes data rows without a header and numbers them from 1, so a point's row
    // matches the row in the grid.
    const StatChart chart = BuildStatChart(rows, ChartKind::kCompression, "");
    ASSERT_EQ(chart.PointCount(), 1u);
    EXPECT_EQ(chart.series[0].points[0].row, 1);
    // A row that gives no point adds no file either: "/d/empty" is not offered.
    EXPECT_EQ(chart.files, std::vector<std::string>{"/d/f"});

    const StatChart dec = BuildStatChart(rows, ChartKind::kDecompression, "");
    ASSERT_EQ(dec.PointCount(), 1u);
    // Skipped rows still count, so the restore keeps number 11 instead of moving up to 2. A
    // point's row can therefore be used to find its place in the table.
    EXPECT_EQ(dec.series[0].points[0].row, 11);
    EXPECT_EQ(dec.series[0].points[0].timeMs, 0);
}

// Files and algorithms are listed in order of first appearance over both kinds of rows, with a
// restore counted under its source. So "/d/b.txt.bwt.lzw" adds no name of its own, while
// "/d/c.txt" is listed although it has only a restore.
TEST(ChartData, RowsOfSeveralFilesAreChosenByFileWithStableColours) {
    StatGrid grid = HeaderedGrid();
    AddStatRow(grid, {"/d/a", "LZW", false, kCompressionText, 100, 40, 5});
    AddStatRow(grid, {"/d/b.txt", "RLE", false, kCompressionText, 100, 90, 2});
    AddStatRow(grid, {"/d/b.txt", "LZW", true, kCompressionText, 100, 30, 9});
    AddStatRow(grid, {"/d/b.txt.bwt.lzw", "LZW", true, kDecompressionText, -1, -1, 6});
    AddStatRow(grid, {"/d/c.txt.huf", "Huffman", false, kDecompressionText, -1, -1, 3});

    // In this file's rows RLE comes before LZW, yet LZW is drawn first with colour 0, because it
    // appeared first in the table as a whole.
    StatChart chart = BuildStatChart(grid, ChartKind::kCompression, "/d/b.txt");
    EXPECT_EQ(chart.files, (std::vector<std::string>{"/d/a", "/d/b.txt", "/d/c.txt"}));
    EXPECT_EQ(chart.algorithms, (std::vector<std::string>{"LZW", "RLE", "Huffman"}));
    EXPECT_EQ(chart.file, "/d/b.txt");
    ASSERT_EQ(chart.series.size(), 2u);
    EXPECT_EQ(chart.series[0].algorithm, "LZW");  // in the table's order of algorithms
    EXPECT_EQ(chart.series[0].colour, 0);
    EXPECT_EQ(chart.series[1].algorithm, "RLE");
    EXPECT_EQ(chart.series[1].colour, 1);

    chart = BuildStatChart(grid, ChartKind::kDecompression, "/d/c.txt");
    ASSERT_EQ(chart.series.size(), 1u);
    EXPECT_EQ(chart.series[0].algorithm, "Huffman");
    // Huffman is the only series here and still has colour 2, its index in the full list of
    // algorithms. Choosing another file or kind therefore does not recolour it.
    EXPECT_EQ(chart.series[0].colour, 2);
    // A file without points of the kind shows none; an unknown file falls back to the first.
    EXPECT_EQ(BuildStatChart(grid, ChartKind::kDecompression, "/d/a").PointCount(), 0u);
    chart = BuildStatChart(grid, ChartKind::kCompression, "/d/gone");
    EXPECT_EQ(chart.file, "/d/a");
    EXPECT_EQ(chart.PointCount(), 1u);
}

// The names in the order passed in take the first colours even when they have no rows: RLE and
// LZSS hold 0 and 1, so LZW gets 2. A name outside the order is appended and gets 3, although its
// row comes first.
TEST(ChartData, AKnownOrderFixesColoursWhateverRowsAreLeft) {
    StatGrid grid = HeaderedGrid();
    AddStatRow(grid, {"/d/a", "Mine", false, kCompressionText, 100, 50, 4});
    AddStatRow(grid, {"/d/a", "LZW", false, kCompressionText, 100, 40, 5});
    std::vector<StatGrid::RowTexts> rows;
    // Row 0 is the header, which the overload with an order does not expect.
    for (int r = 1; r < grid.RowCount(); ++r) rows.push_back(grid.Row(r));
    const std::vector<std::string> order = {"RLE", "LZSS", "LZW"};

    const StatChart chart = BuildStatChart(rows, ChartKind::kCompression, "", ".", order);
    EXPECT_EQ(chart.algorithms, (std::vector<std::string>{"RLE", "LZSS", "LZW", "Mine"}));
    ASSERT_EQ(chart.series.size(), 2u);
    EXPECT_EQ(chart.series[0].algorithm, "LZW");  // known names first, in their order
    EXPECT_EQ(chart.series[0].colour, 2);
    EXPECT_EQ(chart.series[1].algorithm, "Mine");  // others after them
    EXPECT_EQ(chart.series[1].colour, 3);
}

// For a restore the last extension is removed, and then ".bwt" too if the BWT cell says "Да". So
// "/d/x.txt.bwt.lzw" leads back to "/d/x.txt", while a compression row keeps its name unchanged.
TEST(ChartData, ARestoreBelongsToTheFileItsArchiveWasMadeFrom) {
    struct Case {
        const char* file;
        const char* bwt;
        const char* operation;
        const char* source;
    };
    // A dot in a folder name is no extension, and a name that only starts with a dot is kept
    // whole, since removing it would leave no file name.
    const Case cases[] = {
        {"/d/x.txt.lzw", "Нет", "Декомпрессия", "/d/x.txt"},
        {"/d/x.txt.bwt.lzw", "Да", "Декомпрессия", "/d/x.txt"},
        {"/d/x.bwt.lzw", "Нет", "Декомпрессия", "/d/x.bwt"},  // a plain run keeps ".bwt"
        {"/d/my.dir/readme.lzw", "Нет", "Декомпрессия", "/d/my.dir/readme"},
        {"/d/my.dir/archive", "Нет", "Декомпрессия", "/d/my.dir/archive"},
        {"/d/.lzw", "Нет", "Декомпрессия", "/d/.lzw"},
        {"/d/x.txt.bwt", "Да", "Декомпрессия", "/d/x.txt"},
        {"/d/x.txt.lzw", "Нет", "Компрессия", "/d/x.txt.lzw"},  // a compression's own file
    };
    for (const auto& c : cases) {
        const StatGrid::RowTexts row{c.file, "LZW", c.bwt, c.operation, "-", "-", "-", "1"};
        EXPECT_EQ(ChartSourceFile(row), c.source) << c.file;
    }
}

// The labels come from the header row passed in and the values from the point's cells, one pair to
// a line, with no line feed after the last.
TEST(ChartData, TheTipNamesEveryCellButTheOperation) {
    StatGrid grid = HeaderedGrid();
    AddStatRow(grid, {"/d/a.txt", "LZAri", true, kCompressionText, 1000, 250, 17});
    const auto point = ChartPointOfRow(grid.Row(1), 1, ChartKind::kCompression);
    ASSERT_TRUE(point);
    EXPECT_EQ(ChartPointTip(*point, grid.Row(0)),
              "Файл: /d/a.txt\nАлгоритм: LZAri\nBWT: Да\nВход (байт): 1000\n"
              "Выход (байт): 250\nСжатие (%): 25\nВремя (мсек.): 17");
}

}  // namespace

namespace {

// What a chart shows, to compare one built afresh with one followed row by row.
std::string Summary(const StatChart& chart) {
    // The form is file|files|algorithms, then one part per series, such as "|LZW#2:2/d/a,": name,
    // colour, then each point's row number and first cell. Ratios, times and the BWT flag are not
    // part of the comparison.
    std::string out = chart.file + "|";
    for (const auto& f : chart.files) out += f + ",";
    out += "|";
    for (const auto& a : chart.algorithms) out += a + ",";
    for (const auto& s : chart.series) {
        out += "|" + s.algorithm + "#" + std::to_string(s.colour) + ":";
        for (const auto& p : s.points) out += std::to_string(p.row) + p.cells[0] + ",";
    }
    return out;
}

// An index that reads only the rows added since, as the chart window does, draws what a chart
// built from all rows draws: after every row added, and after rows changed in place, deleted or
// loaded (which the window reports as Invalidate).
TEST(ChartIndex, FollowingRowByRowDrawsWhatReadingEveryRowDraws) {
    // Only two names are given, so the other algorithms have to be appended as they turn up, and
    // the index must append them in the same order as a full build does.
    const std::vector<std::string> order = {"RLE", "LZSS"};
    StatGrid grid = HeaderedGrid(",");
    StatChartIndex index(order);
    // Collects the grid's rows anew at each call and builds the reference chart from them. The
    // grid is captured by reference, so the same lambda serves after every change.
    const auto expect_same = [&](const std::string& file) {
        for (const ChartKind kind : {ChartKind::kCompression, ChartKind::kDecompression}) {
            std::vector<StatGrid::RowTexts> rows;
            for (int r = 1; r < grid.RowCount(); ++r) rows.push_back(grid.Row(r));
            EXPECT_EQ(Summary(index.Chart(grid, kind, file, ",")),
                      Summary(BuildStatChart(rows, kind, file, ",", order)))
                << file << " rows " << grid.RowCount() - 1;
        }
    };
    std::vector<StatRow> rows = full_test_rows::Rows("/d/a");
    const std::vector<StatRow> b = full_test_rows::Rows("/d/b.txt");
    // Gives 36 rows of the first file, 10 of the second, two single rows and 36 of the third. The
    // index thus meets a new file, a return to an old one and a row without a file while it is
    // already following.
    rows.insert(rows.end(), b.begin(), b.begin() + 10);
    rows.push_back({"/d/a", "Mine", false, kCompressionText, 10, 5, 3});  // a run of /d/a again
    rows.push_back({"", "RLE", false, kCompressionText, 10, 5, 3});       // takes no part
    for (const auto& row : full_test_rows::Rows("/d/c")) rows.push_back(row);
    for (const StatRow& row : rows) {
        AddStatRow(grid, row);
        // Update returns true when it read all rows again and false when it read only the added
        // ones. A true after the first row would mean that following has stopped working.
        const bool all = index.Update(grid, ",");
        EXPECT_EQ(all, grid.RowCount() == 2);  // only the very first read is a full one
        // Files are asked for before their first row exists, so the fallback to the first file is
        // compared as well.
        for (const char* file : {"/d/a", "/d/b.txt", "/d/c", ""}) expect_same(file);
    }
    EXPECT_EQ(index.Files(), (std::vector<std::string>{"/d/a", "/d/b.txt", "/d/c"}));

    // Column 1 is the algorithm, so row 3, RLE's BWT compression, becomes an LZW run. The number
    // of rows stays the same, which is why the change has to be announced with Invalidate, and the
    // next Update is a full read.
    grid.SetCell(1, 3, "LZW");  // rewritten in place
    index.Invalidate();
    EXPECT_TRUE(index.Update(grid, ","));
    expect_same("/d/a");
    // Removes the 36 rows of the first file and the 10 of the second. The "Mine" row moves up to
    // row 1, so row numbers kept from before would be wrong.
    grid.SetSelection(1, 46);
    DeleteStatRows(grid);
    index.Invalidate();
    index.Update(grid, ",");
    expect_same("/d/a");
    expect_same("/d/c");
    EXPECT_EQ(index.Files(), (std::vector<std::string>{"/d/a", "/d/c"}));  // "Mine" is left
}

}  // namespace
