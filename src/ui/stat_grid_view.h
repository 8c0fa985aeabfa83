// The statistics grid's view: keyboard focus that leaves it by Tab, new rows brought into view,
// and a table a person can read without changing what is stored (the stored column widths at
// the first show, tooltips on cut texts, the file name elided in the middle, the width a grown
// grid gains given to the columns).
#pragma once

#include <QAction>
#include <QMenu>
#include <QTableView>
#include <vector>

namespace pb::ui {

class StatGridView : public QTableView {
    Q_OBJECT
  public:
    // stored_widths: the columns' widths at the first show, in column order; the first column
    // is the file's.
    StatGridView(std::vector<int> stored_widths, QWidget* parent);

    void setModel(QAbstractItemModel* model) override;
    // Rows added at the bottom since the last layout repaint from the first of them down;
    // Qt's own layout repaints the whole viewport for each, which is most of a row's cost.
    void doItemsLayout() override;

    // True when the cell shows less than its whole text.
    bool IsCut(const QModelIndex& index) const;
    // True when the header of column shows less than its whole title.
    bool IsHeaderCut(int column) const;

    // Fits every column to its contents and title, as a double-click on each header edge does.
    void FitColumnsToContents();
    QMenu* HeaderMenu() const { return header_menu_; }
    QAction* ActFitColumns;  // "По ширине содержимого", in the header's context menu

  protected:
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Width the cell needs to show its whole text, grid line included.
    int CellNeed(const QModelIndex& index) const;
    void MeasureRows(int first, int last);
    void MeasureAll();
    // Sets the columns' widths: each its base width; where the viewport is wider than the sum,
    // cut columns not set by hand grow up to their contents in column order, and what is left
    // goes to the file column.
    void ArrangeColumns();
    void OnSectionResized(int column, int new_width);
    void OnRowsInserted(int first, int last);

    std::vector<int> base_;      // the stored width, or the one set by hand
    std::vector<bool> by_hand_;  // set by dragging, fitting or the header menu
    std::vector<int> need_;      // widest text seen since the last reset, title included
    QMenu* header_menu_;
    bool arranging_ = false;
    // The first row added at the bottom since the last layout, or -1; kFullLayout when
    // something else changed the rows.
    static constexpr int kFullLayout = -2;
    int appended_from_ = -1;
    bool scroll_pending_ = false;
    int scroll_row_ = -1;
};

}  // namespace pb::ui
