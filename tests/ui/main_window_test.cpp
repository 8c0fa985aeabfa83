// The main window as it opens, its layout, its menus, its shortcuts and its Help commands.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAbstractItemModelTester>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTimer>

#include "file_utils.h"
#include "stat_table.h"
#include "ui_test_support.h"

namespace {

using pb::ui::TFrmMain;

// Drives the whole main window through its actions, buttons and key presses, and compares what the
// window, the info pane, the table and the disk show afterwards. The tests share no state of their
// own: the window, the About box, the dialogs and the documentation opener come from the fixture.
// Dialog answers are queued before the command that shows the dialog, and each showing takes the
// next one. Row numbers come in two kinds: the grid counts data rows from 1, the model and the
// view from 0, so grid row 2 is model row 1.
class MainWindow : public ::testing::Test, public WindowFixture {};

TEST_F(MainWindow, FirstShow) {
    TFrmMain& w = *window;
    EXPECT_EQ(w.windowTitle(), "Демонстрация работы архиваторов");
    EXPECT_TRUE(w.EdPath->text().isEmpty());
    EXPECT_TRUE(w.MemoInfo->toPlainText().isEmpty());
    EXPECT_TRUE(w.MemoInfo->isReadOnly());
    EXPECT_EQ(QApplication::focusWidget(), w.EdPath);

    QStringList names;
    for (int i = 0; i < w.CmbAlgos->count(); ++i) names << w.CmbAlgos->itemText(i);
    EXPECT_EQ(names, QStringList({"RLE", "LZSS", "LZ77", "LZ78", "LZW", "LZAri", "Huffman",
                                  "Huffman adaptive", "Arithmetic adaptive"}));
    EXPECT_EQ(w.CmbAlgos->currentText(), "RLE");
    EXPECT_FALSE(w.CmbAlgos->isEditable());

    EXPECT_FALSE(w.ChDelSrc->isChecked());
    EXPECT_FALSE(w.ChDelArch->isChecked());
    EXPECT_FALSE(w.ChUseBWT->isChecked());
    EXPECT_TRUE(w.ChDelTestArchs->isChecked());
    EXPECT_TRUE(w.ChDelTestRestor->isChecked());
    EXPECT_TRUE(w.ChTestUseBWT->isChecked());

    QStringList header;
    for (int c = 0; c < 8; ++c) header << w.GridModel->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(header, QStringList({"Файл", "Алгоритм", "BWT", "Опреация", "Вход (байт)",
                                   "Выход (байт)", "Сжатие (%)", "Время (мсек.)"}));
    // An empty table still has one data row, with eight blank cells. The first result added later
    // takes this row over, so a count of 1 alone does not tell an empty table from one with a
    // single result.
    EXPECT_EQ(DataRows(), 1);
    EXPECT_EQ(Row(1), QStringList(8, QString()));
    for (int c = 0; c < 8; ++c) EXPECT_EQ(w.StrGridStat->columnWidth(c), pb::kStatColWidths[c]);
    EXPECT_EQ(w.StrGridStat->rowHeight(0), 15);
    EXPECT_EQ(w.StrGridStat->editTriggers(), QAbstractItemView::NoEditTriggers);

    // Commands stay enabled even with no path and no statistics; a command that cannot run says so
    // in the info pane instead.
    for (QAction* a : w.ActList) EXPECT_TRUE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_EQ(w.BtnBrowse->text(), "Обзор...");
    EXPECT_EQ(w.BtnCode->toolTip(), "Компрессия выбранного файла");
    EXPECT_EQ(w.ActStatLoad->property("category").toString(), "Stat");
    EXPECT_EQ(w.ActTest->shortcut(), QKeySequence("Ctrl+T"));
}

TEST_F(MainWindow, MenusInOrder) {
    QStringList menus;
    std::vector<QStringList> entries;
    for (QAction* top : window->menuBar()->actions()) {
        menus << top->text();
        QStringList items;
        // Separators are recorded as "-", so the comparisons below check their places as well as
        // the order of the captions.
        for (QAction* a : top->menu()->actions())
            items << (a->isSeparator() ? QStringLiteral("-") : a->text());
        entries.push_back(items);
    }
    EXPECT_EQ(menus, QStringList({"Файл", "Действия", "Статистика", "Помощь"}));
    // Must stop the test on a wrong count, because the entries are indexed up to 3 below.
    ASSERT_EQ(entries.size(), 4u);
    // Qt draws what follows the tab in the shortcut column, but it is still part of text(), so it
    // is compared too.
    EXPECT_EQ(entries[0], QStringList({"Открыть...\tCtrl+O", "-", "Выход"}));
    EXPECT_EQ(entries[1], QStringList({"Компрессия", "Декомпрессия", "Полный тест"}));
    // The chart's entry follows the stored four after a separator; it is not a command.
    EXPECT_EQ(entries[2], QStringList({"Удалить", "Очистить", "Сохранить...", "Загрузить...", "-",
                                       "Диаграмма..."}));
    EXPECT_EQ(entries[3], QStringList({"Документация...", "О программе..."}));

    // The File menu's own caption runs the same command as the button.
    open_dialog->answers.push_back(ScriptedDialog::Answer{"/tmp/chosen.txt"});
    // One answer is queued for two showings: this one takes it, and the button's click below finds
    // none left, which counts as a cancel.
    window->MenuOpen->trigger();
    EXPECT_EQ(window->EdPath->text(), "/tmp/chosen.txt");
    window->BtnBrowse->click();  // cancelled: the path stays
    EXPECT_EQ(open_dialog->shown, 2);
    EXPECT_EQ(window->EdPath->text(), "/tmp/chosen.txt");
}

TEST_F(MainWindow, LayoutOfAClientAreaOf600By500AndAgain) {
    TFrmMain& w = *window;
    // The window's height includes the menu bar, so its height is added to leave exactly 600 by
    // 500 for the client area that the numbers below refer to.
    w.resize(600, 500 + w.menuBar()->height());
    QApplication::processEvents();
    ASSERT_EQ(w.Client->size(), QSize(600, 500));
    const auto check = [&w] {
        EXPECT_EQ(w.BtnBrowse->x(), 517);
        // The field starts at x 8 and is 509 wide, so it ends at 517, where the browse button
        // starts. The full-width controls are 584 wide: 600 less a margin of 8 on each side.
        EXPECT_EQ(w.EdPath->width(), 509);
        EXPECT_EQ(w.MemoInfo->width(), 584);
        EXPECT_EQ(w.GroupBox->width(), 584);
        EXPECT_EQ(w.StrGridStat->width(), 584);
        EXPECT_EQ(w.BtnDoc->x(), 487);
        for (QWidget* b : {w.BtnDelStat, w.BtnClearStat, w.BtnSaveStat, w.BtnLoadStat, w.BtnDoc})
            EXPECT_EQ(b->y(), 470);
        // From y 280 a height of 185 ends at 465, which leaves 5 pixels above the row of buttons
        // at 470.
        EXPECT_EQ(w.StrGridStat->height(), 185);
        // What the layout never moves.
        EXPECT_EQ(w.EdPath->pos(), QPoint(8, 24));
        EXPECT_EQ(w.MemoInfo->geometry().topLeft(), QPoint(8, 208));
        EXPECT_EQ(w.MemoInfo->height(), 65);
        EXPECT_EQ(w.StrGridStat->y(), 280);
        EXPECT_EQ(w.BtnLoadStat->x(), 288);
    };
    check();
    // Arranging again at the same size must move nothing. A layout that added offsets to the
    // current positions would pass the first check and drift here.
    pb::ui::ArrangeControls();
    check();

    // Never smaller than the stored minimum.
    w.resize(100, 100);
    QApplication::processEvents();
    EXPECT_GE(w.Client->width(), pb::ui::kMinClientWidth);
    EXPECT_GE(w.Client->height(), pb::ui::kMinClientHeight);
}

// Closes the About box once it is shown modally.
void CloseAboutWhenShown(int* shown) {
    // Call this before the command that opens the box: the modal box holds up its caller, so the
    // click has to come from a timer that fires while the box is open. The counter is kept by
    // pointer and must outlive the timer. If the box is not visible at that moment, nothing is
    // counted.
    QTimer::singleShot(0, [shown] {
        if (pb::ui::FrmAbout->isVisible()) {
            ++*shown;
            pb::ui::FrmAbout->BtnOk->click();
        }
    });
}

TEST_F(MainWindow, EveryShortcutWinsOverTheFocusedControl) {
    TFrmMain& w = *window;
    // Every control that takes the focus, in tab order.
    QWidget* const focus_targets[] = {
        w.EdPath,         w.BtnBrowse,   w.MemoInfo,     w.BtnCode,     w.ChDelSrc,
        w.CmbAlgos,       w.ChDelArch,   w.BtnDecode,    w.BtnTestAll,  w.ChDelTestRestor,
        w.ChDelTestArchs, w.ChUseBWT,    w.ChTestUseBWT, w.StrGridStat, w.BtnDelStat,
        w.BtnClearStat,   w.BtnSaveStat, w.BtnLoadStat,  w.BtnDoc};
    for (QWidget* target : focus_targets) {
        for (QAction* action : w.ActList) {
            const std::string what =
                action->objectName().toStdString() + " on " + target->objectName().toStdString();
            // The exit command hides the window, so the next action in the loop needs it shown and
            // active again before a control can take the focus.
            if (!w.isVisible() || !w.isActiveWindow()) {
                w.show();
                w.activateWindow();
                ASSERT_TRUE(QTest::qWaitForWindowActive(&w)) << what;
            }
            target->setFocus();
            if (QApplication::focusWidget() != target) {
                // After a modal box closes the offscreen platform may leave no window active.
                QApplication::setActiveWindow(&w);
                target->setFocus();
            }
            ASSERT_EQ(QApplication::focusWidget(), target)
                << what << " active " << w.isActiveWindow();
            // Exactly one trigger is expected: zero would mean that the focused control kept the
            // key for itself.
            QSignalSpy triggered(action, &QAction::triggered);
            int about_shown = 0;
            // Set up before the key press, since the press does not return until the box is
            // closed.
            if (action == w.ActAbout) CloseAboutWhenShown(&about_shown);
            // Takes the first key combination of the shortcut, so every action in the list must
            // have one.
            const QKeyCombination key = action->shortcut()[0];
            QTest::keyClick(target, key.key(), key.keyboardModifiers());
            EXPECT_EQ(triggered.count(), 1) << what;
            if (action == w.ActExit) {
                EXPECT_FALSE(w.isVisible()) << what;
            }
            if (action == w.ActAbout) {
                EXPECT_EQ(about_shown, 1) << what;
            }
            if (action == w.ActEncode) {
                // The path field stays empty throughout, so compression always ends in this
                // refusal. Seeing it shows that the command really ran, beyond the signal being
                // sent.
                EXPECT_EQ(Pane(), QStringList{"Невозможно произвести операцию. Исходный файл не "
                                              "существует или нет доступа."})
                    << what;
            }
        }
    }
    // The path field was never typed into by a shortcut.
    EXPECT_TRUE(w.EdPath->text().isEmpty());
}

TEST_F(MainWindow, AboutBoxIsTheSameWindowEveryTime) {
    int shown = 0;
    for (int i = 0; i < 2; ++i) {
        CloseAboutWhenShown(&shown);
        window->ActAbout->trigger();
    }
    EXPECT_EQ(shown, 2);
    // Closing the box only hides it: the global still points to the object the fixture owns.
    EXPECT_EQ(pb::ui::FrmAbout, about.get());
    EXPECT_EQ(about->windowTitle(), "О программе");
    EXPECT_EQ(about->BtnOk->text(), "Да");
    EXPECT_EQ(about->Label5->text(), "Версия 0.99");
    EXPECT_FALSE(about->isVisible());
}

TEST_F(MainWindow, DocumentationBesideTheExecutableWhateverTheCurrentFolder) {
    std::string dir;
    // The path comes back with its closing slash, as the expected name below appends "doc/"
    // directly to it.
    ASSERT_TRUE(pb::GetModulePath(dir));
    const TempDir elsewhere;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    // The current folder belongs to the whole process, so it is put back before the result is
    // checked. Otherwise later tests would run in a temporary folder.
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    window->BtnDoc->click();
    window->ActDoc->trigger();
    ASSERT_EQ(chdir(old), 0);
    // Two equal entries, one from the button and one from the action.
    EXPECT_EQ(doc_shell->opened, std::vector<std::string>(2, dir + "doc/algorithm_notes.html"));
}

TEST_F(MainWindow, StatisticsCommandsOverTheGrid) {
    TFrmMain& w = *window;
    // Checks the model's signals and indexes at each change the test makes, and aborts at the
    // first inconsistency.
    QAbstractItemModelTester tester(w.GridModel,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    const TempDir dir;

    // Saving the empty table shows no dialog.
    w.ActStatSave->trigger();
    EXPECT_EQ(save_dialog->shown, 0);
    EXPECT_EQ(Pane(), QStringList{"Нет данных для сохранения. Таблица статистики пуста."});

    for (int i = 0; i < 5; ++i)
        pb::AddStatRow(w.Grid, {"f" + std::to_string(i), "RLE", false, "Компрессия", 10, 5, i});
    // Five and not six, because f0 went into the blank row.
    EXPECT_EQ(DataRows(), 5);

    // HTML, then .stat: the names get their extensions; the dialog opens on the last choice.
    save_dialog->answers = {ScriptedDialog::Answer{dir.File("rep"), 1},
                            ScriptedDialog::Answer{dir.File("rep.html"), 2}, std::nullopt};
    w.ActStatSave->trigger();
    EXPECT_TRUE(PathExists(dir.File("rep.html")));
    EXPECT_EQ(Pane(), QStringList{"Статистика сохранена."});
    w.BtnSaveStat->click();
    // The second filter adds .stat although the typed name already ends in .html.
    EXPECT_TRUE(PathExists(dir.File("rep.html.stat")));
    w.MemoInfo->setPlainText("before");
    w.ActStatSave->trigger();  // cancelled: nothing written, the pane as it was
    // The index seen at each showing is the one chosen at the showing before: 1 at the start, 1
    // after the HTML save, 2 after the .stat save.
    EXPECT_EQ(save_dialog->seen_filter_indices, (std::vector<int>{1, 1, 2}));
    // The dialog remembers the name as it was typed, without the extension added for writing.
    EXPECT_EQ(save_dialog->seen_names.back(), dir.File("rep.html"));
    EXPECT_EQ(Pane(), QStringList{"before"});
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"rep.html", "rep.html.stat"}));

    // Rows 2 and 3 selected in the view, then deleted.
    w.StrGridStat->selectionModel()->select(
        QItemSelection(w.GridModel->index(1, 0), w.GridModel->index(2, 7)),
        QItemSelectionModel::ClearAndSelect);
    EXPECT_EQ(w.Grid.SelectionTop(), 2);
    EXPECT_EQ(w.Grid.SelectionBottom(), 3);
    w.BtnDelStat->click();
    ASSERT_EQ(DataRows(), 3);
    // Grid rows 2 and 3 held f1 and f2. With them gone the table is f0, f3, f4.
    EXPECT_EQ(Row(2)[0], "f3");

    // A load that fails leaves the table; one that works replaces it; cancel changes nothing.
    load_dialog->answers = {ScriptedDialog::Answer{dir.File("none.stat")},
                            ScriptedDialog::Answer{dir.File("rep.html.stat")}, std::nullopt};
    w.ActStatLoad->trigger();
    EXPECT_EQ(DataRows(), 3);
    EXPECT_EQ(Pane().size(), 1);
    w.BtnLoadStat->click();
    // The file was saved before the delete, so loading it brings back all five rows in place of
    // the three.
    ASSERT_EQ(DataRows(), 5);
    // The last row added, with i = 4: its time is 4, and 5 bytes out of 10 give 50 percent.
    EXPECT_EQ(Row(5), QStringList({"f4", "RLE", "Нет", "Компрессия", "10", "5", "50", "4"}));
    w.ActStatLoad->trigger();
    EXPECT_EQ(DataRows(), 5);

    w.ActStatClear->trigger();
    EXPECT_EQ(DataRows(), 1);
    EXPECT_EQ(Row(1), QStringList(8, QString()));
}

