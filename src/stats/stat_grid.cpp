// The statistics grid model and its compact row store.
#include "stat_grid.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <utility>

namespace pb {

// Holds the table's texts in one character block, where a row is a start offset plus the end of
// each cell relative to it, and reports changes to observers. Replacing a row appends its new text
// and leaves the old behind until CompactIfStale packs the block, so a returned view does not
// outlast the next change. The grid's changing methods open an Update; when the outermost one
// ends, EndUpdate sends what has been collected. Noted cell changes are flushed before rows are
// inserted, removed or reset, so observers get them under the row numbers then in force.
std::string_view StatRowStore::Cell(size_t row, int col) const {
    const RowRef& ref = rows_[row];
    const size_t begin = col == 0 ? 0 : ref.end[static_cast<size_t>(col - 1)];
    return std::string_view(chars_).substr(ref.start + begin, ref.end[size_t(col)] - begin);
}

StatCellTexts StatRowStore::Row(size_t row) const {
    StatCellTexts texts;
    for (int c = 0; c < kStatColCount; ++c) texts[size_t(c)] = std::string(Cell(row, c));
    return texts;
}

bool StatRowStore::RowEquals(size_t row, const CellViews& cells) const {
    for (int c = 0; c < kStatColCount; ++c) {
        if (Cell(row, c) != cells[size_t(c)]) return false;
    }
    return true;
}

StatRowStore::CellViews StatRowStore::Views(const StatCellTexts& texts) {
    CellViews views;
    for (size_t c = 0; c < views.size(); ++c) views[c] = texts[c];
    return views;
}

// Adds the new text to chars_ and live_ only. The caller places the returned reference and, when
// it replaces a row, takes the old length off live_.
StatRowStore::RowRef StatRowStore::Store(const CellViews& cells) {
    // The views may lie in chars_, which appending can move: join them first.
    size_t total = 0;
    for (const auto& cell : cells) total += cell.size();
    assert(total <= std::numeric_limits<uint32_t>::max());
    std::string joined;
    joined.reserve(total);
    RowRef ref;
    for (size_t c = 0; c < cells.size(); ++c) {
        joined += cells[c];
        // Ends are relative to the row's start: cells "ab", "" and "c" give 2, 2 and 3, so an
        // empty cell begins where it ends.
        ref.end[c] = static_cast<uint32_t>(joined.size());
    }
    ref.start = chars_.size();
    chars_ += joined;
    live_ += total;
    return ref;
}

void StatRowStore::Append(const CellViews& cells) {
    rows_.push_back(Store(cells));
}

void StatRowStore::Insert(size_t row, const CellViews& cells) {
    const RowRef ref = Store(cells);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(row), ref);
}

void StatRowStore::Set(size_t row, const CellViews& cells) {
    // Stored before any compaction, because the cells may be views of the very row being replaced,
    // as they are from SetCell.
    const RowRef ref = Store(cells);
    live_ -= Length(rows_[row]);
    rows_[row] = ref;
    CompactIfStale();
}

// Added rows hold no text, so live_ changes only for the rows dropped.
void StatRowStore::Resize(size_t rows) {
    for (size_t r = rows; r < rows_.size(); ++r) live_ -= Length(rows_[r]);
    rows_.resize(rows);
    CompactIfStale();
}

void StatRowStore::Reserve(size_t rows, size_t chars) {
    rows_.reserve(rows);
    chars_.reserve(chars);
}

void StatRowStore::CompactIfStale() {
    // Packing waits until dead text clearly outweighs live text: with 1000 live bytes, the block
    // may grow to 6096. This keeps a series of small edits from copying the block each time.
    if (chars_.size() <= 2 * live_ + 4096) return;
    std::string packed;
    packed.reserve(live_);
    for (RowRef& ref : rows_) {
        const uint64_t start = packed.size();
        packed.append(chars_, ref.start, Length(ref));
        // Only the start moves; the cell ends are relative to it and stay valid.
        ref.start = start;
    }
    chars_ = std::move(packed);
}

StatGrid::StatGrid() {
    // The smallest table is the header and one blank data row.
    rows_.Resize(2);
}

// Observers, the hook and any pending notifications belong to the original grid and are not
// copied.
StatGrid::StatGrid(const StatGrid& other)
    : rows_(other.rows_),
      sel_top_(other.sel_top_),
      sel_bottom_(other.sel_bottom_),
      decimal_sep_(other.decimal_sep_) {}

StatGrid& StatGrid::operator=(const StatGrid& other) {
    if (this == &other) return *this;
    const Update update(*this);
    FlushCells();
    Notify([](StatGridObserver& o) { o.AboutToReset(); });
    rows_ = other.rows_;
    decimal_sep_ = other.decimal_sep_;
    cells_changed_ = true;
    // Must follow the assignment of rows_, since the selection is clamped to the current row
    // count.
    SetSelection(other.sel_top_, other.sel_bottom_);
    Notify([](StatGridObserver& o) { o.ResetDone(); });
    return *this;
}

template <class F>
void StatGrid::Notify(F&& call) {
    for (StatGridObserver* observer : observers_) call(*observer);
}

void StatGrid::AddObserver(StatGridObserver* observer) {
    // Adding an observer twice has no effect, so it is notified once per event.
    if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end())
        observers_.push_back(observer);
}

