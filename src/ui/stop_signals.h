// SIGTERM, SIGHUP and SIGINT end the window as a user would: a running command is cancelled as
// its "Отмена" does, then every window closes and the event loop ends.
#pragma once

#include <QObject>
#include <QSocketNotifier>

namespace pb::ui {

// Catches the three signals while it lives (one instance at a time). The handler only writes the
// signal's number to a pipe; the event loop reads it, so all the work happens on the window's
// thread, where cancelling and closing are safe.
class StopSignals : public QObject {
    Q_OBJECT
  public:
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // False when the pipe or a handler could not be set up; the signals then end the program
    // as before.
    bool Installed() const { return notifier_ != nullptr; }

  signals:
    // A signal arrived and nothing was running (or what ran has ended); emitted before closing.
    void Stopping(int signal_number);

  private:
    void OnReadable();
    void Stop(int signal_number);

    QSocketNotifier* notifier_ = nullptr;
    bool stopping_ = false;
};

}  // namespace pb::ui
