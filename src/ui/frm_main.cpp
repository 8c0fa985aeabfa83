// The main window: controls at their stored places, commands, menu, layout and handlers.
//
// The stored layout is in pixels for a sans-serif font of 11 pixels; the window keeps those
// pixels and lets ArrangeControls stretch the path field, info pane, group box and grid over the
// client area (the central widget, below the menu bar).
#include "frm_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyleHints>
#include <string>
#include <vector>

#include "algos.h"
#include "compression_jobs.h"
#include "file_dialogs.h"
#include "file_utils.h"
#include "focus_frame.h"
#include "frm_about.h"
#include "full_test.h"
#include "long_work.h"
#include "qt_helpers.h"
#include "stat_files.h"
#include "stat_grid_menu.h"
#include "stat_table.h"
#include "window_commands.h"

#include "icons/packbench16.xpm"

namespace pb::ui {

// Builds the main window and turns its commands into calls on the job, statistics and dialog code.
// Each command is one QAction shared by shortcut, button and menu; its handler reads the controls
// on the window's thread. Encoding, decoding and the full test then go through RunLongWork, whose
// work function posts finished rows back for the shared grid, while the other handlers call their
// helpers directly. Construction order matters: commands come before the buttons that show them,
// and controls before the menu and tab order that refer to them. The event filter keeps the
// shortcuts working in child widgets and redoes the layout on resize.
TFrmMain* FrmMain = nullptr;

namespace {

// A vertical etched line at the left edge of its box, like a left-line bevel.
class LeftLineBevel : public QFrame {
  public:
    using QFrame::QFrame;

  protected:
    // Two touching one-pixel columns, dark at x = 0 and light at x = 1, give the etched look; the
    // rest of the box stays unpainted, so only its left edge and height matter.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(palette().color(QPalette::Dark));
        painter.drawLine(0, 0, 0, height() - 1);
        painter.setPen(palette().color(QPalette::Light));
        painter.drawLine(1, 0, 1, height() - 1);
    }
};

// Returns the widget under its own type, so a control can be created, named, placed and assigned
// to its member in one expression. Coordinates are relative to the widget's parent.
template <class W>
W* Place(W* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QCheckBox* CheckBox(QWidget* parent, const char* name, const char* text, int left, int top,
                    int width, bool checked) {
    auto* box = Place(new QCheckBox(QString::fromUtf8(text), parent), name, left, top, width, 17);
    box->setChecked(checked);
    return box;
}

// A caption that sizes itself to its text, as labels do by default.
QLabel* Label(QWidget* parent, const char* name, const char* text, int left, int top, int width) {
    auto* label = Place(new QLabel(QString::fromUtf8(text), parent), name, left, top, width, 13);
    // The given width is only a lower bound: text that needs more room in the current font widens
    // the label instead of being cut off.
    label->resize(std::max(width, label->sizeHint().width()), 13);
    return label;
}

// A double click on a command button runs its command once: the pair's second click, which
// would start the command again the moment a quick first run ended, is dropped.
class SingleClick : public QObject {
  public:
    using QObject::QObject;

  protected:
    // Returning true swallows the event before the button sees it. After a swallowed double-click
    // event the button is not down, so the release that follows passes through without causing a
    // click, yet it still restarts the time window.
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonDblClick:
                return true;
            case QEvent::MouseButtonPress: {
                const quint64 at = static_cast<QMouseEvent*>(event)->timestamp();
                const auto interval =
                    quint64(QGuiApplication::styleHints()->mouseDoubleClickInterval());
                // With an interval of 400 ms and a release at 1000, a press at 1250 is dropped and
                // one at 1400 is accepted. The test at >= last_release_ must come before the
                // subtraction, which is unsigned and would wrap to a huge value for an earlier
                // timestamp.
                dropping_ = released_ && at >= last_release_ && at - last_release_ < interval;
                return dropping_;
            }
            case QEvent::MouseButtonRelease:
                // The release belonging to a dropped press is swallowed too. It does not update
                // last_release_, so dropped clicks do not lengthen the time window.
                if (dropping_) {
                    dropping_ = false;
                    return true;
                }
                released_ = true;
                last_release_ = static_cast<QMouseEvent*>(event)->timestamp();
                return false;
            default:
                return false;
        }
    }

