// The window by keyboard and the statistics table as a person reads it: the tab order, focus
// frames, results and new rows in view, tooltips on cut texts, the columns' widths, the chart
// from the menu.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QHelpEvent>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolTip>
#include <algorithm>
#include <fstream>
#include <numeric>

#include "frm_chart.h"
#include "stat_grid_menu.h"
#include "stat_table.h"
#include "ui_test_support.h"

namespace {

using pb::ui::TFrmMain;

class GridAndFocus : public ::testing::Test, public WindowFixture {
  protected:
    void AddRows(int count, const std::string& file = "f") {
        for (int i = 0; i < count; ++i)
            pb::AddStatRow(window->Grid,
                           {file + std::to_string(i), "RLE", false, "Компрессия", 10, 5, i});
        QApplication::processEvents();
    }
    // The focus widgets met by pressing key from the path field until it has the focus again.
    std::vector<QWidget*> Walk(Qt::Key key) {
        std::vector<QWidget*> seen;
        window->EdPath->setFocus();
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), key);
            QWidget* now = QApplication::focusWidget();
            if (now == window->EdPath) break;
            seen.push_back(now);
        }
        return seen;
    }
    // A full test of a small text with the real programs, with a long folder name.
    void FullTest() {
        const std::string src = dir.File("sample.txt");
        std::ofstream(src) << std::string(3000, 'x') << "the quick brown fox";
        window->EdPath->setText(QString::fromStdString(src));
        window->ActTest->trigger();
        ASSERT_EQ(DataRows(), 36) << Pane().join('\n').toStdString();
        QApplication::processEvents();
    }
    // The cells and titles that show less than their whole text.
    std::vector<std::string> CutTexts() const {
        std::vector<std::string> cut;
        const pb::ui::StatGridView& v = *window->StrGridStat;
        for (int c = 0; c < 8; ++c) {
            if (v.IsHeaderCut(c))
                cut.push_back(
                    "title " +
                    window->GridModel->headerData(c, Qt::Horizontal).toString().toStdString());
            for (int r = 0; r < DataRows(); ++r) {
                const QModelIndex i = window->GridModel->index(r, c);
                if (v.IsCut(i)) cut.push_back(i.data().toString().toStdString());
            }
        }
        return cut;
    }
    std::vector<int> Widths() const {
        std::vector<int> widths;
        for (int c = 0; c < 8; ++c) widths.push_back(window->StrGridStat->columnWidth(c));
        return widths;
    }
    // Asks for the tooltip at pos of widget, as hovering does; the tip's text, empty for none.
    static QString TipAt(QWidget* widget, const QPoint& pos) {
        // hideText only starts a timer; the tip must be gone before the next question.
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->inherits("QTipLabel")) top->hide();
        QHelpEvent help(QEvent::ToolTip, pos, widget->mapToGlobal(pos));
        QApplication::sendEvent(widget, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    }
    TempDir dir;
};

TEST_F(GridAndFocus, TabWalksEveryControlInTheStoredOrderBothWays) {
    TFrmMain& w = *window;
    const std::vector<QWidget*> order = {
        w.BtnBrowse,   w.MemoInfo,     w.BtnCode,     w.ChDelSrc,        w.CmbAlgos,
        w.ChDelArch,   w.BtnDecode,    w.BtnTestAll,  w.ChDelTestRestor, w.ChDelTestArchs,
        w.ChUseBWT,    w.ChTestUseBWT, w.StrGridStat, w.BtnDelStat,      w.BtnClearStat,
        w.BtnSaveStat, w.BtnLoadStat,  w.BtnDoc};
    AddRows(3);
    EXPECT_EQ(Walk(Qt::Key_Tab), order);
    EXPECT_EQ(Walk(Qt::Key_Backtab), std::vector<QWidget*>(order.rbegin(), order.rend()));

    // Ctrl+Tab leaves the grid as well, both ways.
    w.StrGridStat->setFocus();
    QTest::keyClick(w.StrGridStat, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.BtnDelStat);
    w.StrGridStat->setFocus();
    QTest::keyClick(w.StrGridStat, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), w.ChTestUseBWT);
}

