// The main window: the path field, the three columns of file actions, the info pane, the
// statistics grid with its buttons, the menu bar and the eleven commands.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <memory>
#include <string>
#include <vector>

#include "file_dialog_seam.h"
#include "info_memo.h"
#include "shell_seam.h"
#include "stat_grid.h"
#include "stat_grid_menu.h"
#include "stat_grid_model.h"
#include "stat_grid_view.h"

namespace pb::ui {

class TFrmMain : public QMainWindow {
    Q_OBJECT
  public:
    // Builds every control with its stored settings, then runs FormCreate.
    explicit TFrmMain(QWidget* parent = nullptr);
    ~TFrmMain() override;

    // Controls, as stored (the client area is the central widget Client).
    QWidget* Client;
    QLineEdit* EdPath;
    QPushButton* BtnBrowse;
    QLabel* Label1;
    QPlainTextEdit* MemoInfo;
    QLabel* Label3;
    QGroupBox* GroupBox;
    QPushButton* BtnCode;
    QCheckBox* ChDelSrc;
    QComboBox* CmbAlgos;
    QLabel* Label2;
    QCheckBox* ChDelArch;
    QPushButton* BtnDecode;
    QPushButton* BtnTestAll;
    QCheckBox* ChDelTestRestor;
    QCheckBox* ChDelTestArchs;
    QFrame* Bevel1;
    QFrame* Bevel2;
    StatGridView* StrGridStat;  // the grid's view; other parts hook menus and charts onto it
    QPushButton* BtnDelStat;
    QPushButton* BtnClearStat;
    QPushButton* BtnSaveStat;
    QPushButton* BtnDoc;
    QPushButton* BtnLoadStat;
    QCheckBox* ChUseBWT;
    QCheckBox* ChTestUseBWT;

    // Commands, in stored order (ActList).
    QAction* ActBrowse;
    QAction* ActExit;
    QAction* ActEncode;
    QAction* ActDecode;
    QAction* ActTest;
    QAction* ActStatDel;
    QAction* ActStatClear;
    QAction* ActStatSave;
    QAction* ActAbout;
    QAction* ActDoc;
    QAction* ActStatLoad;
    std::vector<QAction*> ActList;

    QMenu* MenuFile;
    QMenu* MenuOperation;
    QMenu* MenuStat;
    QMenu* MenuHelp;
    QAction* MenuOpen;  // the File menu's entry for ActBrowse, with its own caption
    // The grid's context menu; its "Диаграмма..." is also the last entry of MenuStat, after a
    // separator (not a command: no shortcut, not in ActList).
    StatGridMenu* GridMenu;

    // The statistics: the grid is their one store; the model shows it in StrGridStat. The model
    // and the chart window, Qt children that end after the window's members, hold shares of it.
    const std::shared_ptr<StatGrid> SharedGrid = std::make_shared<StatGrid>();
    StatGrid& Grid = *SharedGrid;
    StatGridModel* GridModel;
    MemoInfoPane Info;

    // The seams: replaced by tests with scripted ones.
    std::unique_ptr<FileDialog> OpenDial;
    std::unique_ptr<FileDialog> SaveStatDial;
    std::unique_ptr<FileDialog> OpenStatDial;
    std::unique_ptr<Shell> DocShell;
    // The folder of the arch/ programs, ending in '/'; arch/ beside the executable unless a
    // test points elsewhere. Empty when it cannot be determined (every job then fails).
    std::string ArchDir;

    // Event handlers and command handlers.
    void FormCreate();
    void FormResize();
    void ActBrowseExecute();
    void ActExitExecute();
    void ActEncodeExecute();
    void ActDecodeExecute();
    void ActTestExecute();
    void ActStatDelExecute();
    void ActStatClearExecute();
    void ActStatSaveExecute();
    void ActAboutExecute();
    void ActDocExecute();
    void ActStatLoadExecute();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing while a command runs (the title bar's button before the progress dialog appears)
    // cancels it as "Отмена" does; the window closes once the command has ended.
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildControls();
    void BuildCommands();
    void BuildMenu();
    void BuildTabOrder();
};

// The one main window, set while it exists (from the start of its construction).
extern TFrmMain* FrmMain;

// Lays the controls of form out for its client area's current size.
void ArrangeControls(TFrmMain& form);
// The same for FrmMain; does nothing when there is none.
void ArrangeControls();

// The outer size the window is stored with and its minimum, as the desktop measured them:
// a frame of 4 pixels left, right and bottom and a caption of 18 pixels above a menu bar of
// 18 pixels. The client area below the menu bar is what the layout works on.
inline constexpr int kStoredClientWidth = 531 - 2 * 4;
inline constexpr int kStoredClientHeight = 466 - 4 - 18 - 18 - 4;
inline constexpr int kMinClientWidth = 510 - 2 * 4;
inline constexpr int kMinClientHeight = 466 - 4 - 18 - 18 - 4;

}  // namespace pb::ui
