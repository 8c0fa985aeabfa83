// Long commands off the window's thread: the window repaints, a modal progress dialog with
// "Отмена" keeps the controls from changing and a second command from starting.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "cancel_flag.h"
#include "info_pane.h"

namespace pb::ui {

// What the work sees while it runs on its own thread. As an info pane it forwards every Clear
// and AddLine to the window's pane, in order; Post runs any other step (adding a table row) on
// the window's thread in the same order.
class WorkContext : public InfoPane {
  public:
    virtual void Post(std::function<void()> step) = 0;
    // Run index (from 0) of count is under way; what names it in the dialog.
    virtual void SetProgress(int index, int count, const std::string& what) = 0;
    // Set once the user asked to stop; hand it to the jobs.
    virtual const CancelFlag& Cancel() const = 0;
};

// How long a command runs before its progress dialog appears, in milliseconds.
inline constexpr int kProgressDelayMs = 500;

// Runs work on a worker thread and returns once it has ended and everything it posted has run.
// Until the dialog appears, the window repaints but user input waits; then the modal dialog
// names the run under way, the time since the command began and a bar over the runs, and its
// "Отмена" (or Esc, or closing it) sets the cancel flag and waits for the work to end. An
// exception that escapes work is thrown again here, on the window's thread.
void RunLongWork(QWidget* parent, InfoPane& pane, const QString& title,
                 const std::function<void(WorkContext&)>& work);

}  // namespace pb::ui
