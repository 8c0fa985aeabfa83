// The statistics grid's Qt model: reports only what changed.
#include "stat_grid_model.h"

#include <algorithm>

namespace pb::ui {

// Keeps a copy of the grid's data rows and turns the grid's bare change notices into Qt signals by
// comparing the two. The copy is filled before the hook is installed, so the first comparison
// starts from what views could read. Selection travels both ways once BindSelection has run, and
// syncing_ stops one direction from answering the other. Grid row 0 is the header, so model row r
// is grid row r + 1.
StatGridModel::StatGridModel(StatGrid& grid, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid) {
    header_ = grid_.Row(0);
    for (int r = 1; r < grid_.RowCount(); ++r) rows_.push_back(grid_.Row(r));
    grid_.SetChangeHook([this](StatGrid::Change change) { OnGridChange(change); });
}

// The hook captures this, and the grid lives on, so it must be removed here.
StatGridModel::~StatGridModel() {
    grid_.SetChangeHook({});
}

int StatGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int StatGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : StatGrid::kColCount;
}

QVariant StatGridModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount() ||
        index.column() >= StatGrid::kColCount)
        return {};
    return QString::fromStdString(rows_[size_t(index.row())][size_t(index.column())]);
}

QVariant StatGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Vertical) return section + 1;
    if (section < 0 || section >= StatGrid::kColCount) return {};
    return QString::fromStdString(header_[size_t(section)]);
}

Qt::ItemFlags StatGridModel::flags(const QModelIndex& index) const {
    // Selectable, never editable.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

// Cells go first, because the selection is expressed as indexes into rows_ and may name rows that
// were just added.
void StatGridModel::OnGridChange(StatGrid::Change change) {
    if (change == StatGrid::Change::Cells) SyncCells();
    SyncSelectionToView();
}

void StatGridModel::SyncCells() {
    if (header_ != grid_.Row(0)) {
        header_ = grid_.Row(0);
        emit headerDataChanged(Qt::Horizontal, 0, StatGrid::kColCount - 1);
    }
    const int have = static_cast<int>(rows_.size());
    const int want = grid_.RowCount() - 1;
    // A shrink is reported as rows lost at the end, wherever the deletion was. With rows A B C D E
    // and B deleted, model row 4 is removed, then rows 1 to 3 are reported as changed to C D E.
    if (want < have) {
        beginRemoveRows({}, want, have - 1);
        rows_.resize(size_t(want));
        endRemoveRows();
    }
    // Cells of the rows both sides hold: one notification per run of changed rows.
    const int common = std::min(have, want);
    int first = -1;
    // The extra pass at r == common counts as unchanged, which closes a run of changes reaching
    // the last common row.
    for (int r = 0; r <= common; ++r) {
        const bool changed = r < common && rows_[size_t(r)] != grid_.Row(r + 1);
        if (changed) {
            rows_[size_t(r)] = grid_.Row(r + 1);
            if (first < 0) first = r;
        } else if (first >= 0) {
            emit dataChanged(index(first, 0), index(r - 1, StatGrid::kColCount - 1));
            first = -1;
        }
    }
    if (want > have) {
        beginInsertRows({}, have, want - 1);
        for (int r = have; r < want; ++r) rows_.push_back(grid_.Row(r + 1));
        endInsertRows();
    }
}

void StatGridModel::BindSelection(QItemSelectionModel* selection) {
    selection_ = selection;
    connect(selection_, &QItemSelectionModel::selectionChanged, this,
            [this] { SyncSelectionFromView(); });
    SyncSelectionToView();
}

void StatGridModel::SyncSelectionToView() {
    if (selection_ == nullptr || syncing_ || rows_.empty()) return;
    const int top = grid_.SelectionTop() - 1;
    const int bottom = grid_.SelectionBottom() - 1;
    const QItemSelection wanted(index(top, 0), index(bottom, StatGrid::kColCount - 1));
    // Without this check, every cell change would select the same range again.
    if (selection_->selection() == wanted) return;
    syncing_ = true;
    selection_->select(wanted, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the current cell without disturbing the range just selected.
    selection_->setCurrentIndex(index(top, 0), QItemSelectionModel::NoUpdate);
    syncing_ = false;
}

void StatGridModel::SyncSelectionFromView() {
    if (syncing_ || selection_ == nullptr) return;
    const QModelIndexList rows = selection_->selectedIndexes();
    if (rows.isEmpty()) return;  // the grid's selection is never empty: keep the last one
    // The grid holds one range, so scattered rows are widened to their span: model rows 1 and 4
    // become grid rows 2 to 5.
    int top = rows.first().row();
    int bottom = top;
    for (const QModelIndex& i : rows) {
        top = std::min(top, i.row());
        bottom = std::max(bottom, i.row());
    }
    syncing_ = true;
    grid_.SetSelection(top + 1, bottom + 1);
    syncing_ = false;
}

}  // namespace pb::ui
