// packbench's entry point: the catalogue, then the main window and the About box, then the
// event loop.
#include <QApplication>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "algos.h"
#include "file_dialogs.h"
#include "frm_about.h"
#include "frm_main.h"
#include "guarded_application.h"

#include "icons/packbench32.xpm"

namespace {

// The platforms that draw on a screen need one; without it Qt would abort with a long message.
bool HasDisplay() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr && *platform != '\0') return true;  // the user chose one: trust it
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

}  // namespace

int main(int argc, char** argv) {
    // The catalogue exists before any window.
    pb::EnterAlgosModule();
    if (!HasDisplay()) {
        std::fputs(
            "packbench is a window program and needs a graphical session "
            "(DISPLAY or WAYLAND_DISPLAY is not set).\n",
            stderr);
        return 1;
    }
    // No argument is read: Qt sees only the program's name.
    int app_argc = argc > 0 ? 1 : 0;
    pb::ui::GuardedApplication app(app_argc, argv);
    app.setWindowIcon(QIcon(QPixmap(packbench32_xpm)));

    // Qt's own dialogs speak the window's language.
    QTranslator qt_russian;
    pb::ui::InstallQtRussian(qt_russian);

    try {
        const auto main_window = std::make_unique<pb::ui::TFrmMain>();
        const auto about = std::make_unique<pb::ui::TFrmAbout>(main_window.get());
        main_window->show();
        QApplication::exec();
    } catch (const std::exception& e) {
        pb::ui::GuardedApplication::ShowException(e.what());
    } catch (...) {
        pb::ui::GuardedApplication::ShowException("");
    }
    return 0;
}
