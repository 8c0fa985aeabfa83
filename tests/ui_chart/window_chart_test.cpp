// The grid's menu and the chart in the main window: a real full test, then the table's own
// commands, with the chart following and the window's commands untouched.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <fstream>

#include "full_test_rows.h"
#include "stat_copy.h"
#include "stat_grid_menu.h"
#include "table_fixture.h"
#include "ui_test_support.h"

using namespace pb;
using namespace pb::ui;

namespace {

// Runs the whole path in a main window: a generated file goes through the full test, and the
// resulting rows are copied, charted, saved, deleted, cleared and loaded back. The steps share one
// table and one chart window, so each expected count depends on the steps before it. Dialog
// answers are queued before the command that uses them.
class WindowChart : public ::testing::Test, public WindowFixture {
  protected:
    // The lookup goes through the grid widget's children and gives null if there is no menu, hence
    // the ASSERT before its first use.
    StatGridMenu* Menu() const { return window->StrGridStat->findChild<StatGridMenu*>(); }
    void SelectRows(int top, int bottom) {  // grid rows
        QAbstractItemModel* model = window->StrGridStat->model();
        // Grid rows count from 1 below the headings and model rows from 0, so SelectRows(3, 4)
        // selects model rows 2 and 3, across columns 0 to 7.
        window->StrGridStat->selectionModel()->select(
            QItemSelection(model->index(top - 1, 0), model->index(bottom - 1, 7)),
            QItemSelectionModel::ClearAndSelect);
    }
    TempDir dir;
};

TEST_F(WindowChart, AFullTestCopiedAndChartedThroughDeleteClearSaveAndLoad) {
    const std::string src = dir.File("t.txt");
    {
        std::ofstream out(src, std::ios::binary);
        for (int i = 0; i < 400; ++i) out << "the quick brown fox " << i % 9 << '\n';
    }
    ASSERT_NE(Menu(), nullptr);
    const auto entries = Menu()->Menu()->actions();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Копировать"));
    EXPECT_EQ(entries[1]->text(), QStringLiteral("Диаграмма..."));
    EXPECT_EQ(window->actions().size(), 11);  // the window's own commands only

    window->EdPath->setText(QString::fromStdString(src));
    window->ChTestUseBWT->setChecked(true);
    window->ActTest->trigger();
    ASSERT_EQ(DataRows(), 36) << Pane().join('\n').toStdString();

    // Copy by the menu and by Ctrl+C on the grid, amid the window's own shortcuts.
    SelectRows(3, 4);
    QGuiApplication::clipboard()->clear();
    Menu()->ActCopy->trigger();
    const std::string two = StatGridTsv(window->Grid, 3, 4);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), two);
    EXPECT_EQ(std::count(two.begin(), two.end(), '\n'), 3);
    QGuiApplication::clipboard()->clear();
    window->StrGridStat->setFocus();
    QTest::keyClick(window->StrGridStat, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), two);

    Menu()->ActChart->trigger();
    TFrmChart* chart = Menu()->ChartWindow();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(chart->font(), window->font());
    EXPECT_EQ(Drawn(*chart).PointCount(), 18u);
    EXPECT_EQ(Drawn(*chart).file, src);
    chart->CmbKind->setCurrentIndex(1);
    EXPECT_EQ(Drawn(*chart).PointCount(), 18u);
    chart->CmbKind->setCurrentIndex(0);

    save_dialog->answers.push_back(ScriptedDialog::Answer{dir.File("all"), 2});
    window->ActStatSave->trigger();
    ASSERT_TRUE(PathExists(dir.File("all.stat"))) << Pane().join('\n').toStdString();

    const auto colour_of = [&](const std::string& algorithm) {
        for (const ChartSeries& s : Drawn(*chart).series)
            if (s.algorithm == algorithm) return s.colour;
        return -1;
    };
    const int lzss = colour_of("LZSS");
    EXPECT_EQ(lzss, 1);  // the catalogue's second entry
    SelectRows(1, 4);    // RLE's four runs
    window->ActStatDel->trigger();
    EXPECT_EQ(Drawn(*chart).PointCount(), 16u);
    EXPECT_EQ(colour_of("LZSS"), lzss);  // RLE's colour is not handed on
    window->ActStatClear->trigger();
    EXPECT_EQ(Drawn(*chart).PointCount(), 0u);

    load_dialog->answers.push_back(ScriptedDialog::Answer{dir.File("all.stat"), 1});
    window->ActStatLoad->trigger();
    EXPECT_EQ(DataRows(), 36);
    EXPECT_EQ(Drawn(*chart).PointCount(), 18u);
}

// The window ends with its chart window open or closed and rows just added: the model and the
// chart, Qt children that end after the window's own members, still find the grid they observe
// (under the address sanitizer a use of a freed grid aborts here), and the grid goes with them.
TEST_F(WindowChart, TheWindowEndsAfterItsModelAndChartHaveLetGoOfTheGrid) {
    for (const bool close_chart : {false, true}) {
        SCOPED_TRACE(close_chart);
        auto main = std::make_unique<TFrmMain>();
        main->show();
        const std::weak_ptr<StatGrid> grid = main->SharedGrid;
        full_test_rows::Add(main->Grid, "/d/a");
        TFrmChart* chart = main->StrGridStat->findChild<StatGridMenu*>()->ShowChart();
        EXPECT_EQ(Drawn(*chart).PointCount(), 18u);
        if (close_chart) chart->close();
        full_test_rows::Add(main->Grid, "/d/b");  // reports still pending as the window ends
        main.reset();
        EXPECT_TRUE(grid.expired());
    }
}

// A load that fails leaves its reason in the pane; the next one that works takes it away.
TEST_F(WindowChart, ALoadThatWorksClearsTheEarlierLoadsError) {
    save_dialog->answers.push_back(ScriptedDialog::Answer{dir.File("one"), 2});
    full_test_rows::Add(window->Grid, "/d/a");
    window->ActStatSave->trigger();
    ASSERT_EQ(Pane(), QStringList{"Статистика сохранена."});
    load_dialog->answers.push_back(ScriptedDialog::Answer{dir.File("none.stat"), 1});
    window->ActStatLoad->trigger();
    ASSERT_EQ(Pane().size(), 1);
    EXPECT_TRUE(Pane()[0].startsWith("Статистика не загружена:"));
    load_dialog->answers.push_back(ScriptedDialog::Answer{dir.File("one.stat"), 1});
    window->ActStatLoad->trigger();
    EXPECT_EQ(Pane(), QStringList{});
    EXPECT_EQ(DataRows(), 36);
    // Any other outcome in the pane stays: a load reports nothing.
    window->MemoInfo->setPlainText("Статистика сохранена.");
    load_dialog->answers.push_back(ScriptedDialog::Answer{dir.File("one.stat"), 1});
    window->ActStatLoad->trigger();
    EXPECT_EQ(Pane(), QStringList{"Статистика сохранена."});
}

}  // namespace
