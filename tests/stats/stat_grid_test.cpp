// The grid's change reports as its observers hear them, and its compact texts under rewriting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stat_files.h"
#include "stat_grid.h"
#include "stat_table.h"

using namespace pb;

namespace {

// Writes every report as one line, with the grid's row count when it came: "about" reports
// must see the grid as it was, the others as it is.
class Log : public StatGridObserver {
  public:
    explicit Log(const StatGrid& grid) : grid_(grid) {}
    void RowsAboutToBeInserted(int f, int l) override { Add("insert?", f, l); }
    void RowsInserted(int f, int l) override { Add("insert", f, l); }
    void RowsAboutToBeRemoved(int f, int l) override { Add("remove?", f, l); }
    void RowsRemoved(int f, int l) override { Add("remove", f, l); }
    void CellsChanged(int r0, int r1, int c0, int c1) override {
        Add("cells", r0, r1, " c" + std::to_string(c0) + "-" + std::to_string(c1));
    }
    void AboutToReset() override { Add("reset?", 0, 0); }
    void ResetDone() override { Add("reset", 0, 0); }
    void SelectionChanged() override {
        Add("selection", grid_.SelectionTop(), grid_.SelectionBottom());
    }
    std::vector<std::string> Take() { return std::exchange(lines_, {}); }

