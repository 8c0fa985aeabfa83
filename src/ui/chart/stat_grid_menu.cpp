// The statistics grid's context menu.
#include "stat_grid_menu.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <algorithm>

#include "stat_copy.h"

namespace pb::ui {

StatGridMenu::StatGridMenu(QTableView* view, std::shared_ptr<StatGrid> grid,
                           std::vector<std::string> algorithm_order)
    : QObject(view),
      view_(view),
      grid_(std::move(grid)),
      algorithm_order_(std::move(algorithm_order)) {
    menu_ = new QMenu(view);
    ActCopy = menu_->addAction(QStringLiteral("Копировать"));
    // Shown beside the entry; the key itself is caught on the grid (see eventFilter), so it
    // never competes with the window's shortcuts or the view's own copy of one cell.
    ActCopy->setShortcut(QKeySequence::Copy);
    ActCopy->setShortcutContext(Qt::WidgetShortcut);
    ActCopy->setStatusTip(QStringLiteral("Копировать выделенные строки с заголовком"));
    ActChart = menu_->addAction(QStringLiteral("Диаграмма..."));
    ActChart->setStatusTip(QStringLiteral("Показать строки таблицы на диаграмме"));
    connect(ActCopy, &QAction::triggered, this, [this] { CopySelectedRows(); });
    connect(ActChart, &QAction::triggered, this, [this] { ShowChart(); });

    // With this policy the view emits customContextMenuRequested instead of handling the event
    // itself. For a scroll area the position is in viewport coordinates, so it is mapped through
    // the viewport; mapping through the view would shift the menu by the headers.
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { menu_->popup(view_->viewport()->mapToGlobal(pos)); });
    view_->installEventFilter(this);
}

// Selection ranges are rectangles of cells, so one row can come up several times: cells in columns
// 0 and 2 of row 4 give two ranges and push 4 twice.
QString StatGridMenu::SelectedRowsText() const {
    std::vector<int> rows;
    if (const QItemSelectionModel* selection = view_->selectionModel()) {
        for (const QItemSelectionRange& range : selection->selection()) {
            for (int r = range.top(); r <= range.bottom(); ++r) rows.push_back(r);
        }
    }
    // Ranges come in no row order, and unique drops only adjacent repeats, so the sort must come
    // first: 3, 1, 3 becomes 1, 3.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    std::vector<StatGrid::RowTexts> picked;
    for (const int r : rows) {
        // Grid row 0 is the header, hence the shift by one. With a RowCount of 3, view rows 0 and
        // 1 pass and row 2 is dropped.
        if (r >= 0 && r + 1 < grid_->RowCount()) picked.push_back(grid_->Row(r + 1));
    }
    return QString::fromStdString(StatRowsTsv(grid_->Row(0), picked));
}

void StatGridMenu::CopySelectedRows() const {
    QGuiApplication::clipboard()->setText(SelectedRowsText());
}

TFrmChart* StatGridMenu::ShowChart() {
    // The QPointer turns null if the window is destroyed, so the next call builds a new one;
    // algorithm_order_ is therefore copied below, not moved.
    if (!chart_) {
        QWidget* window = view_->window();
        chart_ = new TFrmChart(grid_, window, algorithm_order_);
        chart_->setFont(window->font());
        chart_->move(window->geometry().topLeft() + QPoint(40, 40));
    }
    chart_->show();
    chart_->raise();
    chart_->activateWindow();
    return chart_;
}

bool StatGridMenu::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            // Claim the key before any shortcut sees it, then copy on the press itself.
            event->accept();
            if (event->type() == QEvent::KeyPress) CopySelectedRows();
            // Stops the view from handling the key too, which would replace the copied rows with
            // its single cell.
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

StatGridMenu* InstallStatGridMenu(QTableView* view, std::shared_ptr<StatGrid> grid,
                                  std::vector<std::string> algorithm_order) {
    // The view is the QObject parent and deletes the menu object, so callers must not.
    return new StatGridMenu(view, std::move(grid), std::move(algorithm_order));
}

}  // namespace pb::ui
