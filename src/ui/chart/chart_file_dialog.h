// The chart window's save dialog: the core's dialog seam over QFileDialog.
#pragma once

#include <QWidget>

#include "file_dialog_seam.h"

namespace pb::ui {

// A save dialog whose FileName, Filter and FilterIndex live on between showings; Qt's own
// dialog, so it speaks the window's language.
class ChartFileDialog : public FileDialog {
  public:
    explicit ChartFileDialog(QWidget* parent) : parent_(parent) {}
    bool Execute() override;

  private:
    QWidget* parent_;  // not owned
};

}  // namespace pb::ui
