// The statistics grid: eight columns of cell texts, a header row and a selection of whole rows.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace pb {

// The one store of the statistics, standing in for a string grid; a view shows it and reports
// the user's row selection back through SetSelection.
//
// Row 0 is the header, rows 1 to RowCount() - 1 hold data, and there is always at least one data
// row. Texts are UTF-8. The selection is a range of whole data rows that is never empty.
class StatGrid {
  public:
    static constexpr int kColCount = 8;
    using RowTexts = std::array<std::string, kColCount>;

    // What a change touched: the texts or the number of rows, or only the selection.
    enum class Change { Cells, Selection };
    // Called once per finished update (see Update) for each kind of change it made; it must not
    // throw, and it may change the grid again.
    using ChangeHook = std::function<void(Change)>;

    // Two rows (the header and one data row), every cell empty, row 1 selected.
    StatGrid();

    int ColCount() const { return kColCount; }
    int RowCount() const { return static_cast<int>(rows_.size()); }
    // Sets the number of rows, header included, never below 2. Added rows are empty, rows cut
    // off are gone; the selection is pulled back into the remaining rows.
    void SetRowCount(int count);

    // The text of a cell; the empty text outside the grid.
    const std::string& Cell(int col, int row) const;
    // Sets a cell; ignored outside the grid.
    void SetCell(int col, int row, std::string text);
    // All texts of one row (a data row or the header); rows outside the grid read as empty.
    const RowTexts& Row(int row) const;
    void SetRow(int row, RowTexts texts);

    int SelectionTop() const { return sel_top_; }
    int SelectionBottom() const { return sel_bottom_; }
    // Selects data rows top to bottom (either order), clamped into 1 .. RowCount() - 1.
    void SetSelection(int top, int bottom);

    // The decimal separator of the ratio column, from the user's regional settings ("." until
    // set). It only affects rows added later.
    const std::string& DecimalSeparator() const { return decimal_sep_; }
    void SetDecimalSeparator(std::string sep) { decimal_sep_ = std::move(sep); }

    void SetChangeHook(ChangeHook hook) { hook_ = std::move(hook); }

    // Holds change notifications back while alive, so that an operation made of many steps is
    // reported once when the outermost Update ends.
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
    void EndUpdate();
    void ClampSelection();
    void Touch(Change change);

    std::vector<RowTexts> rows_;
    int sel_top_ = 1;
    int sel_bottom_ = 1;
    std::string decimal_sep_ = ".";
    ChangeHook hook_;
    int update_depth_ = 0;
    bool cells_changed_ = false;
    bool selection_changed_ = false;
};

}  // namespace pb
