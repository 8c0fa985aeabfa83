// The window's file dialogs: the core's dialog seam over QFileDialog.
#pragma once

#include <QString>
#include <QTranslator>
#include <QWidget>

#include "file_dialog_seam.h"

namespace pb::ui {

// A dialog component: FileName, Filter and FilterIndex live on between showings. Uses Qt's own
// dialog (not the desktop's), so it speaks the window's language and behaves the same everywhere.
class QtFileDialog : public FileDialog {
  public:
    enum class Mode { kOpen, kSave };
    QtFileDialog(QWidget* parent, Mode mode) : parent_(parent), mode_(mode) {}
    bool Execute() override;

  private:
    QWidget* parent_;  // not owned
    Mode mode_;
};

// Loads Qt's own Russian texts (file dialogs, message boxes) into translator and installs it;
// false when the translation is not installed.
bool InstallQtRussian(QTranslator& translator);

}  // namespace pb::ui
