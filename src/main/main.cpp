// packbench's entry point: the catalogue, then the main window and the About box, then the
// event loop.
#include <QApplication>
#include <QTranslator>
#include <cstdio>
#include <exception>
#include <memory>

#include "algos.h"
#include "display_check.h"
#include "file_dialogs.h"
#include "frm_about.h"
#include "frm_main.h"
#include "guarded_application.h"
#include "stop_signals.h"

#include "icons/packbench32.xpm"

int main(int argc, char** argv) {
    // The catalogue exists before any window.
    pb::EnterAlgosModule();
    // Without a screen Qt would abort with a long message; one line says it instead.
    pb::ui::DisplayCheck display;
    if (!display.Problem().empty()) {
        std::fprintf(stderr, "%s\n", display.Problem().c_str());
        return 1;
    }
    // No argument is read: Qt sees only the program's name.
    int app_argc = argc > 0 ? 1 : 0;
    pb::ui::GuardedApplication app(app_argc, argv);
    display.Close();
    app.setWindowIcon(QIcon(QPixmap(packbench32_xpm)));

    // Qt's own dialogs speak the window's language.
    QTranslator qt_russian;
    pb::ui::InstallQtRussian(qt_russian);

    try {
        const auto main_window = std::make_unique<pb::ui::TFrmMain>();
        const auto about = std::make_unique<pb::ui::TFrmAbout>(main_window.get());
        // SIGTERM, SIGHUP and SIGINT cancel a running command and close the window.
        const pb::ui::StopSignals stop_signals;
        main_window->show();
        QApplication::exec();
    } catch (const std::exception& e) {
        pb::ui::GuardedApplication::ShowException(e.what());
    } catch (...) {
        pb::ui::GuardedApplication::ShowException("");
    }
    return 0;
}
