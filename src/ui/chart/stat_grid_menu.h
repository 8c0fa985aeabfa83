// The statistics grid's context menu: copy the selected rows, open the chart window.
#pragma once

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <memory>
#include <string>
#include <vector>

#include "frm_chart.h"

namespace pb::ui {

// Lives as a child of the view it serves. Neither entry is a command of the main window: both
// act on the grid alone and leave the window's commands, shortcuts and layout as they are.
class StatGridMenu : public QObject {
    Q_OBJECT
  public:
    // view shows grid (its model's row r is grid row r + 1). algorithm_order: the names whose
    // chart colours are fixed (see TFrmChart).
    StatGridMenu(QTableView* view, std::shared_ptr<StatGrid> grid,
                 std::vector<std::string> algorithm_order = {});

    QMenu* Menu() const { return menu_; }
    QAction* ActCopy;   // "Копировать", also Ctrl+C while the grid has the focus
    QAction* ActChart;  // "Диаграмма..."

    // The selected rows, top to bottom, with the header row, as tab-separated text: every cell
    // as the grid shows it. The empty table's blank row gives the header alone.
    QString SelectedRowsText() const;
    // Puts SelectedRowsText on the clipboard.
    void CopySelectedRows() const;

    // Shows the chart window over the grid, creating it the first time (a child of the view's
    // window); the same window every time after, with the file and view the user chose.
    TFrmChart* ShowChart();
    // The chart window, or null before the first ShowChart.
    TFrmChart* ChartWindow() const { return chart_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QTableView* view_;  // the parent
    const std::shared_ptr<StatGrid> grid_;
    QMenu* menu_;
    QPointer<TFrmChart> chart_;
    std::vector<std::string> algorithm_order_;
};

// Gives view (showing grid) its context menu and Ctrl+C; returns the menu's object, owned by view.
StatGridMenu* InstallStatGridMenu(QTableView* view, std::shared_ptr<StatGrid> grid,
                                  std::vector<std::string> algorithm_order = {});

}  // namespace pb::ui
