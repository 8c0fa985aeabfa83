// The statistics grid model.
#include "stat_grid.h"

#include <algorithm>
#include <utility>

namespace pb {

namespace {

// Stores the rows and the selection and reports changes to a hook. A setter that changes something
// opens an Update and marks the kind of change through Touch; when the outermost Update ends,
// EndUpdate passes the marks on. Reads outside the grid return references into this constant row,
// which therefore has to outlive them.
const StatGrid::RowTexts kEmptyRow{};

}  // namespace

StatGrid::StatGrid() : rows_(2) {}

void StatGrid::SetRowCount(int count) {
    const Update update(*this);
    const auto n = static_cast<size_t>(std::max(count, 2));
    if (n == rows_.size()) return;
    rows_.resize(n);
    Touch(Change::Cells);
    // Must follow the resize, since the limits come from the new row count. With rows 4 to 6
    // selected, shrinking to 5 rows leaves 4 to 4.
    ClampSelection();
}

const std::string& StatGrid::Cell(int col, int row) const {
    if (col < 0 || col >= kColCount) return kEmptyRow[0];
    return Row(row)[static_cast<size_t>(col)];
}

void StatGrid::SetCell(int col, int row, std::string text) {
    if (col < 0 || col >= kColCount || row < 0 || row >= RowCount()) return;
    auto& cell = rows_[static_cast<size_t>(row)][static_cast<size_t>(col)];
    // Writing the same text again causes no notification.
    if (cell == text) return;
    const Update update(*this);
    cell = std::move(text);
    Touch(Change::Cells);
}

const StatGrid::RowTexts& StatGrid::Row(int row) const {
    if (row < 0 || row >= RowCount()) return kEmptyRow;
    return rows_[static_cast<size_t>(row)];
}

void StatGrid::SetRow(int row, RowTexts texts) {
    if (row < 0 || row >= RowCount()) return;
    auto& target = rows_[static_cast<size_t>(row)];
    if (target == texts) return;
    const Update update(*this);
    target = std::move(texts);
    Touch(Change::Cells);
}

void StatGrid::SetSelection(int top, int bottom) {
    const Update update(*this);
    if (top > bottom) std::swap(top, bottom);
    const int last = RowCount() - 1;
    top = std::clamp(top, 1, last);
    bottom = std::clamp(bottom, 1, last);
    if (top == sel_top_ && bottom == sel_bottom_) return;
    sel_top_ = top;
    sel_bottom_ = bottom;
    Touch(Change::Selection);
}

void StatGrid::ClampSelection() {
    SetSelection(sel_top_, sel_bottom_);
}

void StatGrid::Touch(Change change) {
    (change == Change::Cells ? cells_changed_ : selection_changed_) = true;
}

void StatGrid::EndUpdate() {
    if (--update_depth_ > 0) return;
    // Both marks are cleared before the hook runs, so a change made inside the hook starts a fresh
    // update and is not reported twice.
    const bool cells = std::exchange(cells_changed_, false);
    const bool selection = std::exchange(selection_changed_, false);
    if (!hook_) return;
    if (cells) hook_(Change::Cells);
    if (selection) hook_(Change::Selection);
}

}  // namespace pb