TEST_F(GridAndFocus, TabLeavesTheSelectionForCtrlYWhileArrowsMoveIt) {
    TFrmMain& w = *window;
    AddRows(5);
    w.StrGridStat->setFocus();
    QItemSelectionModel* selection = w.StrGridStat->selectionModel();
    selection->setCurrentIndex(w.GridModel->index(1, 0), QItemSelectionModel::NoUpdate);
    selection->select(QItemSelection(w.GridModel->index(1, 0), w.GridModel->index(1, 7)),
                      QItemSelectionModel::ClearAndSelect);  // f1
    ASSERT_EQ(w.Grid.SelectionTop(), 2);
    QTest::keyClick(w.StrGridStat, Qt::Key_Down);  // the arrows still move it: f2
    EXPECT_EQ(w.Grid.SelectionTop(), 3);
    QTest::keyClick(w.StrGridStat, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.BtnDelStat);
    EXPECT_EQ(w.Grid.SelectionTop(), 3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Y, Qt::ControlModifier);
    ASSERT_EQ(DataRows(), 4);
    QStringList files;
    for (int r = 1; r <= 4; ++r) files << Row(r)[0];
    EXPECT_EQ(files, QStringList({"f0", "f1", "f3", "f4"}));
}

TEST_F(GridAndFocus, TheInfoPaneAndTheGridShowAFocusFrame) {
    TFrmMain& w = *window;
    const QColor highlight = w.palette().color(QPalette::Active, QPalette::Highlight);
    // The colour on the control's left edge, half way down, as the window draws it.
    const auto left_edge = [&w](QWidget* control) {
        const QImage image = w.Client->grab().toImage();
        const QPoint p = control->geometry().topLeft() + QPoint(0, control->height() / 2);
        return image.pixelColor(p);
    };
    for (QWidget* control :
         {static_cast<QWidget*>(w.MemoInfo), static_cast<QWidget*>(w.StrGridStat)}) {
        const std::string what = control->objectName().toStdString();
        w.EdPath->setFocus();
        QApplication::processEvents();
        EXPECT_NE(left_edge(control), highlight) << what;
        control->setFocus();
        QApplication::processEvents();
        EXPECT_EQ(left_edge(control), highlight) << what;
        // The frame follows the control when the window grows.
        w.resize(w.width() + 50, w.height() + 40);
        QApplication::processEvents();
        EXPECT_EQ(left_edge(control), highlight) << what;
        const QImage image = w.Client->grab().toImage();
        EXPECT_EQ(
            image.pixelColor(control->geometry().topRight() + QPoint(0, control->height() / 2)),
            highlight)
            << what;
    }
}

TEST_F(GridAndFocus, AFullTestLeavesItsFirstSummaryLineInView) {
    FullTest();
    ASSERT_GT(Pane().size(), 4) << "the pane shows four lines; the summary has more";
    const QPlainTextEdit* memo = window->MemoInfo;
    EXPECT_EQ(memo->verticalScrollBar()->value(), 0);
    const QTextBlock top = memo->cursorForPosition(QPoint(4, 4)).block();
    EXPECT_TRUE(top.text().startsWith("Наивысшая степень сжатия ")) << top.text().toStdString();
}

