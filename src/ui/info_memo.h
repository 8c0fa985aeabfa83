// The info pane over the window's read-only text box.
#pragma once

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QString>

#include "info_pane.h"

namespace pb::ui {

// Clear and add one line, on the window's thread only; does nothing until attached.
class MemoInfoPane : public InfoPane {
  public:
    void Attach(QPlainTextEdit* memo) { memo_ = memo; }
    void Clear() override {
        if (memo_) memo_->clear();
    }
    void AddLine(const std::string& line) override {
        if (memo_) memo_->appendPlainText(QString::fromStdString(line));
    }
    // Scrolls back to the first line: adding lines follows the last one, but a command's result
    // starts at the top (a full test's best ratio), and every command clears the pane first.
    void ShowFirstLine() {
        if (memo_) memo_->verticalScrollBar()->setValue(0);
    }

  private:
    QPlainTextEdit* memo_ = nullptr;  // owned by the window
};

}  // namespace pb::ui