  private:
    // Says whether last_release_ holds a real time; until the first release gets through, no press
    // can be dropped.
    bool released_ = false;
    bool dropping_ = false;
    quint64 last_release_ = 0;
};

// A button showing its command: caption, hint as tooltip; a click runs the command.
QPushButton* CommandButton(QWidget* parent, const char* name, QAction* action, int left, int top,
                           int width, int height) {
    auto* button = Place(new QPushButton(action->text(), parent), name, left, top, width, height);
    button->setToolTip(action->toolTip());
    button->setAutoDefault(false);
    // The filter is a child of the button, so it lives exactly as long as the button needs it.
    button->installEventFilter(new SingleClick(button));
    // The click goes through the action rather than straight to a handler, so button, menu entry
    // and shortcut share one path. Caption and tooltip, by contrast, are copied once and do not
    // follow later changes to the action.
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    return button;
}

// The jobs' context for work running off the window's thread: its lines go to the window, its
// programs stop when the user cancels.
JobContext WorkJobContext(const std::string& arch_dir, WorkContext& work) {
    return JobContext{arch_dir, work, &work.Cancel()};
}

}  // namespace

TFrmMain::TFrmMain(QWidget* parent) : QMainWindow(parent) {
    FrmMain = this;
    setObjectName(QStringLiteral("FrmMain"));
    setWindowTitle(QStringLiteral("Демонстрация работы архиваторов"));
    setWindowIcon(QIcon(QPixmap(packbench16_xpm)));
    setFont(PixelFont(11));

    // The model must exist before BuildControls, which gives it to the view and binds the view's
    // selection to it.
    GridModel = new StatGridModel(SharedGrid, this);
    Grid.SetDecimalSeparator(QLocale().decimalPoint().toStdString());

    // These four calls depend on their order: the buttons copy captions from the actions, the menu
    // takes the chart entry from GridMenu, which BuildControls creates, and the tab order links
    // finished controls.
    BuildCommands();
    BuildControls();
    BuildMenu();
    BuildTabOrder();

    OpenDial = std::make_unique<QtFileDialog>(this, QtFileDialog::Mode::kOpen);
    SaveStatDial = std::make_unique<QtFileDialog>(this, QtFileDialog::Mode::kSave);
    SaveStatDial->SetFilter(kSaveStatFilter);
    SaveStatDial->SetFilterIndex(1);
    OpenStatDial = std::make_unique<QtFileDialog>(this, QtFileDialog::Mode::kOpen);
    OpenStatDial->SetFilter(kOpenStatFilter);
    DocShell = std::make_unique<DesktopShell>();
    if (!GetArchPath(ArchDir)) ArchDir.clear();

    // Every shortcut of the window beats the Ctrl keys its child widgets claim for themselves.
    qApp->installEventFilter(this);

    FormCreate();

    // The minimum is set on the central widget, so the menu bar's height comes on top of it.
    // Minimum and stored client heights are both 422, so from its stored size of 523 x 422 the
    // client area can shrink only in width, down to 502.
    Client->setMinimumSize(kMinClientWidth, kMinClientHeight);
    resize(kStoredClientWidth, kStoredClientHeight + menuBar()->sizeHint().height());
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    EdPath->setFocus();
}

TFrmMain::~TFrmMain() {
    qApp->removeEventFilter(this);
    // The comparison keeps a window that is being destroyed from clearing the pointer when another
    // window has since set it.
    if (FrmMain == this) FrmMain = nullptr;
}

