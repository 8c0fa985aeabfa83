// The grid's menu and the chart in the main window: a real full test, then the table's own
// commands, with the chart following and the window's commands untouched.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <fstream>

#include "stat_copy.h"
#include "stat_grid_menu.h"
#include "table_fixture.h"
#include "ui_test_support.h"

using namespace pb;
using namespace pb::ui;

namespace {

class WindowChart : public ::testing::Test, public WindowFixture {
  protected:
    StatGridMenu* Menu() const { return window->StrGridStat->findChild<StatGridMenu*>(); }
    void SelectRows(int top, int bottom) {  // grid rows
        QAbstractItemModel* model = window->StrGridStat->model();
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

}  // namespace
