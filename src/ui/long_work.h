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
// The window repaints meanwhile but takes no input: whatever the user clicks or types before
// the work ends is dropped, never run as a second command afterwards. After half a second the
// modal dialog names the run under way, the time since the command began and a bar over the
// runs; its "Отмена" (or Esc, or closing it; Enter does nothing) sets the cancel flag and waits
// for the work to end. An exception that escapes work is thrown again here, on the window's
// thread.
void RunLongWork(QWidget* parent, InfoPane& pane, const QString& title,
                 const std::function<void(WorkContext&)>& work);

// Cancels the work RunLongWork runs, as its "Отмена" does, and has then run once on the window's
// thread after RunLongWork has returned to its caller; several requests meanwhile all run, in
// their order. Returns false, and keeps then, when no work runs.
bool CancelRunningWork(std::function<void()> then);

}  // namespace pb::ui
