// The statistics table: number texts, row texts, add/delete/clear and the grid's selection.
#include <gtest/gtest.h>

#include <clocale>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "cp1251.h"
#include "ratio_text.h"
#include "stat_files.h"
#include "stat_table.h"

using namespace pb;

namespace {

// The text is 100 * out / in with at most 15 significant digits and no trailing zeros. Values from
// 0.0001 up to just below 1E15 are written plainly, the rest with an exponent. So 1 of 1000000
// gives 0.0001 but 1 of 2000000 gives 5E-5, and 9999999999999 to 1 fills all 15 digits while
// 10000000000000 to 1 turns into 1E15.
TEST(RatioText, GeneralFormatWithFifteenDigits) {
    struct Case {
        int64_t out;
        int64_t in;
        const char* sep;
        const char* text;
    };
    const Case cases[] = {
        {250, 1000, ".", "25"},
        {333, 1000, ".", "33.3"},
        {1, 3, ".", "33.3333333333333"},
        {7, 9, ".", "77.7777777777778"},
        {1, 1000000, ".", "0.0001"},
        {1, 2000000, ".", "5E-5"},
        {0, 10, ".", "0"},
        {1, 3, ",", "33,3333333333333"},
        {3, 20000000, ",", "1,5E-5"},
        {3, 2000000, ",", "0,00015"},
        {1, 2000000, ",", "5E-5"},
        {1000, 1000, ",", "100"},
        {1, 1000000000000, ".", "1E-10"},
        {9999999999999, 1, ".", "999999999999900"},
        {10000000000000, 1, ".", "1E15"},
        {123456789012345678, 1, ".", "1.23456789012346E19"},
        {std::numeric_limits<int64_t>::max(), 1, ".", "9.22337203685478E20"},
        {3000000000, 2000000000, ".", "150"},
        // Not measured, or an empty input: no ratio.
        {-1, -1, ".", "-"},
        {-1, 10, ".", "-"},
        {10, -1, ".", "-"},
        {5, 0, ".", "-"},
        {0, 0, ".", "-"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RatioText(c.out, c.in, c.sep), c.text) << c.out << " / " << c.in;
    }
}

// The notation is chosen after rounding to 15 digits, not before. 999999999999999.625 rounds up to
// a sixteenth digit and becomes 1E15, while the same number ending in .375 rounds down and stays
// plain. A value just under 0.0001 likewise rounds up into the plain range. Negative zero loses
// its sign, and infinity and NaN become a dash.
TEST(RatioText, RoundingAtTheNotationBoundariesAndOddValues) {
    struct Case {
        double value;
        const char* text;
    };
    const Case cases[] = {
        {999999999999999.375, "999999999999999"},
        {999999999999999.625, "1E15"},
        {0.0000999999999999999999, "0.0001"},
        {0.00009999999999, "9.999999999E-5"},
        {99.99999999999999, "100"},
        {1e100, "1E100"},
        {1.5e-300, "1.5E-300"},
        {-2.5, "-2.5"},
        {-0.0, "0"},
        {std::numeric_limits<double>::infinity(), "-"},
        {std::nan(""), "-"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatGeneral15(c.value, "."), c.text) << c.value;
    // The expected literal is split because a hex escape takes in every hex digit after it:
    // written in one piece, the 5 would become part of the last escape.
    EXPECT_EQ(FormatGeneral15(0.5, "\xD9\xAB"),
              "0\xD9\xAB"
              "5");  // a multi-byte separator
}

// The info pane's "%f": a full stop under any locale, six decimals, the float widened exactly.
TEST(FixedText, PrintfFixedWithAFullStop) {
    // 456.0f / 1000 * 100 is worked out in float, whose nearest value to 45.6 is slightly below
    // it. Widened to double it prints as 45.599998, while the double 45.6 prints as 45.600000. The
    // infinite case expects a dash.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {45.6, "45.600000"},
        {double(456.0f / 1000 * 100), "45.599998"},
        {double(float(45.6)), "45.599998"},
        {-1.0, "-1.000000"},
        {104.0, "104.000000"},
        {0.0, "0.000000"},
        {1e-7, "0.000000"},
        {1.0 / 0.0, "-"},
    };
    // This locale has a decimal comma, so a plain printf would give "45,600000" here.
    std::setlocale(LC_ALL, "ru_RU.UTF-8");  // no effect where that locale is missing
    for (const auto& c : cases) EXPECT_EQ(FixedText(c.value), c.text) << c.value;
    // The locale belongs to the whole process, so it is put back for the tests that run later. The
    // checks above are EXPECTs, which don't return early, so a mismatch still reaches this line.
    std::setlocale(LC_ALL, "C");
}

// Sizes in a StatRow come input first, then output, so 1000 and 250 give a ratio of 25. A size of
// -1 becomes a dash and takes the ratio with it; an input of 0 keeps its "0" and loses just the
// ratio. The time is written as it stands, even at -5. The last case has sizes that don't fit in
// 32 bits.
TEST(StatRowTexts, DashRulesNumbersAndFlags) {
    struct Case {
        StatRow row;
        StatGrid::RowTexts texts;
    };
    const Case cases[] = {
        {{"/d/a.txt", "RLE", false, "Компрессия", 1000, 250, 12},
         {"/d/a.txt", "RLE", "Нет", "Компрессия", "1000", "250", "25", "12"}},
        {{"/d/a.txt.rle", "RLE", true, "Декомпрессия", -1, -1, 7},
         {"/d/a.txt.rle", "RLE", "Да", "Декомпрессия", "-", "-", "-", "7"}},
        {{"e", "LZW", false, "Компрессия", 0, 0, 0},
         {"e", "LZW", "Нет", "Компрессия", "0", "0", "-", "0"}},
        {{"z", "LZW", false, "Компрессия", 10, 0, -5},
         {"z", "LZW", "Нет", "Компрессия", "10", "0", "0", "-5"}},
        {{"big", "BWT", false, "Компрессия", 3000000000, 6000000000, 2147483647},
         {"big", "BWT", "Нет", "Компрессия", "3000000000", "6000000000", "200", "2147483647"}},
    };
    for (const auto& c : cases) EXPECT_EQ(StatRowTexts(c.row, "."), c.texts) << c.row.file;
}

// Rows differ in their file name alone, so a list of names describes a whole table. 40 of 100
// bytes is a ratio without a fraction, so the decimal separator doesn't affect the expected texts.
StatRow RowNamed(const std::string& name) {
    return {name, "LZSS", true, "Компрессия", 100, 40, 3};
}

// One operation on a table, with the selection it starts from. An empty list in before or after
// stands for the header plus one blank row, not for a grid without rows.
struct GridCase {
    const char* what;
    std::vector<std::string> before;  // files of the data rows; empty = the empty table
    int sel_top;
    int sel_bottom;
    enum { kAdd, kDelete, kClear } op;
    std::vector<std::string> after;
};

TEST(StatTable, AddDeleteAndClearAsBeforeAndAfterGrids) {
    const GridCase cases[] = {
        {"first add reuses row 1", {}, 1, 1, GridCase::kAdd, {"new"}},
        {"later adds append", {"1", "2"}, 1, 1, GridCase::kAdd, {"1", "2", "new"}},
        {"delete 2-3 of five", {"1", "2", "3", "4", "5"}, 2, 3, GridCase::kDelete, {"1", "4", "5"}},
        {"delete the first", {"1", "2", "3"}, 1, 1, GridCase::kDelete, {"2", "3"}},
        {"delete the last", {"1", "2", "3"}, 3, 3, GridCase::kDelete, {"1", "2"}},
        {"delete the only row", {"1"}, 1, 1, GridCase::kDelete, {}},
        {"delete every row", {"1", "2", "3"}, 1, 3, GridCase::kDelete, {}},
        {"delete from the empty table", {}, 1, 1, GridCase::kDelete, {}},
        {"clear five rows", {"1", "2", "3", "4", "5"}, 2, 4, GridCase::kClear, {}},
        {"clear the empty table", {}, 1, 1, GridCase::kClear, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StatGrid grid;
        SetStatHeader(grid);
        // Taken before the operation, so that the check below catches one that touches row 0.
        const auto header = grid.Row(0);
        for (const auto& f : c.before) AddStatRow(grid, RowNamed(f));
        // Set after the rows are in, because the selection is clamped to the data rows that exist:
        // 2-3 on a new grid would shrink to 1-1.
        grid.SetSelection(c.sel_top, c.sel_bottom);
        switch (c.op) {
            case GridCase::kAdd:
                AddStatRow(grid, RowNamed("new"));
                break;
            case GridCase::kDelete:
                DeleteStatRows(grid);
                break;
            case GridCase::kClear:
                ClearStat(grid);
                break;
        }
        EXPECT_EQ(grid.Row(0), header);
        if (c.after.empty()) {
            // A table with one file and an empty table both have two rows, so the count alone
            // can't tell them apart. Row 1 must be blank as well.
            EXPECT_EQ(grid.RowCount(), 2);
            EXPECT_EQ(grid.Row(1), StatGrid::RowTexts{});
            EXPECT_TRUE(IsStatTableEmpty(grid));
        } else {
            // Row 0 is the header, so three files need four rows, and file i sits in row i + 1.
            ASSERT_EQ(grid.RowCount(), static_cast<int>(c.after.size()) + 1);
            for (size_t i = 0; i < c.after.size(); ++i) {
                EXPECT_EQ(grid.Row(static_cast<int>(i) + 1),
                          StatRowTexts(RowNamed(c.after[i]), "."))
                    << "row " << i + 1;
            }
        }
        // Whatever the operation, the selection must end up in order and on data rows. After
        // "delete the last", row 3 is gone and the selection has to be at row 2 or above.
        EXPECT_GE(grid.SelectionTop(), 1);
        EXPECT_LE(grid.SelectionBottom(), grid.RowCount() - 1);
        EXPECT_LE(grid.SelectionTop(), grid.SelectionBottom());
    }
}

TEST(StatTable, AddAfterDeletingEverythingReusesRowOne) {
    StatGrid grid;
    AddStatRow(grid, RowNamed("a"));
    AddStatRow(grid, RowNamed("b"));
    grid.SetSelection(1, 2);
    DeleteStatRows(grid);
    // The deletion left one blank data row. This add fills it, so the count stays at 2; appending
    // would make it 3 and leave a gap at row 1.
    AddStatRow(grid, RowNamed("c"));
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Cell(0, 1), "c");
}

TEST(StatTable, AddNeverOverwritesLoadedRowsBelowAnEmptyFirstCell) {
    // A loaded file can put an empty file cell into row 1 with more rows after it.
    StatGrid grid;
    // The file cell stays empty and another cell is filled. An emptiness test that looked at the
    // file cell alone would take this for the empty table and write over row 1.
    StatGrid::RowTexts first{};
    first[1] = "RLE";
    StatGrid::RowTexts second{};
    second[0] = "kept";
    ReplaceStatRows(grid, {first, second});
    AddStatRow(grid, RowNamed("new"));
    ASSERT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(grid.Row(1), first);
    EXPECT_EQ(grid.Row(2), second);
    EXPECT_EQ(grid.Cell(0, 3), "new");
}

TEST(StatTable, AddUsesTheGridsDecimalSeparator) {
    StatGrid grid;
    grid.SetDecimalSeparator(",");
    AddStatRow(grid, {"f", "RLE", false, "Компрессия", 3, 1, 0});
    // Cell takes the column first, then the row: column 6 is the ratio, here 1 byte out of 3.
    EXPECT_EQ(grid.Cell(6, 1), "33,3333333333333");
}

TEST(StatGrid, SelectionStaysOnDataRowsAndChangesAreReportedOncePerOperation) {
    StatGrid grid;
    std::vector<StatGrid::Change> seen;
    grid.SetChangeHook([&](StatGrid::Change c) { seen.push_back(c); });
    EXPECT_EQ(grid.SelectionTop(), 1);
    EXPECT_EQ(grid.SelectionBottom(), 1);

    for (const char* f : {"1", "2", "3", "4", "5"}) AddStatRow(grid, RowNamed(f));
    // One report for each add, although an add writes eight cells and all but the first also
    // insert a row.
    EXPECT_EQ(seen, std::vector<StatGrid::Change>(5, StatGrid::Change::Cells));

    seen.clear();
    // With five data rows, 9 becomes 5 and 0 becomes 1, and the pair is then put in order as 1-5.
    // That is why the next call changes nothing.
    grid.SetSelection(9, 0);  // either order, clamped into the data rows
    EXPECT_EQ(grid.SelectionTop(), 1);
    EXPECT_EQ(grid.SelectionBottom(), 5);
    grid.SetSelection(1, 5);  // no change, no report
    EXPECT_EQ(seen, std::vector<StatGrid::Change>{StatGrid::Change::Selection});

    seen.clear();
    grid.SetSelection(4, 5);
    // Selecting rows 4-5 made a report of its own, which must not count towards the deletion.
    seen.clear();
    DeleteStatRows(grid);  // three rows remain: the selection moves up into them
    EXPECT_EQ(grid.RowCount(), 4);
    EXPECT_EQ(grid.SelectionTop(), 3);
    EXPECT_EQ(grid.SelectionBottom(), 3);
    // The order matters to a listener: the cells are reported first, then the selection that was
    // moved to fit them.
    EXPECT_EQ(seen, (std::vector<StatGrid::Change>{StatGrid::Change::Cells,
                                                   StatGrid::Change::Selection}));

    seen.clear();
    grid.SetRowCount(0);  // never below one data row
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.SelectionTop(), 1);
    EXPECT_EQ(grid.SelectionBottom(), 1);
    ClearStat(grid);  // already two rows, row 1 emptied
    // Shrinking the grid changes both the cells and the selection, which makes two reports, and
    // emptying row 1 adds the third. The selection is already 1-1 by then.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(grid.Cell(0, 1), "");
    // Reading past the last row, or past the last column as in the next line, gives an empty text
    // instead of failing.
    EXPECT_EQ(grid.Cell(0, 7), "");  // outside the grid
    EXPECT_EQ(grid.Cell(8, 1), "");
}

}  // namespace

