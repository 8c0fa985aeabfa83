// The application object's guard around every event handler.
#include "guarded_application.h"

#include <QMessageBox>
#include <exception>

namespace pb::ui {

// Wraps Qt's event delivery in a try block, so an exception leaving a handler becomes an error box
// and a false result instead of unwinding through the event loop.
bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        ShowException(e.what());
    } catch (...) {
        ShowException("");
    }
    return false;
}

void GuardedApplication::ShowException(const char* message) {
    QMessageBox::critical(nullptr, QStringLiteral("Ошибка"), QString::fromUtf8(message));
}

}  // namespace pb::ui
