// The statistics grid's view.
//
// Widths are never taken from the stored layout: a column is only widened into space the grid
// has beyond the sum of the stored widths, so the first show (507 px of grid for 512 px of
// columns) is exactly as stored. Texts are measured when rows arrive, never by walking the whole
// table: a full test into a table of 100,000 rows measures its own 36 rows.
#include "stat_grid_view.h"

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <algorithm>
#include <numeric>

namespace pb::ui {
namespace {

// How many rows a reset or a change measures at most, from its first.
constexpr int kMeasuredRows = 1000;

// The file column keeps both ends of a cut path: the folder's start and the file's name.
class StatGridDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = index.column() == 0 ? Qt::ElideMiddle : Qt::ElideRight;
    }
};

// A tooltip shows its text as it stands, whatever markup a cell holds.
QString PlainTip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

}  // namespace

StatGridView::StatGridView(std::vector<int> stored_widths, QWidget* parent)
    : QTableView(parent),
      base_(std::move(stored_widths)),
      by_hand_(base_.size(), false),
      need_(base_.size(), 0) {
    setItemDelegate(new StatGridDelegate(this));
    // Tab and Shift+Tab go on to the next control, as in every other control of the window; the
    // arrow keys move the selection.
    setTabKeyNavigation(false);

    QHeaderView* header = horizontalHeader();
    header_menu_ = new QMenu(this);
    ActFitColumns = header_menu_->addAction(QStringLiteral("По ширине содержимого"));
    connect(ActFitColumns, &QAction::triggered, this, [this] { FitColumnsToContents(); });
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(header, &QWidget::customContextMenuRequested, this,
            [this, header](const QPoint& pos) { header_menu_->popup(header->mapToGlobal(pos)); });
    connect(header, &QHeaderView::sectionResized, this,
            [this](int column, int, int new_width) { OnSectionResized(column, new_width); });
    header->viewport()->installEventFilter(this);
}

void StatGridView::setModel(QAbstractItemModel* model) {
    if (model == this->model()) return;
    if (QAbstractItemModel* old = this->model()) disconnect(old, nullptr, this, nullptr);
    QTableView::setModel(model);
    arranging_ = true;
    for (int c = 0; c < int(base_.size()); ++c) setColumnWidth(c, base_[size_t(c)]);
    arranging_ = false;
    if (model == nullptr) return;
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
            [this, model](const QModelIndex&, int first, int) {
                if (first != model->rowCount()) {
                    appended_from_ = kFullLayout;
                } else if (appended_from_ == -1) {
                    appended_from_ = first;
                }
            });
    // Anything else that moves rows is laid out by Qt, the whole viewport repainted.
    const auto full = [this] { appended_from_ = kFullLayout; };
    connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this, full);
    connect(model, &QAbstractItemModel::rowsAboutToBeMoved, this, full);
    connect(model, &QAbstractItemModel::modelAboutToBeReset, this, full);
    connect(model, &QAbstractItemModel::layoutAboutToBeChanged, this, full);
    connect(model, &QAbstractItemModel::columnsAboutToBeInserted, this, full);
    connect(model, &QAbstractItemModel::columnsAboutToBeRemoved, this, full);
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) { OnRowsInserted(first, last); });
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& top_left, const QModelIndex& bottom_right) {
                MeasureRows(top_left.row(),
                            std::min(bottom_right.row(), top_left.row() + kMeasuredRows - 1));
                ArrangeColumns();
            });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        MeasureAll();
        ArrangeColumns();
    });
    connect(model, &QAbstractItemModel::headerDataChanged, this, [this] {
        MeasureAll();
        ArrangeColumns();
    });
    MeasureAll();
}

int StatGridView::CellNeed(const QModelIndex& index) const {
    return sizeHintForIndex(index).width() + (showGrid() ? 1 : 0);
}

bool StatGridView::IsCut(const QModelIndex& index) const {
    return index.isValid() && !index.data().toString().isEmpty() &&
           CellNeed(index) > columnWidth(index.column());
}

bool StatGridView::IsHeaderCut(int column) const {
    const QHeaderView* header = horizontalHeader();
    return header->sectionSizeHint(column) > header->sectionSize(column);
}

void StatGridView::MeasureRows(int first, int last) {
    const QAbstractItemModel* m = model();
    if (m == nullptr || first < 0) return;
    last = std::min(last, m->rowCount() - 1);
    for (int c = 0; c < int(need_.size()) && c < m->columnCount(); ++c) {
        int& need = need_[size_t(c)];
        for (int r = first; r <= last; ++r) need = std::max(need, CellNeed(m->index(r, c)));
    }
}