void StatGrid::RemoveObserver(StatGridObserver* observer) {
    observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void StatGrid::SetRowCount(int count) {
    const Update update(*this);
    const int old = RowCount();
    // Keeps the header and at least one data row, which SetSelection needs for a valid range.
    const int n = std::max(count, 2);
    if (n == old) return;
    FlushCells();
    cells_changed_ = true;
    if (n > old) {
        // The bounds are inclusive: growing from 2 to 5 rows announces rows 2 to 4.
        Notify([&](StatGridObserver& o) { o.RowsAboutToBeInserted(old, n - 1); });
        rows_.Resize(size_t(n));
        Notify([&](StatGridObserver& o) { o.RowsInserted(old, n - 1); });
    } else {
        Notify([&](StatGridObserver& o) { o.RowsAboutToBeRemoved(n, old - 1); });
        rows_.Resize(size_t(n));
        // Done before RowsRemoved, so observers that read the selection there find it inside the
        // remaining rows.
        ClampSelection();
        Notify([&](StatGridObserver& o) { o.RowsRemoved(n, old - 1); });
    }
}

std::string_view StatGrid::Cell(int col, int row) const {
    if (col < 0 || col >= kColCount || row < 0 || row >= RowCount()) return {};
    return rows_.Cell(size_t(row), col);
}

void StatGrid::SetCell(int col, int row, std::string_view text) {
    if (col < 0 || col >= kColCount || row < 0 || row >= RowCount()) return;
    // An unchanged text causes no storing and no notification.
    if (Cell(col, row) == text) return;
    const Update update(*this);
    StatRowStore::CellViews cells;
    // A row is stored as a whole, so changing one cell writes all eight again.
    for (int c = 0; c < kColCount; ++c) cells[size_t(c)] = c == col ? text : Cell(c, row);
    rows_.Set(size_t(row), cells);
    NoteCells(row, col, col);
}

StatGrid::RowTexts StatGrid::Row(int row) const {
    if (row < 0 || row >= RowCount()) return {};
    return rows_.Row(size_t(row));
}

void StatGrid::SetRow(int row, const RowTexts& texts) {
    if (row < 0 || row >= RowCount()) return;
    const auto cells = StatRowStore::Views(texts);
    if (rows_.RowEquals(size_t(row), cells)) return;
    const Update update(*this);
    rows_.Set(size_t(row), cells);
    NoteCells(row, 0, kColCount - 1);
}

void StatGrid::AppendRow(const RowTexts& texts) {
    const Update update(*this);
    FlushCells();
    cells_changed_ = true;
    const int row = RowCount();
    Notify([&](StatGridObserver& o) { o.RowsAboutToBeInserted(row, row); });
    rows_.Append(texts);
    Notify([&](StatGridObserver& o) { o.RowsInserted(row, row); });
}

void StatGrid::ReplaceDataRows(StatRowStore rows) {
    const Update update(*this);
    FlushCells();
    cells_changed_ = true;
    Notify([](StatGridObserver& o) { o.AboutToReset(); });
    // The new rows' block is taken over as it is; only the header is copied into it.
    if (rows.Size() == 0) rows.Resize(1);
    StatRowStore::CellViews header;
    // These views point into the old rows_ block, so the header has to be copied into the new
    // store before rows_ is replaced.
    for (int c = 0; c < kColCount; ++c) header[size_t(c)] = Cell(c, 0);
    rows.Insert(0, header);
    rows_ = std::move(rows);
    ClampSelection();
    Notify([](StatGridObserver& o) { o.ResetDone(); });
}

void StatGrid::SetSelection(int top, int bottom) {
    const Update update(*this);
    if (top > bottom) std::swap(top, bottom);
    const int last = RowCount() - 1;
    // The header can never be selected. RowCount is at least 2, so last is at least 1 and the
    // clamp range is valid.
    top = std::clamp(top, 1, last);
    bottom = std::clamp(bottom, 1, last);
    if (top == sel_top_ && bottom == sel_bottom_) return;
    sel_top_ = top;
    sel_bottom_ = bottom;
    selection_changed_ = true;
}

void StatGrid::ClampSelection() {
    SetSelection(sel_top_, sel_bottom_);
}

// Widens one pending rectangle instead of keeping a list: changes at row 2, column 3 and row 5,
// column 1 are reported as rows 2 to 5, columns 1 to 3. Observers may thus be told of cells that
// did not change.
void StatGrid::NoteCells(int row, int first_col, int last_col) {
    cells_changed_ = true;
    if (!has_pending_cells_) {
        pending_cells_ = {row, row, first_col, last_col};
        has_pending_cells_ = true;
        return;
    }
    Range& r = pending_cells_;
    r = {std::min(r.first_row, row), std::max(r.last_row, row), std::min(r.first_col, first_col),
         std::max(r.last_col, last_col)};
}

void StatGrid::FlushCells() {
    if (!has_pending_cells_) return;
    // Cleared before notifying, so a cell changed by an observer starts a new range instead of
    // being lost.
    has_pending_cells_ = false;
    const Range r = pending_cells_;
    Notify([&](StatGridObserver& o) {
        o.CellsChanged(r.first_row, r.last_row, r.first_col, r.last_col);
    });
}

void StatGrid::EndUpdate() {
    // Inner updates only lower the depth; the notifications wait for the outermost one.
    if (--update_depth_ > 0) return;
    FlushCells();
    // The flags are taken and reset before the calls, so changes made by an observer or the hook
    // are recorded afresh.
    const bool cells = std::exchange(cells_changed_, false);
    const bool selection = std::exchange(selection_changed_, false);
    if (selection) Notify([](StatGridObserver& o) { o.SelectionChanged(); });
    if (!hook_) return;
    if (cells) hook_(Change::Cells);
    if (selection) hook_(Change::Selection);
}

}  // namespace pb