  private:
    void Add(const char* what, int a, int b, const std::string& more = "") {
        lines_.push_back(std::string(what) + " " + std::to_string(a) + "-" + std::to_string(b) +
                         more + " @" + std::to_string(grid_.RowCount()));
    }
    const StatGrid& grid_;
    std::vector<std::string> lines_;
};

StatRow Named(const std::string& file) {
    return {file, "RLE", false, "Компрессия", 10, 5, 1};
}

using Lines = std::vector<std::string>;

TEST(StatGridReports, EachOperationInTheOrderOfQtsItemModels) {
    StatGrid grid;
    Log log(grid);
    Log second(grid);
    grid.AddObserver(&log);
    grid.AddObserver(&second);
    Lines heard;  // all that log took
    const auto Take = [&] {
        Lines lines = log.Take();
        heard.insert(heard.end(), lines.begin(), lines.end());
        return lines;
    };

    SetStatHeader(grid);
    EXPECT_EQ(Take(), (Lines{"cells 0-0 c0-7 @2"}));
    AddStatRow(grid, Named("a"));  // row 1 reused
    EXPECT_EQ(Take(), (Lines{"cells 1-1 c0-7 @2"}));
    AddStatRow(grid, Named("b"));  // appended with its texts: no cell report of its own
    AddStatRow(grid, Named("c"));
    EXPECT_EQ(Take(),
              (Lines{"insert? 2-2 @2", "insert 2-2 @3", "insert? 3-3 @3", "insert 3-3 @4"}));
    grid.SetCell(3, 2, "x");
    grid.SetCell(3, 2, "x");  // no change, no report
    EXPECT_EQ(Take(), (Lines{"cells 2-2 c3-3 @4"}));
    grid.SetRowCount(6);
    EXPECT_EQ(Take(), (Lines{"insert? 4-5 @4", "insert 4-5 @6"}));

    // Rows below the selection move up in one cell report, then the last rows go; the selection
    // is already inside the rows left when their removal is reported.
    grid.SetSelection(4, 5);
    EXPECT_EQ(Take(), (Lines{"selection 4-5 @6"}));
    grid.SetSelection(2, 3);
    Take();
    DeleteStatRows(grid);
    EXPECT_EQ(Take(), (Lines{"cells 2-3 c0-7 @6", "remove? 4-5 @6", "remove 4-5 @4"}));
    grid.SetSelection(3, 3);
    Take();
    DeleteStatRows(grid);  // the last row: the selection moves up
    EXPECT_EQ(Take(), (Lines{"remove? 3-3 @4", "remove 3-3 @3", "selection 2-2 @3"}));

    ReplaceStatRows(grid, {StatRowTexts(Named("x"), "."), StatRowTexts(Named("y"), "."),
                           StatRowTexts(Named("z"), ".")});
    EXPECT_EQ(Take(), (Lines{"reset? 0-0 @3", "reset 0-0 @4"}));
    EXPECT_EQ(grid.Cell(0, 3), "z");
    EXPECT_EQ(grid.Cell(0, 0), "Файл");  // the header stays

    ClearStat(grid);
    EXPECT_EQ(Take(),
              (Lines{"remove? 2-3 @4", "remove 2-3 @2", "cells 1-1 c0-7 @2", "selection 1-1 @2"}));
    ClearStat(grid);  // already empty
    EXPECT_EQ(Take(), Lines{});

    // Several steps in one Update: cell reports merge into one range, flushed before rows come.
    {
        const StatGrid::Update update(grid);
        grid.SetCell(1, 1, "p");
        grid.SetCell(5, 0, "q");
        EXPECT_EQ(Take(), Lines{});
        grid.SetRowCount(3);
        grid.SetCell(2, 2, "r");
    }
    EXPECT_EQ(Take(),
              (Lines{"cells 0-1 c1-5 @2", "insert? 2-2 @2", "insert 2-2 @3", "cells 2-2 c2-2 @3"}));

    // Every observer hears everything until it is removed.
    EXPECT_EQ(second.Take(), heard);
    grid.RemoveObserver(&second);
    AddStatRow(grid, Named("d"));
    EXPECT_EQ(second.Take(), Lines{});
    EXPECT_EQ(Take().size(), 2u);
    grid.RemoveObserver(&log);
}

TEST(StatGridTexts, RewritingKeepsEveryCellAndCopiesStandAlone) {
    StatGrid grid;
    SetStatHeader(grid);
    const std::string long_cell(100000, 'L');
    for (int i = 0; i < 40; ++i) AddStatRow(grid, Named("f" + std::to_string(i)));
    grid.SetCell(0, 7, long_cell);
    // Many rewrites of a few cells: the stale texts are dropped along the way.
    for (int i = 0; i < 5000; ++i) {
        grid.SetCell(1, 1 + i % 40, "alg" + std::to_string(i));
        grid.SetCell(2, 0, i % 2 ? "" : "x");
    }
    StatGrid copy = grid;
    grid.SetCell(0, 1, "changed");
    for (int r = 1; r <= 40; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(copy.Cell(0, r), r == 7 ? long_cell : "f" + std::to_string(r - 1));
        EXPECT_EQ(copy.Cell(1, r), "alg" + std::to_string(4960 + (r - 1)));
        EXPECT_EQ(copy.Cell(3, r), "Компрессия");
    }
    EXPECT_EQ(copy.Cell(2, 0), "");
    EXPECT_EQ(copy.Cell(3, 0), "Опреация");
    EXPECT_EQ(grid.Cell(0, 1), "changed");
    EXPECT_EQ(copy.Cell(0, 1), "f0");

    // Rows cut off and grown again come back empty.
    grid.SetRowCount(3);
    grid.SetRowCount(5);
    EXPECT_EQ(grid.Row(4), StatGrid::RowTexts{});
    EXPECT_EQ(grid.Cell(0, 2), "f1");
}

TEST(StatGridTexts, ALoadedFileIsTakenOverWithItsHeaderKept) {
    StatGrid grid;
    SetStatHeader(grid);
    AddStatRow(grid, Named("old"));
    StatRowStore rows = ParseStatRows("a\n\nc\nd\ne\nf\ng\nh\n1\n2\n3\n4\n5\n6\n7\n8");
    ASSERT_EQ(rows.Size(), 2u);
    grid.ReplaceDataRows(std::move(rows));
    ASSERT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(grid.Row(1), (StatGrid::RowTexts{"a", "", "c", "d", "e", "f", "g", "h"}));
    EXPECT_EQ(grid.Cell(7, 2), "8");
    EXPECT_EQ(grid.Cell(7, 0), "Время (мсек.)");
    grid.ReplaceDataRows(StatRowStore{});  // no rows: the empty table
    EXPECT_EQ(grid.RowCount(), 2);
    EXPECT_TRUE(IsStatTableEmpty(grid));
}

}  // namespace
