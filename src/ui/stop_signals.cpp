// The three stop signals through a self-pipe into the event loop.
#include "stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <cerrno>

#include "long_work.h"

namespace pb::ui {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGHUP, SIGINT};

int pipe_fds[2] = {-1, -1};  // read end, write end; the handler sees only the write end
struct sigaction previous[std::size(kStopSignals)];

extern "C" void OnStopSignal(int signal_number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal_number);
    // A full pipe already holds a request; the byte may be dropped.
    [[maybe_unused]] const ssize_t n = write(pipe_fds[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    if (pipe_fds[0] >= 0 || pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &action, &previous[i]);
    notifier_ = new QSocketNotifier(pipe_fds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { OnReadable(); });
}

StopSignals::~StopSignals() {
    if (notifier_ == nullptr) return;
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
        sigaction(kStopSignals[i], &previous[i], nullptr);
    delete notifier_;
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    pipe_fds[0] = pipe_fds[1] = -1;
}

void StopSignals::OnReadable() {
    unsigned char bytes[16];
    int last = 0;
    for (ssize_t n; (n = read(pipe_fds[0], bytes, sizeof bytes)) > 0;) last = bytes[n - 1];
    if (last == 0 || stopping_) return;
    stopping_ = true;
    // A command under way is cancelled first and the windows close once it has ended, with
    // its programs stopped and its files removed.
    if (CancelRunningWork([this, last] { Stop(last); })) return;
    Stop(last);
}

void StopSignals::Stop(int signal_number) {
    emit Stopping(signal_number);
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}

}  // namespace pb::ui
