// The chart window: the statistics' compressions as ratio against time, or their restores'
// times, for one file at a time; non-modal, following the table as it changes.
#pragma once

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "chart_canvas.h"
#include "file_dialog_seam.h"
#include "stat_chart.h"

namespace pb::ui {

class TFrmChart : public QWidget {
    Q_OBJECT
  public:
    // A window of its own over model, a table with the statistics' eight columns (titles in the
    // horizontal header, one data row per row). It rebuilds the chart whenever rows are added,
    // removed, rewritten or the model is reset. parent, when given, owns it. algorithm_order:
    // the algorithms whose colours are fixed, in order (the catalogue's names), so that each
    // keeps its colour whatever rows come and go; others take the next colours as they appear.
    explicit TFrmChart(QAbstractItemModel* model, QWidget* parent = nullptr,
                       std::vector<std::string> algorithm_order = {});
    ~TFrmChart() override;

    // Replaces the save dialog (tests script it). Its Filter is set to kChartImageFilter.
    void SetSaveDialog(std::unique_ptr<FileDialog> dialog);
    FileDialog& SaveDialog() { return *save_dialog_; }

    const StatChart& Chart() const { return PaintChart->Chart(); }

    // Reads the model again and redraws. The file shown stays the user's choice while it has
    // rows; until the user chooses, it is the file of the latest rows.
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

  private:
    void CmbFileChange(int index);

    QPointer<QAbstractItemModel> model_;
    std::string user_file_;  // empty: follow the latest file
    const std::vector<std::string> algorithm_order_;
    std::unique_ptr<FileDialog> save_dialog_;
};

// The texts of model's rows, eight cells each, and of its horizontal header.
std::vector<StatGrid::RowTexts> ModelRowTexts(const QAbstractItemModel& model);
StatGrid::RowTexts ModelHeaderTexts(const QAbstractItemModel& model);

}  // namespace pb::ui