TEST_F(MainWindow, ModelReportsOnlyWhatChanged) {
    pb::StatGrid& grid = window->Grid;
    QAbstractItemModelTester tester(window->GridModel,
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    QSignalSpy resets(window->GridModel, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(window->GridModel, &QAbstractItemModel::rowsInserted);
    QSignalSpy changed(window->GridModel, &QAbstractItemModel::dataChanged);
    QSignalSpy removed(window->GridModel, &QAbstractItemModel::rowsRemoved);

    pb::AddStatRow(grid, {"a", "RLE", false, "Компрессия", 10, 5, 1});  // reuses row 1
    EXPECT_EQ(inserted.count(), 0);
    ASSERT_EQ(changed.count(), 1);
    // The signal's first two arguments are the top left and bottom right cells. Both in row 0
    // means that just the reused row is repainted.
    EXPECT_EQ(changed[0][0].toModelIndex().row(), 0);
    EXPECT_EQ(changed[0][1].toModelIndex().row(), 0);

    pb::AddStatRow(grid, {"b", "RLE", false, "Компрессия", 10, 5, 1});
    pb::AddStatRow(grid, {"c", "RLE", false, "Компрессия", 10, 5, 1});
    ASSERT_EQ(inserted.count(), 2);
    // The second argument is the first new row, counted from 0, so 2 is grid row 3.
    EXPECT_EQ(inserted[1][1].toInt(), 2);  // appended as row 3, nothing else touched
    EXPECT_EQ(changed.count(), 1);

    // Grid row 1, which holds "a".
    grid.SetSelection(1, 1);
    pb::DeleteStatRows(grid);  // b and c move up, the last row goes
    ASSERT_EQ(removed.count(), 1);
    // The texts move up and the row removed is the last one, model row 2, not the selected row 0.
    EXPECT_EQ(removed[0][1].toInt(), 2);
    EXPECT_EQ(window->GridModel->index(0, 0).data().toString(), "b");
    // A reset would make the view drop its selection, so adding and deleting must do without one.
    EXPECT_EQ(resets.count(), 0);
}

}  // namespace
