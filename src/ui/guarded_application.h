// The application object: what escapes an event handler is shown in a message box and the
// program goes on.
#pragma once

#include <QApplication>

namespace pb::ui {

class GuardedApplication : public QApplication {
  public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override;
    // The error box: the message of what escaped (empty for anything but a std::exception).
    static void ShowException(const char* message);
};

}  // namespace pb::ui
