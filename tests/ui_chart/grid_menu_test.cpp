// The grid's context menu: copying rows as tab-separated text by menu and Ctrl+C, and opening
// the chart window, on every table the window can hold.
#include <gtest/gtest.h>

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMainWindow>
#include <QTest>

#include "full_test_rows.h"
#include "stat_copy.h"
#include "stat_grid_menu.h"
#include "table_fixture.h"

using namespace pb;
using namespace pb::ui;

namespace {

// The text expected at the head of a copy: tabs between the names and a newline at the end, so
// data rows can be appended to it directly.
const char kHeaderLine[] =
    "Файл\tАлгоритм\tBWT\tОпреация\tВход (байт)\tВыход (байт)\tСжатие (%)\tВремя (мсек.)\n";

// A main window with the grid's view as its central widget, the menu installed.
struct GridWindow {
    // The table is only borrowed: the view shows its model and the menu works on its shared state,
    // so each test declares the table before this window and it is destroyed after it.
    explicit GridWindow(TableFixture& table) {
        QFont font(QStringLiteral("Sans Serif"));
        font.setPixelSize(11);
        window.setFont(font);
        view = new QTableView(&window);
        view->setModel(&table.model);
        view->setSelectionBehavior(QAbstractItemView::SelectRows);
        view->setSelectionMode(QAbstractItemView::ContiguousSelection);
        // Must follow setModel, which gives the view a new selection model; one fetched earlier
        // would not be the one the user's selection goes to.
        table.model.BindSelection(view->selectionModel());
        window.setCentralWidget(view);
        menu = InstallStatGridMenu(view, table.shared);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        view->setFocus();
    }
    // Selects model rows first to last (grid rows first + 1 to last + 1).
    void Select(int first, int last) {
        // Spans the columns from first to last, so whole rows are selected, and replaces any
        // earlier selection.
        view->selectionModel()->select(
            QItemSelection(view->model()->index(first, 0),
                           view->model()->index(last, view->model()->columnCount() - 1)),
            QItemSelectionModel::ClearAndSelect);
    }
    // The clipboard is filled with a marker first. If the key copies nothing, the marker comes
    // back instead of the text of an earlier copy, which could equal the expected one.
    QString CopyByKey() {
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        return QGuiApplication::clipboard()->text();
    }
    QString CopyByMenu() {
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        menu->ActCopy->trigger();
        return QGuiApplication::clipboard()->text();
    }

    QMainWindow window;
    // Owned by the window as its central widget, so it must not be deleted here.
    QTableView* view;
    StatGridMenu* menu;
};

TEST(GridMenu, TwoSelectedRowsGiveTheHeaderAndThoseRowsExactlyAsTheCellsShowThem) {
    TableFixture table(",");
    table.Add({"/d/a.txt", "LZW", false, kCompressionText, 3, 1, 7});
    table.Add({"/d/a.txt.lzw", "LZW", false, kDecompressionText, -1, -1, 4});
    table.Add({"/d/a.txt", "LZAri", true, kCompressionText, 2000000, 1, 12});
    GridWindow w(table);
    // Ctrl+C is the grid's, even with a window shortcut on the same key.
    int stolen = 0;
    auto* rival = new QAction(&w.window);
    rival->setShortcut(QKeySequence::Copy);
    QObject::connect(rival, &QAction::triggered, [&] { ++stolen; });
    w.window.addAction(rival);

    w.Select(0, 1);
    // The ratio is output over input: 1 of 3 bytes gives 33,3333333333333, with the comma the
    // fixture was given. The restore's sizes of -1 show as "-", and so does its ratio.
    const std::string want = std::string(kHeaderLine) +
                             "/d/a.txt\tLZW\tНет\tКомпрессия\t3\t1\t33,3333333333333\t7\n"
                             "/d/a.txt.lzw\tLZW\tНет\tДекомпрессия\t-\t-\t-\t4\n";
    EXPECT_EQ(w.CopyByMenu().toStdString(), want);
    EXPECT_EQ(w.CopyByKey().toStdString(), want);
    EXPECT_EQ(stolen, 0);

    // The ends are given in reverse; QItemSelection puts them in order, so model rows 1 and 2 are
    // selected, which are grid rows 2 and 3.
    w.Select(2, 1);
    EXPECT_EQ(w.CopyByKey().toStdString(), StatGridTsv(table.grid, 2, 3));
}

TEST(GridMenu, CopiesEveryTableTheWindowCanHold) {
    TableFixture table;
    GridWindow w(table);
    w.Select(0, 0);
    EXPECT_EQ(w.CopyByMenu().toStdString(), kHeaderLine);  // the empty table

    table.Add({"/d/a", "RLE", false, kCompressionText, 10, 9, 1});
    w.Select(0, 0);
    EXPECT_EQ(w.CopyByKey().toStdString(), StatGridTsv(table.grid, 1, 1));

    for (const auto& row : full_test_rows::Rows("/d/paper1")) table.Add(row);
    w.Select(0, table.model.rowCount() - 1);
    const QString all = w.CopyByKey();
    // One row was there already and the full test adds 36, so the data rows run from 1 to 37; with
    // the header that makes 38 line ends.
    EXPECT_EQ(all.toStdString(), StatGridTsv(table.grid, 1, 37));
    EXPECT_EQ(all.count(QLatin1Char('\n')), 38);

    TableFixture loaded;
    loaded.Load(StatFileBytes(table.grid));
    // Changing the model also replaces the view's selection model, so the rows have to be selected
    // anew. Model rows 5 and 6 are grid rows 6 and 7 of the saved table.
    w.view->setModel(&loaded.model);
    w.Select(5, 6);
    EXPECT_EQ(w.CopyByMenu().toStdString(), StatGridTsv(table.grid, 6, 7));
}

TEST(GridMenu, TheMenuOpensOneNonModalChartWindowOverTheTable) {
    TableFixture table;
    for (const auto& row : full_test_rows::Rows("/d/paper1")) table.Add(row);
    GridWindow w(table);

    const auto entries = w.menu->Menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Копировать"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Диаграмма..."));
    EXPECT_TRUE(w.window.actions().isEmpty());  // nothing added to the window itself

    // Emitting the signal stands in for a right click; the menu is hidden again so that no popup
    // stays open for the steps below.
    emit w.view->customContextMenuRequested(QPoint(10, 10));
    EXPECT_TRUE(w.menu->Menu()->isVisible());
    w.menu->Menu()->hide();

    // The chart window is created on first use, so there is none before the action is triggered.
    EXPECT_EQ(w.menu->ChartWindow(), nullptr);
    w.menu->ActChart->trigger();
    TFrmChart* chart = w.menu->ChartWindow();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_TRUE(chart->isWindow());
    EXPECT_FALSE(chart->isModal());
    EXPECT_EQ(chart->windowTitle(), QStringLiteral("Диаграмма"));
    EXPECT_EQ(chart->font(), w.window.font());
    // The full test's 36 rows are 18 compressions and 18 restores, and the chart shows one kind at
    // a time.
    EXPECT_EQ(Drawn(*chart).PointCount(), 18u);

    // The table stays usable beside it and the chart follows; the same window comes back.
    table.Add({"/d/paper1", "LZW", true, kCompressionText, 100, 10, 1});
    EXPECT_EQ(Drawn(*chart).PointCount(), 19u);
    chart->close();
    w.menu->ActChart->trigger();
    // Closing only hides the window: the pointer taken earlier stays valid, and the second trigger
    // shows that same object.
    EXPECT_EQ(w.menu->ChartWindow(), chart);
    EXPECT_TRUE(chart->isVisible());
}

}  // namespace
