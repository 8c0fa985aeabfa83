// The chart window: the statistics' compressions as ratio against time, or their restores'
// times, for one file at a time; non-modal, following the table as it changes.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "chart_canvas.h"
#include "file_dialog_seam.h"
#include "stat_chart.h"
#include "stat_grid.h"

namespace pb::ui {

class TFrmChart : public QWidget, private StatGridObserver {
    Q_OBJECT
  public:
    // A window of its own over grid, of which it keeps a share. It follows the grid's changes:
    // while shown, at most once per turn of the event loop however many rows came; while
    // hidden, not at all until it is shown again. parent, when given, owns it. algorithm_order:
    // the algorithms whose colours are fixed, in order (the catalogue's names), so that each
    // keeps its colour whatever rows come and go; others take the next colours as they appear.
    explicit TFrmChart(std::shared_ptr<StatGrid> grid, QWidget* parent = nullptr,
                       std::vector<std::string> algorithm_order = {});
    ~TFrmChart() override;

    // Replaces the save dialog (tests script it). Its Filter is set to kChartImageFilter.
    void SetSaveDialog(std::unique_ptr<FileDialog> dialog);
    FileDialog& SaveDialog() { return *save_dialog_; }

    // The chart as last drawn.
    const StatChart& Chart() const { return PaintChart->Chart(); }
    // True while a change of the grid is not yet drawn.
    bool RefreshPending() const { return dirty_; }

    // Reads the grid's changes and redraws now. The file shown stays the user's choice while it
    // has rows; until the user chooses, it is the file of the latest rows.
    void Refresh();

    // The save button: asks for a name (the first time offering "<file>-диаграмма" beside the
    // file shown), writes PNG or SVG at the drawing's size, and says in LabelStatus what
    // happened.
    void BtnSaveClick();

    QLabel* LabelFile;
    QComboBox* CmbFile;  // every file with rows; enabled when there is a choice
    QLabel* LabelKind;
    QComboBox* CmbKind;  // compressions or decompressions
    QPushButton* BtnSave;
    QLabel* LabelStatus;
    ChartCanvas* PaintChart;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void RowsInserted(int first, int last) override;
    void RowsRemoved(int first, int last) override;
    void CellsChanged(int first_row, int last_row, int first_col, int last_col) override;
    void ResetDone() override;

    void ScheduleRefresh();
    void CmbFileChange(int index);

    const std::shared_ptr<StatGrid> grid_;
    StatChartIndex index_;
    std::string user_file_;  // empty: follow the latest file
    std::unique_ptr<FileDialog> save_dialog_;
    bool dirty_ = true;    // the grid changed since the last Refresh
    bool queued_ = false;  // a Refresh is posted for the next turn of the event loop
};

}  // namespace pb::ui
