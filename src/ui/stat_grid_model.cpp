// The statistics grid's Qt model: the grid's change reports as Qt's.
#include "stat_grid_model.h"

#include "stat_table.h"

#include <algorithm>
#include <utility>

namespace pb::ui {

QString StatGridModel::ShownText(std::string_view text) {
    // The limit counts UTF-8 bytes, not characters; a text within it is converted straight from
    // the view, and only a longer one goes through ShownCellText.
    if (text.size() <= kMaxShownCellBytes)
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return QString::fromStdString(ShownCellText(text));
}

StatGridModel::StatGridModel(std::shared_ptr<StatGrid> grid, QObject* parent)
    : QAbstractTableModel(parent), grid_(std::move(grid)) {
    grid_->AddObserver(this);
}

StatGridModel::~StatGridModel() {
    // Others may hold a share of the grid and keep it alive, so it must forget this observer
    // before the model is gone.
    grid_->RemoveObserver(this);
}

int StatGridModel::rowCount(const QModelIndex& parent) const {
    // The header row is not counted: a grid of 37 rows shows 36. A valid parent is a cell, and
    // cells of a table have no children.
    return parent.isValid() ? 0 : grid_->RowCount() - 1;
}

int StatGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : StatGrid::kColCount;
}

QVariant StatGridModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= StatGrid::kColCount)
        return {};
    return ShownText(grid_->Cell(index.column(), index.row() + 1));
}

QVariant StatGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    if (section < 0 || section >= StatGrid::kColCount) return {};
    return ShownText(grid_->Cell(section, 0));
}

Qt::ItemFlags StatGridModel::flags(const QModelIndex& index) const {
    // Selectable, never editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Grid row r is model row r - 1. While a structural change is forwarded, the view's own
// selection updates are not written back: the grid's selection is pushed to the view after.
void StatGridModel::RowsAboutToBeInserted(int first, int last) {
    beginInsertRows({}, first - 1, last - 1);
}

void StatGridModel::RowsInserted(int, int) {
    syncing_ = true;
    endInsertRows();
    syncing_ = false;
}

void StatGridModel::RowsAboutToBeRemoved(int first, int last) {
    // Qt's selection model drops the doomed rows during this call, while the grid still has them;
    // the flag stops SyncSelectionFromView from writing that back.
    syncing_ = true;
    beginRemoveRows({}, first - 1, last - 1);
    syncing_ = false;
}

void StatGridModel::RowsRemoved(int, int) {
    syncing_ = true;
    endRemoveRows();
    syncing_ = false;
    // Must follow the clearing of syncing_, since SyncSelectionToView returns at once while it is
    // set.
    SyncSelectionToView();
}

void StatGridModel::CellsChanged(int first_row, int last_row, int first_col, int last_col) {
    // Grid rows 0 to 3 are reported twice over: the header here, then model rows 0 to 2 as data. A
    // change to row 0 alone ends after the header.
    if (first_row == 0) emit headerDataChanged(Qt::Horizontal, first_col, last_col);
    first_row = std::max(first_row, 1);
    if (first_row > last_row) return;
    emit dataChanged(index(first_row - 1, first_col), index(last_row - 1, last_col));
}

void StatGridModel::AboutToReset() {
    syncing_ = true;
    beginResetModel();
    syncing_ = false;
}

void StatGridModel::ResetDone() {
    syncing_ = true;
    endResetModel();
    syncing_ = false;
    // A reset leaves Qt's selection empty, so the grid's is put back.
    SyncSelectionToView();
}

void StatGridModel::SelectionChanged() {
    SyncSelectionToView();
}

void StatGridModel::BindSelection(QItemSelectionModel* selection) {
    selection_ = selection;
    connect(selection_, &QItemSelectionModel::selectionChanged, this,
            [this] { SyncSelectionFromView(); });
    // At binding the grid's selection wins over whatever the view had.
    SyncSelectionToView();
}

void StatGridModel::SyncSelectionToView() {
    // The flag also breaks the loop between the two sides: a change the grid reports while taking
    // the view's selection is not pushed back.
    if (selection_ == nullptr || syncing_) return;
    const int top = grid_->SelectionTop() - 1;
    const int bottom = grid_->SelectionBottom() - 1;
    const QItemSelection wanted(index(top, 0), index(bottom, StatGrid::kColCount - 1));
    if (selection_->selection() == wanted) return;
    syncing_ = true;
    selection_->select(wanted, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current cell, where keyboard movement starts, without touching the rows
    // just selected.
    selection_->setCurrentIndex(index(top, 0), QItemSelectionModel::NoUpdate);
    syncing_ = false;
}

void StatGridModel::SyncSelectionFromView() {
    if (syncing_ || selection_ == nullptr) return;
    const QItemSelection ranges = selection_->selection();
    if (ranges.isEmpty()) return;  // the grid's selection is never empty: keep the last one
    // The grid holds a single range, so separate ones are merged into their outer bounds: model
    // rows 2 to 3 and 7 become 2 to 7, grid rows 3 to 8.
    int top = ranges.first().top();
    int bottom = ranges.first().bottom();
    for (const QItemSelectionRange& r : ranges) {
        top = std::min(top, r.top());
        bottom = std::max(bottom, r.bottom());
    }
    syncing_ = true;
    grid_->SetSelection(top + 1, bottom + 1);
    syncing_ = false;
}

}  // namespace pb::ui