// One table row defines a command completely, and row order becomes the order of ActList. Since
// eventFilter searches ActList, a new row also gets its shortcut protected in child widgets. Keys
// must differ between rows, because Qt triggers neither of two actions whose shortcuts are
// ambiguous.
void TFrmMain::BuildCommands() {
    struct Command {
        // The address of the member pointer, so that the loop can store the new action in the
        // window's own field.
        QAction** action;
        const char* name;
        const char* category;
        const char* caption;
        const char* hint;
        Qt::Key key;
        void (TFrmMain::*handler)();
    };
    const Command commands[] = {
        {&ActBrowse, "ActBrowse", "File", "Обзор...",
         "Выбор файла на диске для последующих действий над ним", Qt::Key_O,
         &TFrmMain::ActBrowseExecute},
        {&ActExit, "ActExit", "File", "Выход", "Выход из программы", Qt::Key_Q,
         &TFrmMain::ActExitExecute},
        {&ActEncode, "ActEncode", "Operation", "Компрессия", "Компрессия выбранного файла",
         Qt::Key_E, &TFrmMain::ActEncodeExecute},
        {&ActDecode, "ActDecode", "Operation", "Декомпрессия", "Декомпрессия выбранного файла",
         Qt::Key_D, &TFrmMain::ActDecodeExecute},
        {&ActTest, "ActTest", "Operation", "Полный тест",
         "Полный тест всеми доступными алгоритмами", Qt::Key_T, &TFrmMain::ActTestExecute},
        {&ActStatDel, "ActStatDel", "Stat", "Удалить",
         "Удаление выделенных строк в таблице статистики", Qt::Key_Y, &TFrmMain::ActStatDelExecute},
        {&ActStatClear, "ActStatClear", "Stat", "Очистить", "Очищение таблицы статистики",
         Qt::Key_U, &TFrmMain::ActStatClearExecute},
        {&ActStatSave, "ActStatSave", "Stat", "Сохранить...", "Сохранение таблицы статистики",
         Qt::Key_S, &TFrmMain::ActStatSaveExecute},
        {&ActAbout, "ActAbout", "Help", "О программе...", "", Qt::Key_A,
         &TFrmMain::ActAboutExecute},
        {&ActDoc, "ActDoc", "Help", "Документация...", "Документация по алгоритмам сжатия",
         Qt::Key_I, &TFrmMain::ActDocExecute},
        {&ActStatLoad, "ActStatLoad", "Stat", "Загрузить...", "Загрузка статистики", Qt::Key_L,
         &TFrmMain::ActStatLoadExecute},
    };
    for (const Command& c : commands) {
        auto* action = new QAction(QString::fromUtf8(c.caption), this);
        action->setObjectName(QString::fromLatin1(c.name));
        action->setProperty("category", QString::fromLatin1(c.category));
        action->setToolTip(QString::fromUtf8(c.hint));
        action->setStatusTip(QString::fromUtf8(c.hint));
        // The table holds the bare key and Ctrl is added here: Qt::Key_O becomes Ctrl+O.
        action->setShortcut(QKeySequence(Qt::CTRL | c.key));
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, c.handler);
        addAction(action);  // active whenever the window is, menus open or not
        *c.action = action;
        ActList.push_back(action);
    }
}

