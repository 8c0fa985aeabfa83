// What escapes an event handler is shown in the error box and the program goes on.
#include "guarded_application.h"

#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <stdexcept>

namespace {

// An object whose every event handler throws.
class Throwing : public QObject {
  public:
    bool event(QEvent*) override { throw std::runtime_error("диск переполнен"); }
};

TEST(GuardedApplication, ShowsTheMessageOfWhatEscapesAHandlerAndGoesOn) {
    ASSERT_NE(dynamic_cast<pb::ui::GuardedApplication*>(qApp), nullptr);
    QString shown;
    QTimer::singleShot(50, [&shown] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text();
            box->accept();
        }
    });
    Throwing target;
    QEvent event(QEvent::User);
    EXPECT_FALSE(QCoreApplication::sendEvent(&target, &event));
    EXPECT_EQ(shown, "диск переполнен");

    // The event loop still runs afterwards.
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}

}  // namespace