TEST_F(GridAndFocus, ANewRowComesIntoViewAndTheSelectionStays) {
    TFrmMain& w = *window;
    AddRows(3);
    w.StrGridStat->selectRow(1);
    const auto selected = [&w] {
        return std::pair(w.Grid.SelectionTop(), w.Grid.SelectionBottom());
    };
    const auto before = selected();
    const QModelIndexList view_before = w.StrGridStat->selectionModel()->selectedRows();
    const QRect viewport = w.StrGridStat->viewport()->rect();
    for (int added = 0; added < 30; ++added) {
        AddRows(1, "n");
        const int last = DataRows() - 1;
        const QRect shown = w.StrGridStat->visualRect(w.GridModel->index(last, 0));
        ASSERT_TRUE(viewport.contains(shown)) << "row " << last << " at " << shown.y();
    }
    EXPECT_GT(w.StrGridStat->verticalScrollBar()->value(), 0);
    EXPECT_EQ(selected(), before);
    EXPECT_EQ(w.StrGridStat->selectionModel()->selectedRows(), view_before);
    EXPECT_EQ(w.StrGridStat->horizontalScrollBar()->value(), 0);
}

// Rows added at the bottom repaint only themselves: what the screen shows is what a whole
// repaint draws, while the grid fills, once it scrolls, and after a delete in the middle.
TEST_F(GridAndFocus, RowsAddedAtTheBottomShowAsAWholeRepaintDrawsThem) {
    TFrmMain& w = *window;
    pb::ui::StatGridView& v = *w.StrGridStat;
    const auto settle = [] {
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
    };
    // The grid as the screen shows it, and as a whole repaint draws it.
    const auto shown = [&] {
        const QRect at(v.mapTo(&w, QPoint(0, 0)), v.size());
        return QGuiApplication::primaryScreen()
            ->grabWindow(w.winId(), at.x(), at.y(), at.width(), at.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    const auto drawn = [&] { return v.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    settle();
    for (int step = 0; step < 14; ++step) {
        if (step == 9) {
            v.selectRow(3);  // row 4 of the grid
            w.ActStatDel->trigger();
        }
        AddRows(1, "r" + std::to_string(step) + "-");
        settle();
        ASSERT_EQ(shown(), drawn()) << "step " << step << ", " << DataRows() << " rows";
    }
    EXPECT_GT(v.verticalScrollBar()->value(), 0);
}

TEST_F(GridAndFocus, ACutCellOrTitleShowsItsWholeTextAsPlainText) {
    TFrmMain& w = *window;
    const std::string long_name = "/tmp/some folder/<b>big</b> & long name.txt";
    pb::AddStatRow(w.Grid, {long_name, "Arithmetic adaptive", true, "Декомпрессия", -1, -1, 7});
    QApplication::processEvents();
    pb::ui::StatGridView& v = *w.StrGridStat;
    const auto cell_centre = [&v, &w](int column) {
        return v.visualRect(w.GridModel->index(0, column)).center();
    };
    const struct {
        int column;
        QString tip;  // empty: fits, no tooltip
    } cells[] = {
        {0, QString::fromStdString(long_name)},
        {1, "Arithmetic adaptive"},
        {2, ""},  // "Да"
        {3, "Декомпрессия"},
        {7, ""},  // "7"
    };
    for (const auto& c : cells) {
        const QString tip = TipAt(v.viewport(), cell_centre(c.column));
        if (c.tip.isEmpty()) {
            EXPECT_TRUE(tip.isEmpty()) << c.column << ": " << tip.toStdString();
            EXPECT_FALSE(v.IsCut(w.GridModel->index(0, c.column))) << c.column;
        } else {
            // The tip shows markup in a cell as text: escaped, never rendered.
            EXPECT_TRUE(tip.contains(c.tip.toHtmlEscaped()))
                << c.column << ": " << tip.toStdString();
            EXPECT_TRUE(v.IsCut(w.GridModel->index(0, c.column))) << c.column;
        }
    }
    EXPECT_TRUE(TipAt(v.viewport(), QPoint(v.viewport()->width() - 2, v.viewport()->height() - 2))
                    .isEmpty());

    QHeaderView* header = v.horizontalHeader();
    const auto title_centre = [header](int column) {
        return QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                      header->height() / 2);
    };
    EXPECT_TRUE(TipAt(header->viewport(), title_centre(5)).contains("Выход (байт)"));
    EXPECT_TRUE(TipAt(header->viewport(), title_centre(2)).isEmpty());  // "BWT"
}

TEST_F(GridAndFocus, TheWidthAGrownGridGainsMakesAFullTestReadable) {
    TFrmMain& w = *window;
    const std::vector<int> stored(std::begin(pb::kStatColWidths), std::end(pb::kStatColWidths));
    FullTest();
    EXPECT_EQ(Widths(), stored) << "the first show keeps the stored widths";
    EXPECT_FALSE(CutTexts().empty());

    const auto check_readable = [&](QSize size) {
        w.resize(size);
        QApplication::processEvents();
        const std::vector<int> widths = Widths();
        const std::string what = std::to_string(size.width()) + "x" + std::to_string(size.height());
        const std::vector<std::string> cut = CutTexts();
        EXPECT_TRUE(cut.empty()) << what << ": " << cut.size() << " cut, first " << cut[0];
        // No blank right of the columns; the other columns no wider than they need.
        EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0),
                  w.StrGridStat->viewport()->width())
            << what;
        for (int c = 1; c < 8; ++c) {
            EXPECT_GE(widths[size_t(c)], stored[size_t(c)]) << what << " column " << c;
        }
        EXPECT_GT(widths[0], *std::max_element(widths.begin() + 1, widths.end())) << what;
    };
    check_readable(QSize(900, 700));
    check_readable(QSize(1280, 1024));

    // Back at the stored size, the stored widths again.
    w.resize(pb::ui::kStoredClientWidth, pb::ui::kStoredClientHeight + w.menuBar()->height());
    QApplication::processEvents();
    EXPECT_EQ(Widths(), stored);

    // A column fitted by hand keeps its width; the header's menu fits them all.
    // A double-click on the right edge of the operation's title fits that column.
    QHeaderView* header = w.StrGridStat->horizontalHeader();
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint(header->sectionViewportPosition(3) + header->sectionSize(3) - 1,
                              header->height() / 2));
    const int fitted = w.StrGridStat->columnWidth(3);
    EXPECT_GT(fitted, stored[3]);
    w.resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(w.StrGridStat->columnWidth(3), fitted);
    w.resize(pb::ui::kStoredClientWidth, pb::ui::kStoredClientHeight + w.menuBar()->height());
    QApplication::processEvents();
    EXPECT_EQ(w.StrGridStat->columnWidth(3), fitted);
    EXPECT_EQ(w.StrGridStat->ActFitColumns->text(), "По ширине содержимого");
    EXPECT_TRUE(w.StrGridStat->HeaderMenu()->actions().contains(w.StrGridStat->ActFitColumns));
    w.StrGridStat->ActFitColumns->trigger();
    QApplication::processEvents();
    const std::vector<std::string> cut = CutTexts();
    EXPECT_TRUE(cut.empty()) << cut.size() << " cut, first " << cut[0];
    // Nothing stored changed: the model's texts and the grid are as the test left them.
    EXPECT_EQ(DataRows(), 36);
}

TEST_F(GridAndFocus, TheStatisticsMenuOpensTheGridsChart) {
    TFrmMain& w = *window;
    AddRows(2);
    QAction* entry = w.MenuStat->actions().last();
    ASSERT_EQ(entry->text(), "Диаграмма...");
    EXPECT_TRUE(entry->shortcut().isEmpty());
    EXPECT_EQ(std::find(w.ActList.begin(), w.ActList.end(), entry), w.ActList.end());
    ASSERT_EQ(w.GridMenu->ChartWindow(), nullptr);
    entry->trigger();
    pb::ui::TFrmChart* chart = w.GridMenu->ChartWindow();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    chart->close();
    // The grid's own menu opens the same window again.
    w.GridMenu->ActChart->trigger();
    EXPECT_EQ(w.GridMenu->ChartWindow(), chart);
    EXPECT_TRUE(chart->isVisible());
    chart->close();
}

}  // namespace