void StatGridView::MeasureAll() {
    std::fill(need_.begin(), need_.end(), 0);
    const QHeaderView* header = horizontalHeader();
    for (int c = 0; c < int(need_.size()); ++c) need_[size_t(c)] = header->sectionSizeHint(c);
    MeasureRows(0, kMeasuredRows - 1);
}

void StatGridView::ArrangeColumns() {
    if (model() == nullptr || base_.empty()) return;
    std::vector<int> widths = base_;
    int extra = viewport()->width() - std::accumulate(widths.begin(), widths.end(), 0);
    for (size_t c = 1; c < widths.size() && extra > 0; ++c) {
        if (by_hand_[c]) continue;
        const int grow = std::min(need_[c] - widths[c], extra);
        if (grow > 0) {
            widths[c] += grow;
            extra -= grow;
        }
    }
    if (extra > 0) widths[0] += extra;
    arranging_ = true;
    for (size_t c = 0; c < widths.size(); ++c) {
        if (columnWidth(int(c)) != widths[c]) setColumnWidth(int(c), widths[c]);
    }
    arranging_ = false;
}

void StatGridView::OnSectionResized(int column, int new_width) {
    if (arranging_ || column < 0 || column >= int(base_.size())) return;
    // Dragged or fitted by the user: that column keeps the width it was given.
    base_[size_t(column)] = new_width;
    by_hand_[size_t(column)] = true;
    ArrangeColumns();
}

void StatGridView::FitColumnsToContents() {
    const QHeaderView* header = horizontalHeader();
    for (size_t c = 0; c < base_.size(); ++c) {
        base_[c] = std::max(sizeHintForColumn(int(c)), header->sectionSizeHint(int(c)));
        by_hand_[c] = true;
    }
    ArrangeColumns();
}

void StatGridView::OnRowsInserted(int first, int last) {
    MeasureRows(std::max(first, last - kMeasuredRows + 1), last);
    ArrangeColumns();
    // Brought into view once the view has taken in the new rows; the selection stays.
    scroll_row_ = std::max(scroll_row_, last);
    if (scroll_pending_) return;
    scroll_pending_ = true;
    QTimer::singleShot(0, this, [this] {
        scroll_pending_ = false;
        const int row = std::min(scroll_row_, model() ? model()->rowCount() - 1 : -1);
        scroll_row_ = -1;
        if (row < 0) return;
        const int left = horizontalScrollBar()->value();
        const int offset = verticalHeader()->offset();
        scrollTo(model()->index(row, 0), QAbstractItemView::EnsureVisible);
        horizontalScrollBar()->setValue(left);
        // Qt's scroll by rows moves the pixels by a row where the last row, aligned to the
        // bottom, moves less; only a whole repaint shows the rows where they are.
        if (verticalHeader()->offset() != offset) viewport()->update();
    });
}

void StatGridView::doItemsLayout() {
    const int first = appended_from_;
    appended_from_ = -1;
    if (first < 0 || model() == nullptr || first >= model()->rowCount()) {
        QTableView::doItemsLayout();
        return;
    }
    // What QTableView's layout does, with the repaint kept to the new rows while the rows
    // above stay where they are.
    const int offset = verticalHeader()->offset();
    updateGeometries();
    if (verticalHeader()->offset() != offset) {
        viewport()->update();
        return;
    }
    const int top = rowViewportPosition(first);
    if (top < viewport()->height())
        viewport()->update(0, std::max(top, 0), viewport()->width(), viewport()->height());
}

void StatGridView::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    ArrangeColumns();
}

void StatGridView::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Tab leaves the grid too, as it leaves any control that keeps Tab for itself.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        const bool forward =
            event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier);
        focusNextPrevChild(forward);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

bool StatGridView::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex index = indexAt(help->pos());
        if (IsCut(index)) {
            QToolTip::showText(help->globalPos(), PlainTip(index.data().toString()), viewport(),
                               visualRect(index));
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QTableView::viewportEvent(event);
}

bool StatGridView::eventFilter(QObject* watched, QEvent* event) {
    QHeaderView* header = horizontalHeader();
    if (watched == header->viewport() && event->type() == QEvent::ToolTip && model() != nullptr) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const int column = header->logicalIndexAt(help->pos());
        if (column >= 0 && IsHeaderCut(column)) {
            const QString title = model()->headerData(column, Qt::Horizontal).toString();
            const QRect section(header->sectionViewportPosition(column), 0,
                                header->sectionSize(column), header->height());
            QToolTip::showText(help->globalPos(), PlainTip(title), header->viewport(), section);
        } else {
            QToolTip::hideText();
            event->ignore();
        }
        return true;
    }
    return QTableView::eventFilter(watched, event);
}

}  // namespace pb::ui