void TFrmMain::BuildControls() {
    Client = new QWidget(this);
    Client->setObjectName(QStringLiteral("Client"));
    setCentralWidget(Client);
    Client->installEventFilter(this);

    Label1 = Label(Client, "Label1", "Входной файл:", 8, 8, 74);
    Label3 = Label(Client, "Label3", "Информация:", 8, 192, 69);
    EdPath = Place(new QLineEdit(Client), "EdPath", 8, 24, 393, 21);
    BtnBrowse = CommandButton(Client, "BtnBrowse", ActBrowse, 400, 24, 75, 21);

    MemoInfo = Place(new QPlainTextEdit(Client), "MemoInfo", 8, 208, 465, 65);
    Info.Attach(MemoInfo);
    MemoInfo->setReadOnly(true);
    // Tab moves on to the next control instead of being handled as text input, so the pane does
    // not interrupt the tab order.
    MemoInfo->setTabChangesFocus(true);
    MemoInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    MemoInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Painting the text background in the window colour marks the pane as read-only. The palette
    // is a copy, so the change takes effect only when it is set back.
    QPalette memo = MemoInfo->palette();
    memo.setColor(QPalette::Base, memo.color(QPalette::Window));
    MemoInfo->setPalette(memo);

    GroupBox = Place(new QGroupBox(QStringLiteral("Действия над файлом:"), Client), "GroupBox", 8,
                     56, 465, 137);
    // The caption sits on the frame's top line, so the stored places inside stay clear of it.
    GroupBox->setStyleSheet(QStringLiteral(
        "QGroupBox, QGroupBox QWidget { font: 11px \"Liberation Sans\"; }"
        "QGroupBox { border: 1px solid palette(mid); border-radius: 2px; margin-top: 6px; }"
        "QGroupBox::title { subcontrol-origin: margin; left: 7px; padding: 0 1px; }"));
    // From here to ChTestUseBWT the parent is GroupBox, so positions count from the box's corner
    // and the controls move with it; ArrangeControls changes only the box's width.
    Label2 = Label(GroupBox, "Label2", "Алгоритм:", 8, 16, 52);
    Bevel1 = Place(new LeftLineBevel(GroupBox), "Bevel1", 160, 16, 9, 113);
    Bevel2 = Place(new LeftLineBevel(GroupBox), "Bevel2", 280, 16, 9, 113);
    BtnCode = CommandButton(GroupBox, "BtnCode", ActEncode, 32, 104, 89, 25);
    ChDelSrc = CheckBox(GroupBox, "ChDelSrc", "Удалить исходный файл", 8, 56, 145, false);
    CmbAlgos = Place(new QComboBox(GroupBox), "CmbAlgos", 8, 32, 145, 21);
    ChDelArch = CheckBox(GroupBox, "ChDelArch", "Удалить архив", 176, 56, 97, false);
    BtnDecode = CommandButton(GroupBox, "BtnDecode", ActDecode, 176, 104, 89, 25);
    BtnTestAll = CommandButton(GroupBox, "BtnTestAll", ActTest, 328, 104, 89, 25);
    ChDelTestRestor =
        CheckBox(GroupBox, "ChDelTestRestor", "Удалять восстановленные", 296, 56, 161, true);
    ChDelTestArchs = CheckBox(GroupBox, "ChDelTestArchs", "Удалять архивы", 296, 32, 105, true);
    ChUseBWT = CheckBox(GroupBox, "ChUseBWT", "Использовать BWT", 8, 80, 145, false);
    ChTestUseBWT = CheckBox(GroupBox, "ChTestUseBWT", "Использовать BWT", 296, 80, 145, true);

    StrGridStat =
        Place(new StatGridView(
                  std::vector<int>(std::begin(kStatColWidths), std::end(kStatColWidths)), Client),
              "StrGridStat", 8, 280, 465, 105);
    StrGridStat->setModel(GridModel);
    StrGridStat->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The selection is one unbroken block of whole rows, never scattered ones.
    StrGridStat->setSelectionMode(QAbstractItemView::ContiguousSelection);
    StrGridStat->setEditTriggers(QAbstractItemView::NoEditTriggers);
    StrGridStat->setWordWrap(false);
    StrGridStat->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    StrGridStat->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QHeaderView* rows = StrGridStat->verticalHeader();
    rows->hide();
    // Lowering the minimum first lets kStatRowHeight decide the row height rather than the style's
    // own lower limit.
    rows->setMinimumSectionSize(1);
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(kStatRowHeight);
    QHeaderView* columns = StrGridStat->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    columns->setStretchLastSection(false);
    columns->setHighlightSections(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setMinimumSectionSize(8);
    // This has to follow setModel, which gives the view a new selection model; binding earlier
    // would tie the grid model to the one being replaced.
    GridModel->BindSelection(StrGridStat->selectionModel());
    // Copy and chart: the grid's own context menu and Ctrl+C, not commands of the window. The
    // chart keeps the catalogue's order of colours.
    std::vector<std::string> names;
    for (const AlgoInfo& entry : Catalogue().items())
        if (entry.listed) names.push_back(entry.name);
    GridMenu = InstallStatGridMenu(StrGridStat, SharedGrid, std::move(names));

    BtnDelStat = CommandButton(Client, "BtnDelStat", ActStatDel, 24, 392, 89, 25);
    BtnClearStat = CommandButton(Client, "BtnClearStat", ActStatClear, 112, 392, 89, 25);
    BtnSaveStat = CommandButton(Client, "BtnSaveStat", ActStatSave, 200, 392, 89, 25);
    BtnDoc = CommandButton(Client, "BtnDoc", ActDoc, 384, 392, 89, 25);
    BtnLoadStat = CommandButton(Client, "BtnLoadStat", ActStatLoad, 288, 392, 89, 25);

    // The style draws no focus on these two; the frames are siblings above them.
    new FocusFrame(MemoInfo);
    new FocusFrame(StrGridStat);
}

void TFrmMain::BuildMenu() {
    QMenuBar* bar = menuBar();
    MenuFile = bar->addMenu(QStringLiteral("Файл"));
    MenuFile->setObjectName(QStringLiteral("MenuFile"));
    // The entry has a caption of its own; it shows the command's shortcut without holding a
    // second copy of it.
    MenuOpen = MenuFile->addAction(QStringLiteral("Открыть...") + u'\t' +
                                   ActBrowse->shortcut().toString(QKeySequence::NativeText));
    MenuOpen->setObjectName(QStringLiteral("MenuOpen"));
    MenuOpen->setToolTip(ActBrowse->toolTip());
    MenuOpen->setStatusTip(ActBrowse->statusTip());
    // MenuOpen is an action of its own and carries its shortcut only as text after the tab
    // character. Giving it a real shortcut as well would make the key ambiguous with ActBrowse.
    connect(MenuOpen, &QAction::triggered, ActBrowse, &QAction::trigger);
    MenuFile->addSeparator()->setObjectName(QStringLiteral("N1"));
    MenuFile->addAction(ActExit);

    MenuOperation = bar->addMenu(QStringLiteral("Действия"));
    MenuOperation->setObjectName(QStringLiteral("MenuOperation"));
    MenuOperation->addActions({ActEncode, ActDecode, ActTest});

    MenuStat = bar->addMenu(QStringLiteral("Статистика"));
    MenuStat->setObjectName(QStringLiteral("MenuStat"));
    MenuStat->addActions({ActStatDel, ActStatClear, ActStatSave, ActStatLoad});
    MenuStat->addSeparator();
    // The same action object as in the grid's context menu, so both entries run one command.
    MenuStat->addAction(GridMenu->ActChart);

    MenuHelp = bar->addMenu(QStringLiteral("Помощь"));
    MenuHelp->setObjectName(QStringLiteral("MenuHelp"));
    MenuHelp->addActions({ActDoc, ActAbout});
}

void TFrmMain::BuildTabOrder() {
    // Each neighbouring pair is linked in turn, 18 links for 19 controls. The array alone decides
    // the order: BtnLoadStat comes before BtnDoc here although BuildControls creates it later.
    const QWidget* order[] = {EdPath,       BtnBrowse,       MemoInfo,       BtnCode,
                              ChDelSrc,     CmbAlgos,        ChDelArch,      BtnDecode,
                              BtnTestAll,   ChDelTestRestor, ChDelTestArchs, ChUseBWT,
                              ChTestUseBWT, StrGridStat,     BtnDelStat,     BtnClearStat,
                              BtnSaveStat,  BtnLoadStat,     BtnDoc};
    for (size_t i = 0; i + 1 < std::size(order); ++i)
        QWidget::setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
}

// Installed on the application, so it sees events of objects outside this window too, and each
// branch must check whom the event is for. Anything not refused here goes on to the base class.
bool TFrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // A line edit, combo box, text view or table claims Ctrl+A, Ctrl+E, Ctrl+D, Ctrl+U,
        // Ctrl+Y and more by accepting the override; refusing it for the window's eleven keys
        // lets the commands run, whichever control has the focus.
        const auto* widget = qobject_cast<QWidget*>(watched);
        // Limited to widgets whose top-level window is this one, so a text field in a dialog keeps
        // its own Ctrl+A.
        if (widget != nullptr && widget->window() == this) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const QKeySequence pressed(key->keyCombination());
            for (const QAction* action : ActList) {
                if (action->shortcut() == pressed) {
                    // Both steps are needed: returning true keeps the widget from accepting the
                    // override, and the ignored state tells Qt to try shortcuts. With the cursor
                    // in EdPath, Ctrl+E thus reaches ActEncode instead of moving the cursor.
                    event->ignore();
                    return true;
                }
            }
        }
    } else if (watched == Client && event->type() == QEvent::Resize) {
        FormResize();
    }
    return QMainWindow::eventFilter(watched, event);
}

