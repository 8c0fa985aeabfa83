// The statistics grid: eight columns of cell texts, a header row and a selection of whole rows.
//
// The texts lie in one block of characters with 40 bytes of bookkeeping a row, not in eight
// strings a row: that holds the largest .stat in a ninth of the memory.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pb {

inline constexpr int kStatColCount = 8;
// All texts of one row, as handed in and out of the grid.
using StatCellTexts = std::array<std::string, kStatColCount>;

// Rows of eight texts kept compactly: one block of characters and, per row, where its cells
// lie in it. Rewriting a row appends its new texts; the block is compacted once more than half
// of it is stale, so rewriting costs amortised constant time per character.
class StatRowStore {
  public:
    using CellViews = std::array<std::string_view, kStatColCount>;

    size_t Size() const { return rows_.size(); }
    // The text of a cell; valid until the store next changes.
    std::string_view Cell(size_t row, int col) const;
    StatCellTexts Row(size_t row) const;
    bool RowEquals(size_t row, const CellViews& cells) const;

    // The views may point into this store.
    void Append(const CellViews& cells);
    void Append(const StatCellTexts& texts) { Append(Views(texts)); }
    void Insert(size_t row, const CellViews& cells);
    void Set(size_t row, const CellViews& cells);
    // Added rows are empty.
    void Resize(size_t rows);
    void Reserve(size_t rows, size_t chars);

    static CellViews Views(const StatCellTexts& texts);

  private:
    struct RowRef {
        uint64_t start = 0;
        std::array<uint32_t, kStatColCount> end{};  // cell ends from start, cumulative
    };
    static size_t Length(const RowRef& ref) { return ref.end[kStatColCount - 1]; }
    RowRef Store(const CellViews& cells);
    void CompactIfStale();

    std::string chars_;
    std::vector<RowRef> rows_;
    size_t live_ = 0;  // characters that rows refer to
};

// What changed in a grid, in the order of Qt's item models: each structural change is announced
// before and reported after; cell texts are reported after. Row numbers are the grid's (row 0 the
// header, data rows from 1). An observer must not change the grid from within these calls.
class StatGridObserver {
  public:
    virtual void RowsAboutToBeInserted(int /*first*/, int /*last*/) {}
    virtual void RowsInserted(int /*first*/, int /*last*/) {}
    virtual void RowsAboutToBeRemoved(int /*first*/, int /*last*/) {}
    virtual void RowsRemoved(int /*first*/, int /*last*/) {}
    // Cells in rows first_row..last_row and columns first_col..last_col hold new texts.
    virtual void CellsChanged(int /*first_row*/, int /*last_row*/, int /*first_col*/,
                              int /*last_col*/) {}
    // Every data row may have changed, and their number.
    virtual void AboutToReset() {}
    virtual void ResetDone() {}
    // The selected range changed; reported once the outermost Update ends.
    virtual void SelectionChanged() {}

  protected:
    ~StatGridObserver() = default;
};

// The one store of the statistics, standing in for a string grid; a view shows it and reports
// the user's row selection back through SetSelection.
//
// Row 0 is the header, rows 1 to RowCount() - 1 hold data, and there is always at least one data
// row. Texts are UTF-8. The selection is a range of whole data rows that is never empty.
class StatGrid {
  public:
    static constexpr int kColCount = kStatColCount;
    using RowTexts = StatCellTexts;

    // What a change touched: the texts or the number of rows, or only the selection.
    enum class Change { Cells, Selection };
    // Called once per finished update (see Update) for each kind of change it made; it must not
    // throw, and it may change the grid again.
    using ChangeHook = std::function<void(Change)>;

    // Two rows (the header and one data row), every cell empty, row 1 selected.
    StatGrid();
    StatGrid(const StatGrid& other);
    StatGrid& operator=(const StatGrid& other);

    int ColCount() const { return kColCount; }
    int RowCount() const { return static_cast<int>(rows_.Size()); }
    // Sets the number of rows, header included, never below 2. Added rows are empty, rows cut
    // off are gone; the selection is pulled back into the remaining rows.
    void SetRowCount(int count);

    // The text of a cell; the empty text outside the grid. Valid until the grid next changes.
    std::string_view Cell(int col, int row) const;
    // Sets a cell; ignored outside the grid.
    void SetCell(int col, int row, std::string_view text);
    // All texts of one row (a data row or the header); rows outside the grid read as empty.
    RowTexts Row(int row) const;
    void SetRow(int row, const RowTexts& texts);
    // Adds a data row with these texts at the bottom.
    void AppendRow(const RowTexts& texts);
    // Makes rows the data rows (no rows: one empty data row), reported as a reset. The header
    // stays.
    void ReplaceDataRows(StatRowStore rows);

    int SelectionTop() const { return sel_top_; }
    int SelectionBottom() const { return sel_bottom_; }
    // Selects data rows top to bottom (either order), clamped into 1 .. RowCount() - 1.
    void SetSelection(int top, int bottom);

    // The decimal separator of the ratio column, from the user's regional settings ("." until
    // set). It only affects rows added later.
    const std::string& DecimalSeparator() const { return decimal_sep_; }
    void SetDecimalSeparator(std::string sep) { decimal_sep_ = std::move(sep); }

    // A summary of each update, for a single listener.
    void SetChangeHook(ChangeHook hook) { hook_ = std::move(hook); }
    // Observers hear of every change as it happens. Each must be removed before the grid ends;
    // a copy of the grid has none (and no hook).
    void AddObserver(StatGridObserver* observer);
    void RemoveObserver(StatGridObserver* observer);

    // Holds change reports back while alive, so that an operation made of many steps is
    // reported once when the outermost Update ends: the hook's summary, the selection, and the
    // cells written (as one range, reported early only when rows come or go in between).
    class Update {
      public:
        explicit Update(StatGrid& grid) : grid_(grid) { ++grid_.update_depth_; }
        ~Update() { grid_.EndUpdate(); }
        Update(const Update&) = delete;
        Update& operator=(const Update&) = delete;

      private:
        StatGrid& grid_;
    };

  private:
    struct Range {
        int first_row, last_row, first_col, last_col;
    };

    void EndUpdate();
    void ClampSelection();
    void NoteCells(int row, int first_col, int last_col);
    void FlushCells();
    template <class F>
    void Notify(F&& call);

    StatRowStore rows_;
    int sel_top_ = 1;
    int sel_bottom_ = 1;
    std::string decimal_sep_ = ".";
    ChangeHook hook_;
    std::vector<StatGridObserver*> observers_;
    int update_depth_ = 0;
    bool cells_changed_ = false;
    bool selection_changed_ = false;
    bool has_pending_cells_ = false;
    Range pending_cells_{};
};

}  // namespace pb
