// Fixtures of the window tests: a shown main window with scripted dialogs and a counting shell.
#pragma once

#include <QApplication>
#include <QTest>
#include <deque>
#include <memory>
#include <optional>

#include "frm_about.h"
#include "frm_main.h"
#include "scripted_dialog.h"
#include "temp_dir.h"

class CountingShell : public pb::ui::Shell {
  public:
    void OpenDocument(const std::string& path) override { opened.push_back(path); }
    std::vector<std::string> opened;
};

// The main window and the About box as at start-up, with the seams replaced.
struct WindowFixture {
    WindowFixture() {
        window = std::make_unique<pb::ui::TFrmMain>();
        about = std::make_unique<pb::ui::TFrmAbout>(window.get());
        auto open = std::make_unique<ScriptedDialog>();
        auto save = std::make_unique<ScriptedDialog>();
        auto load = std::make_unique<ScriptedDialog>();
        auto shell = std::make_unique<CountingShell>();
        open_dialog = open.get();
        save_dialog = save.get();
        load_dialog = load.get();
        doc_shell = shell.get();
        save->SetFilter(window->SaveStatDial->Filter());
        load->SetFilter(window->OpenStatDial->Filter());
        window->OpenDial = std::move(open);
        window->SaveStatDial = std::move(save);
        window->OpenStatDial = std::move(load);
        window->DocShell = std::move(shell);
        window->ArchDir = PB_ARCH_DIR;
        window->show();
        window->activateWindow();
        (void)QTest::qWaitForWindowActive(window.get());
    }
    ~WindowFixture() {
        about.reset();
        window.reset();
    }

    // The info pane's lines.
    QStringList Pane() const {
        const QString text = window->MemoInfo->toPlainText();
        return text.isEmpty() ? QStringList() : text.split(u'\n');
    }
    // The texts of data row r (from 1) as the view's model shows them.
    QStringList Row(int r) const {
        QStringList cells;
        for (int c = 0; c < 8; ++c) cells << window->GridModel->index(r - 1, c).data().toString();
        return cells;
    }
    int DataRows() const { return window->GridModel->rowCount(); }

    std::unique_ptr<pb::ui::TFrmMain> window;
    std::unique_ptr<pb::ui::TFrmAbout> about;
    ScriptedDialog* open_dialog;
    ScriptedDialog* save_dialog;
    ScriptedDialog* load_dialog;
    CountingShell* doc_shell;
};