void TFrmMain::closeEvent(QCloseEvent* event) {
    // Closing now would end the event loop under the command's own loop and leave its program
    // running with the window gone.
    const QPointer<TFrmMain> self(this);
    // The callback may run after this window is gone, hence the guarded pointer. When it does call
    // close(), this method is entered again and accepts the event if no work is running any more.
    if (CancelRunningWork([self] {
            if (self) self->close();
        })) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void TFrmMain::FormCreate() {
    for (const AlgoInfo& entry : Catalogue().items())
        if (entry.listed) CmbAlgos->addItem(QString::fromStdString(entry.name));
    // With no listed algorithm the combo box stays without a selection, and currentText() gives an
    // empty name to the encode command.
    CmbAlgos->setCurrentIndex(0);
    SetStatHeader(Grid);
    ArrangeControls(*this);
}

void TFrmMain::FormResize() {
    ArrangeControls(*this);
}

// Positions come only from the client size and from coordinates that stay fixed, so repeated calls
// give the same result. At 523 x 422 with L = 8, BtnBrowse moves to x = 440, and EdPath gets width
// 432 and ends exactly there. The info pane, group box and grid become 507 wide.
void ArrangeControls(TFrmMain& f) {
    const int L = f.EdPath->x();
    const auto cw = [&f] { return f.Client->width(); };
    const auto ch = [&f] { return f.Client->height(); };
    const auto set_left = [](QWidget* w, int left) { w->move(left, w->y()); };
    const auto set_top = [](QWidget* w, int top) { w->move(w->x(), top); };
    const auto set_width = [](QWidget* w, int width) { w->resize(width, w->height()); };

    set_left(f.BtnBrowse, cw() - f.BtnBrowse->width() - L);
    set_width(f.EdPath, cw() - f.BtnBrowse->width() - 2 * L);
    set_width(f.MemoInfo, cw() - 2 * L);
    set_width(f.StrGridStat, cw() - 2 * L);
    set_width(f.GroupBox, cw() - 2 * L);
    // BtnDelStat's left margin is mirrored on the right: 523 - 89 - 24 = 410. At the minimum width
    // of 502 this gives 389, still clear of BtnLoadStat, which ends at 377.
    set_left(f.BtnDoc, cw() - f.BtnDoc->width() - f.BtnDelStat->x());
    // This must precede the lines below, since the other buttons copy its y and the grid's height
    // is measured up to it: 422 - 25 - 5 = 392.
    set_top(f.BtnDelStat, ch() - f.BtnDelStat->height() - 5);
    for (QWidget* w : {static_cast<QWidget*>(f.BtnClearStat), static_cast<QWidget*>(f.BtnSaveStat),
                       static_cast<QWidget*>(f.BtnLoadStat), static_cast<QWidget*>(f.BtnDoc)})
        set_top(w, f.BtnDelStat->y());
    // The grid takes the height left above the buttons, less a gap of 5 pixels: 392 - 280 - 5 =
    // 107.
    f.StrGridStat->resize(f.StrGridStat->width(), f.BtnDelStat->y() - f.StrGridStat->y() - 5);
}

void ArrangeControls() {
    if (FrmMain != nullptr) ArrangeControls(*FrmMain);
}

void TFrmMain::ActBrowseExecute() {
    // If the dialog is cancelled, the path already in the field stays.
    if (OpenDial->Execute()) EdPath->setText(QString::fromStdString(OpenDial->FileName()));
}

void TFrmMain::ActExitExecute() {
    close();
}

void TFrmMain::ActEncodeExecute() {
    // The controls are read here because widgets may be used only on the window's thread. The work
    // function takes request by reference, so it relies on RunLongWork not returning before the
    // work has ended. The two flags are positional, delete source and then BWT, and swapping them
    // would still compile.
    const EncodeRequest request{EdPath->text().toStdString(), CmbAlgos->currentText().toStdString(),
                                ChDelSrc->isChecked(), ChUseBWT->isChecked()};
    RunLongWork(this, Info, ActEncode->text(), [&](WorkContext& work) {
        work.SetProgress(0, 1, "Компрессия алгоритмом " + request.algorithm);
        const std::optional<StatRow> row = RunEncodeCommand(WorkJobContext(ArchDir, work), request);
        // The row is copied into the posted function because the local optional ends with the work
        // function. Without a row, nothing is posted and the table stays unchanged.
        if (row) work.Post([this, r = *row] { AddStatRow(Grid, r); });
    });
    Info.ShowFirstLine();
}

void TFrmMain::ActDecodeExecute() {
    // Path and check box are copied before the work starts, so it uses the values from the moment
    // of the command and does not touch widgets.
    const std::string archive = EdPath->text().toStdString();
    const bool delete_archive = ChDelArch->isChecked();
    RunLongWork(this, Info, ActDecode->text(), [&](WorkContext& work) {
        work.SetProgress(0, 1, "Декомпрессия " + archive);
        const std::optional<StatRow> row =
            RunDecodeCommand(WorkJobContext(ArchDir, work), archive, delete_archive);
        if (row) work.Post([this, r = *row] { AddStatRow(Grid, r); });
    });
    Info.ShowFirstLine();
}

void TFrmMain::ActTestExecute() {
    // The three flags are matched by position: BWT, delete archives, delete restored files. The
    // compiler would not notice an exchange.
    const FullTestOptions options{EdPath->text().toStdString(), ChTestUseBWT->isChecked(),
                                  ChDelTestArchs->isChecked(), ChDelTestRestor->isChecked()};
    // Hands every run's start to the dialog and every row to the table, in order.
    class Observer : public FullTestObserver {
      public:
        // A local class cannot use the enclosing function's this, so the work context and the grid
        // are handed in as references.
        Observer(WorkContext& work, StatGrid& grid) : work_(work), grid_(grid) {}
        void RunStarted(int index, int count, const TestRun& run) override {
            work_.SetProgress(index, count,
                              (run.decode ? "декомпрессия " : "компрессия ") + RunName(run));
        }
        void RowReady(const StatRow& row) override {
            // Runs after this observer is gone: take the window's grid, not the observer.
            work_.Post([grid = &grid_, row] { AddStatRow(*grid, row); });
        }

      private:
        WorkContext& work_;
        StatGrid& grid_;
    };
    RunLongWork(this, Info, ActTest->text(), [&](WorkContext& work) {
        // The observer lives on the work function's stack, which is long enough for RunFullTest
        // but not for rows posted and handled later.
        Observer observer(work, Grid);
        // The test clears the pane and leaves it holding exactly its final lines.
        RunFullTest(WorkJobContext(ArchDir, work), options, observer);
    });
    Info.ShowFirstLine();
}

void TFrmMain::ActStatDelExecute() {
    // No row numbers are passed, so what to delete has to be known from the grid itself.
    DeleteStatRows(Grid);
}

void TFrmMain::ActStatClearExecute() {
    ClearStat(Grid);
}

void TFrmMain::ActStatSaveExecute() {
    SaveStat(Grid, *SaveStatDial, Info);
    Info.ShowFirstLine();
}

void TFrmMain::ActStatLoadExecute() {
    // The pane's text is copied while the arguments are evaluated, so LoadStat receives it as it
    // was before writing anything to Info.
    LoadStat(Grid, *OpenStatDial, Info, MemoInfo->toPlainText().toStdString());
    Info.ShowFirstLine();
}

void TFrmMain::ActAboutExecute() {
    // The box is created elsewhere; as long as there is none, the command does nothing.
    if (FrmAbout != nullptr) FrmAbout->exec();
}

void TFrmMain::ActDocExecute() {
    ShowDocumentation(*DocShell);
}

}  // namespace pb::ui
