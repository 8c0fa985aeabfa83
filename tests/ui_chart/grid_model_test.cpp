// The window's model over the grid, checked by Qt's model tester in its fatal mode (a broken
// insert, remove or reset aborts the test) through every change the table's commands make, with
// a view attached, and read back cell by cell against the grid.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTableView>
#include <functional>

#include "full_test_rows.h"
#include "stat_copy.h"
#include "table_fixture.h"

using namespace pb;
using namespace pb::ui;

namespace {

void ExpectModelShowsGrid(const StatGridModel& model, const StatGrid& grid) {
    ASSERT_EQ(model.rowCount(), grid.RowCount() - 1);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(model.headerData(c, Qt::Horizontal).toString().toStdString(), grid.Cell(c, 0));
    }
    for (int r = 0; r < model.rowCount(); ++r) {
        for (int c = 0; c < 8; ++c) {
            ASSERT_EQ(model.index(r, c).data().toString().toStdString(), grid.Cell(c, r + 1))
                << r << "," << c;
        }
    }
}

TEST(GridModel, EveryChangeOfTheTablePassesQtsModelTesterInFatalMode) {
    TableFixture table;
    QTableView view;
    view.setModel(&table.model);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::ContiguousSelection);
    table.model.BindSelection(view.selectionModel());
    view.show();
    const QAbstractItemModelTester tester(&table.model,
                                          QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(&table.model, &QAbstractItemModel::modelReset);

    struct Step {
        const char* what;
        std::function<void()> run;
        int rows;  // data rows after
    };
    const Step steps[] = {
        {"first row reuses row 1", [&] { table.Add(full_test_rows::Rows("/d/a")[0]); }, 1},
        {"a full test", [&] { full_test_rows::Add(table.grid, "/d/a"); }, 37},
        {"a cell", [&] { table.grid.SetCell(2, 5, "Да"); }, 37},
        {"the header", [&] { table.grid.SetCell(3, 0, "Операция"); }, 37},
        {"delete in the middle", [&] { table.Delete(3, 7); }, 32},
        {"delete the last rows", [&] { table.Delete(30, 32); }, 29},
        {"delete every row", [&] { table.Delete(1, 29); }, 1},
        {"grow", [&] { table.grid.SetRowCount(12); }, 11},
        {"load", [&] { table.Load(StatFileBytes(table.grid) + "a\nb\nc\nd\ne\nf\ng\nh\n"); }, 12},
        {"load nothing", [&] { table.Load(""); }, 1},
        {"a full test again", [&] { full_test_rows::Add(table.grid, "/d/b"); }, 36},
        {"clear", [&] { table.Clear(); }, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.run();
        EXPECT_EQ(table.model.rowCount(), step.rows);
        ExpectModelShowsGrid(table.model, table.grid);
        // The view's selection is the grid's.
        const QModelIndexList rows = view.selectionModel()->selectedRows();
        ASSERT_FALSE(rows.isEmpty());
        EXPECT_EQ(rows.first().row() + 1, table.grid.SelectionTop());
        EXPECT_EQ(rows.last().row() + 1, table.grid.SelectionBottom());
    }
    EXPECT_EQ(resets.count(), 2);  // the two loads, nothing else
}

// A megabyte cell is shown by its ends; copying takes it whole.
TEST(GridModel, AMegabyteCellIsShownByItsEndsAndCopiedWhole) {
    TableFixture table;
    const std::string huge = "/head/" + std::string(1 << 20, 'x') + "/tail.txt";
    table.Add({huge, "RLE", false, kCompressionText, 10, 5, 1});
    const QString shown = table.model.index(0, 0).data().toString();
    EXPECT_EQ(shown.toStdString(), ShownCellText(huge));
    EXPECT_TRUE(shown.startsWith("/head/"));
    EXPECT_TRUE(shown.endsWith("/tail.txt"));
    EXPECT_NE(StatGridTsv(table.grid, 1, 1).find(huge), std::string::npos);
}

}  // namespace