// A megabyte cell is shown by its two ends, never cut inside a character; shorter ones whole.
TEST(StatShownText, LongCellsShowTheirEndsAroundAnEllipsis) {
    const std::string two_byte = "ж";  // two bytes in UTF-8
    struct Case {
        std::string cell;
        bool whole;
    };
    // The limit itself is still shown whole; one byte more is the shortest cell that gets cut.
    const Case cases[] = {
        {"", true},
        {"/tmp/a.txt", true},
        {std::string(kMaxShownCellBytes, 'x'), true},
        {std::string(kMaxShownCellBytes + 1, 'x'), false},
        {"A" + std::string(1 << 20, 'x') + "Z", false},
        {[&] {  // every cut point falls inside a character
             std::string s;
             while (s.size() < 3 * kMaxShownCellBytes) s += two_byte;
             // The single leading byte puts the start of every two-byte character at an odd
             // offset, so a cut at an even offset inside the text would split one.
             return "a" + s;
         }(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell.size());
        const std::string shown = ShownCellText(c.cell);
        if (c.whole) {
            EXPECT_EQ(shown, c.cell);
            continue;
        }
        const size_t dots = shown.find("…");
        ASSERT_NE(dots, std::string::npos);
        // The ellipsis takes three bytes in UTF-8 and may come on top of the limit. The lower
        // bound lets head and tail together fall at most seven bytes short of it, which leaves
        // room to move both cuts to character boundaries.
        EXPECT_LE(shown.size(), kMaxShownCellBytes + 3);
        EXPECT_GE(shown.size(), kMaxShownCellBytes - 4);
        EXPECT_EQ(c.cell.compare(0, dots, shown, 0, dots), 0);  // the head as it stands
        const std::string tail = shown.substr(dots + 3);
        EXPECT_EQ(c.cell.compare(c.cell.size() - tail.size(), tail.size(), tail), 0);
        // The comparisons above work on bytes and would pass with half a character at a cut; this
        // check would not.
        EXPECT_TRUE(IsValidUtf8(shown));
    }
}

// The titles are the table's own, spelling slips included: a well-meant fix would make the
// window and saved files differ from every earlier one.
TEST(StatHeader, KeepsTheStoredTitlesExactly) {
    StatGrid grid;
    SetStatHeader(grid);
    EXPECT_EQ(grid.Row(0), (StatGrid::RowTexts{"Файл", "Алгоритм", "BWT", "Опреация", "Вход (байт)",
                                               "Выход (байт)", "Сжатие (%)", "Время (мсек.)"}));
}
