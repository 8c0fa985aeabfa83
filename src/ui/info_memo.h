// The info pane over the window's read-only text box.
#pragma once

#include <QPlainTextEdit>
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

  private:
    QPlainTextEdit* memo_ = nullptr;  // owned by the window
};

}  // namespace pb::ui
