// What reaches a command while it runs: no second command from input meanwhile, Enter does not
// cancel, and the stop signals cancel the run as "Отмена" does before the window closes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "file_utils.h"
#include "jobs_test_support.h"
#include "long_work.h"
#include "stop_signals.h"
#include "ui_test_support.h"

extern char** environ;

namespace {

class CommandInput : public ::testing::Test, public WindowFixture {
  protected:
    TempDir dir;
};

// A click as the window system delivers it: queued, not sent.
void PostClick(QWidget* button) {
    const QPointF at = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(at);
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonPress, at, global, Qt::LeftButton,
                                Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(
        button, new QMouseEvent(QEvent::MouseButtonRelease, at, global, Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier));
}

QWidget* ShownProgressDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "ProgressDialog" && w->isVisible()) return w;
    return nullptr;
}

TEST_F(CommandInput, ClicksAndKeysWhileACommandRunsAreDropped) {
    FakeArch arch(dir);
    arch.Set("rlepack.exe", "sleep 0.3; cp -- \"$2\" \"$3\"");
    window->ArchDir = arch.Dir();
    const std::string src = dir.File("a.txt");
    WriteFileBytes(src, {1, 2, 3, 4});
    window->EdPath->setText(QString::fromStdString(src));
    window->ChDelSrc->setChecked(true);
    // A double click (two clicks 120 ms apart), then the command's key, while the first runs.
    QTimer::singleShot(100, [this] { PostClick(window->BtnCode); });
    QTimer::singleShot(220, [this] { PostClick(window->BtnCode); });
    QTimer::singleShot(250, [this] {
        QCoreApplication::postEvent(
            window->EdPath, new QKeyEvent(QEvent::KeyPress, Qt::Key_E, Qt::ControlModifier));
        QCoreApplication::postEvent(
            window->EdPath, new QKeyEvent(QEvent::KeyRelease, Qt::Key_E, Qt::ControlModifier));
    });
    window->BtnCode->click();
    QTest::qWait(200);
    EXPECT_EQ(arch.Calls().size(), 1u);
    EXPECT_EQ(Pane().size(), 4) << Pane().join('\n').toStdString();
    EXPECT_EQ(DataRows(), 1);
    EXPECT_EQ(Row(1)[0], QString::fromStdString(src));
    EXPECT_FALSE(PathExists(src));
    EXPECT_TRUE(PathExists(src + ".rle"));

    // Once the command has ended the window takes input again.
    window->ChDelSrc->setChecked(false);
    window->EdPath->setText(QString::fromStdString(src + ".rle"));
    PostClick(window->BtnDecode);
    QTest::qWait(100);
    EXPECT_EQ(DataRows(), 2);
}

TEST_F(CommandInput, ADoubleClickOnACommandButtonRunsItOnce) {
    FakeArch arch(dir);
    window->ArchDir = arch.Dir();
    const std::string src = dir.File("c.txt");
    WriteFileBytes(src, {1, 2, 3, 4});
    window->EdPath->setText(QString::fromStdString(src));
    window->ChDelSrc->setChecked(true);
    // A quick run ends before the second click of the pair arrives, 120 ms after the first; as
    // the window system delivers it, the second press is followed by a double-click event.
    const auto send = [this](QEvent::Type type, quint64 at) {
        const QPointF pos = QRectF(window->BtnCode->rect()).center();
        QMouseEvent event(type, pos, window->BtnCode->mapToGlobal(pos), Qt::LeftButton,
                          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                          Qt::NoModifier);
        event.setTimestamp(at);
        QApplication::sendEvent(window->BtnCode, &event);
    };
    send(QEvent::MouseButtonPress, 100000);
    send(QEvent::MouseButtonRelease, 100060);
    send(QEvent::MouseButtonPress, 100180);
    send(QEvent::MouseButtonDblClick, 100180);
    send(QEvent::MouseButtonRelease, 100240);
    QTest::qWait(50);
    EXPECT_EQ(arch.Calls().size(), 1u);
    EXPECT_EQ(Pane().size(), 4) << Pane().join('\n').toStdString();
    EXPECT_EQ(Row(1)[0], QString::fromStdString(src));
    EXPECT_EQ(DataRows(), 1);
    // Two separate clicks are two commands: the second finds the source gone.
    send(QEvent::MouseButtonPress, 101000);
    send(QEvent::MouseButtonRelease, 101060);
    EXPECT_EQ(Pane(), QStringList{"Невозможно произвести операцию. Исходный файл не существует или "
                                  "нет доступа."});
}

TEST_F(CommandInput, EnterInTheProgressDialogDoesNotCancelEscDoes) {
    FakeArch arch(dir);
    arch.Set("rlepack.exe", "sleep 1.1; cp -- \"$2\" \"$3\"");
    window->ArchDir = arch.Dir();
    const std::string src = dir.File("b.txt");
    WriteFileBytes(src, {1, 2, 3});
    window->EdPath->setText(QString::fromStdString(src));
    const struct {
        Qt::Key key;
        bool cancels;
    } cases[] = {{Qt::Key_Return, false}, {Qt::Key_Enter, false}, {Qt::Key_Escape, true}};
    // The rows holding a run (the empty table's blank row is not one).
    const auto runs = [this] {
        int n = 0;
        for (int r = 1; r <= DataRows(); ++r) n += Row(r)[0].isEmpty() ? 0 : 1;
        return n;
    };
    for (const auto& c : cases) {
        const int runs_before = runs();
        bool shown = false;
        QTimer::singleShot(pb::ui::kProgressDelayMs + 200, [&] {
            QWidget* dialog = ShownProgressDialog();
            if (dialog == nullptr) return;
            shown = true;
            auto* cancel = dialog->findChild<QPushButton*>("ProgressCancel");
            cancel->setFocus();
            QTest::keyClick(cancel, c.key);
            QTest::keyClick(dialog, c.key);
        });
        window->BtnCode->click();
        ASSERT_TRUE(shown) << c.key;
        if (c.cancels) {
            EXPECT_EQ(Pane(), QStringList{pb::kCancelledLine}) << c.key;
            EXPECT_EQ(runs(), runs_before) << c.key;
        } else {
            EXPECT_EQ(Pane().size(), 4) << c.key << ": " << Pane().join('\n').toStdString();
            EXPECT_EQ(runs(), runs_before + 1) << c.key;
        }
    }
}

// --- The stop signals ----------------------------------------------------------------------

// Waits up to timeout for pid to end; its wait status, or nullopt if it still runs.
std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return status;
        if (r < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// True once pid catches signal_number (its handler is installed).
bool Catches(pid_t pid, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigCgt:", 0) == 0) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask >> (signal_number - 1)) & 1;
        }
    }
    return false;
}

// True while a process of that id exists and is not a zombie.
bool Alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t paren = all.rfind(')');
    return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] != 'Z';
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env,
            const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string ReadText(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

const struct {
    int number;
    const char* name;
} kStopSignals[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};

TEST(StopSignals, TheWindowProgramClosesAndExitsNormally) {
    const std::string program = std::string(PB_ARCH_DIR) + "../packbench";
    ASSERT_TRUE(PathExists(program)) << program;
    const TempDir logs;
    for (const auto& s : kStopSignals) {
        const std::string log = logs.File(std::string(s.name) + ".log");
        const pid_t pid = Spawn({program}, {"QT_QPA_PLATFORM=offscreen"}, log);
        ASSERT_GT(pid, 0);
        QElapsedTimer started;
        started.start();
        while (!Catches(pid, s.number) && Alive(pid) && started.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(Catches(pid, s.number)) << s.name << ": " << ReadText(log);
        kill(pid, s.number);
        std::optional<int> status = WaitFor(pid, std::chrono::seconds(20));
        if (!status) {
            kill(pid, SIGKILL);
            status = WaitFor(pid, std::chrono::seconds(5));
            ADD_FAILURE() << s.name << ": still running";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << s.name << ": status " << *status << "\n"
            << ReadText(log);
    }
}

// The window with a slow BWT program, as the child of the test below: the command runs until a
// stop signal ends the program. Names its folder in PB_STOP_CHILD_DIR.
TEST(StopSignalChild, DISABLED_CompressUntilStopped) {
    const char* folder = std::getenv("PB_STOP_CHILD_DIR");
    ASSERT_NE(folder, nullptr);
    const std::string dir = folder;
    WindowFixture f;
    f.window->ArchDir = dir + "/arch/";
    f.window->EdPath->setText(QString::fromStdString(dir + "/doc.txt"));
    f.window->CmbAlgos->setCurrentText("LZSS");
    f.window->ChUseBWT->setChecked(true);
    const pb::ui::StopSignals stop;
    ASSERT_TRUE(stop.Installed());
    QTimer::singleShot(0, f.window.get(), [&f] { f.window->ActEncode->trigger(); });
    QApplication::exec();
    std::ofstream(dir + "/../child.closed")
        << f.Pane().join('\n').toStdString() << '\n'
        << (f.window->isVisible() ? "visible" : "closed") << '\n';
}

TEST(StopSignals, ARunningCompressIsCancelledAndNothingIsLeft) {
    const struct {
        int number;
        int delay_ms;  // after the program started: before or after the dialog appears
    } cases[] = {{SIGTERM, 0}, {SIGHUP, pb::ui::kProgressDelayMs + 300}, {SIGINT, 100}};
    for (const auto& c : cases) {
        const TempDir outer;
        const std::string dir = outer.File("work");
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        const std::string pids = dir + "/pids";
        {
            std::ofstream(dir + "/doc.txt") << std::string(5000, 'd');
            ASSERT_EQ(mkdir((dir + "/arch").c_str(), 0700), 0);
            for (const pb::AlgoInfo& a : pb::Catalogue().items()) {
                const std::string path = dir + "/arch/" + a.exe;
                std::ofstream p(path);
                p << "#!/bin/sh\n";
                if (a.id == pb::Algos::kBwt) {
                    // Writes part of its output and hangs; leaves its output when killed.
                    p << "echo $$ >> '" << pids << "'\nhead -c 100 \"$2\" > \"$3\"\n"
                      << "sleep 30 & echo $! >> '" << pids << "'\nwait $!\n";
                } else {
                    p << "cp -- \"$2\" \"$3\"\n";
                }
                p.close();
                chmod(path.c_str(), 0755);
            }
        }
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        const pid_t child =
            Spawn({self, "--gtest_filter=StopSignalChild.*", "--gtest_also_run_disabled_tests"},
                  {"PB_STOP_CHILD_DIR=" + dir}, outer.File("child.log"));
        ASSERT_GT(child, 0);
        QElapsedTimer waited;
        waited.start();
        std::vector<pid_t> program;
        while (program.size() < 2 && waited.elapsed() < 20000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            program.clear();
            std::istringstream lines(ReadText(pids));
            for (pid_t p; lines >> p;) program.push_back(p);
        }
        ASSERT_EQ(program.size(), 2u) << ReadText(outer.File("child.log"));
        std::this_thread::sleep_for(std::chrono::milliseconds(c.delay_ms));
        kill(child, c.number);
        std::optional<int> status = WaitFor(child, std::chrono::seconds(20));
        if (!status) {
            kill(child, SIGKILL);
            WaitFor(child, std::chrono::seconds(5));
        }
        ASSERT_TRUE(status) << c.number << ": the window did not close";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << c.number << ": status " << *status << "\n"
            << ReadText(outer.File("child.log"));
        // The cancellation line was the window's last word, and it closed.
        EXPECT_EQ(ReadText(outer.File("child.closed")),
                  std::string(pb::kCancelledLine) + "\nclosed\n")
            << c.number;
        // No intermediate, no partial archive: only what was there before.
        EXPECT_EQ(ListDir(dir), (std::vector<std::string>{"arch", "doc.txt", "pids"})) << c.number;
        for (const pid_t p : program) EXPECT_FALSE(Alive(p)) << c.number << ": " << p;
    }
}

// --- Closing the window while a command runs -----------------------------------------------

// The title bar's close (the window system's request), or close() from code, while a BWT
// compress hangs: before the progress dialog appears, the request would otherwise end the event
// loop under the command's own loop, with the window gone and its program still running. The
// command is cancelled as "Отмена" does, and the window closes once it has ended.
TEST_F(CommandInput, ClosingTheWindowWhileACommandRunsCancelsItThenCloses) {
    const struct {
        const char* how;
        bool by_window_system;
        int delay_ms;  // after the program started
    } cases[] = {{"title bar, no dialog yet", true, 50},
                 {"close(), no dialog yet", false, 50},
                 {"title bar, dialog shown", true, pb::ui::kProgressDelayMs + 200}};
    for (const auto& c : cases) {
        const TempDir work;
        FakeArch arch(work);
        const std::string pids = work.File("pids");
        // Writes part of its output and hangs until it is stopped.
        arch.Set("bwtpack.exe", "echo $$ >> '" + pids + "'\nhead -c 100 \"$2\" > \"$3\"\n" +
                                    "sleep 20 & echo $! >> '" + pids + "'\nwait $!");
        window->ArchDir = arch.Dir();
        const std::string src = work.File("doc.txt");
        WriteFileBytes(src, std::vector<uint8_t>(5000, 'd'));
        window->EdPath->setText(QString::fromStdString(src));
        window->CmbAlgos->setCurrentText("LZSS");
        window->ChUseBWT->setChecked(true);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get())) << c.how;

        const auto programs = [&pids] {
            std::vector<pid_t> found;
            std::istringstream lines(ReadText(pids));
            for (pid_t p; lines >> p;) found.push_back(p);
            return found;
        };
        QElapsedTimer clock;
        clock.start();
        qint64 started_at = -1, closed_at = -1, returned_at = -1;
        bool shown_after_request = false, shown_at_return = false;
        QStringList pane_at_return;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (started_at < 0 && programs().size() == 2) started_at = clock.elapsed();
            if (started_at >= 0 && closed_at < 0 && clock.elapsed() >= started_at + c.delay_ms) {
                closed_at = clock.elapsed();
                if (c.by_window_system) {
                    window->windowHandle()->close();
                } else {
                    window->close();
                }
                shown_after_request = window->isVisible();
            }
        });
        poll.start(10);
        QTimer::singleShot(0, window.get(), [&] {
            window->ActEncode->trigger();
            returned_at = clock.elapsed();
            shown_at_return = window->isVisible();
            pane_at_return = Pane();
        });
        // Should the window never close, the loop ends anyway.
        QTimer::singleShot(15000, qApp, [] { QCoreApplication::quit(); });
        QApplication::exec();
        poll.stop();

        ASSERT_GE(closed_at, 0) << c.how;
        EXPECT_TRUE(shown_after_request) << c.how;
        // The command ended well before its program would have, cancelled; the window was still
        // there when it ended, and closed afterwards, which ended the loop.
        EXPECT_GE(returned_at, closed_at) << c.how;
        EXPECT_LT(returned_at, closed_at + 5000) << c.how;
        EXPECT_TRUE(shown_at_return) << c.how;
        EXPECT_EQ(pane_at_return, QStringList{pb::kCancelledLine}) << c.how;
        EXPECT_FALSE(window->isVisible()) << c.how;
        EXPECT_LT(clock.elapsed(), 15000) << c.how;
        // No intermediate, no partial archive; neither the program nor its child is left.
        EXPECT_EQ(ListDir(work.path()),
                  (std::vector<std::string>{"arch", "calls.log", "doc.txt", "pids"}))
            << c.how;
        for (const pid_t p : programs()) EXPECT_FALSE(Alive(p)) << c.how << ": " << p;
    }
}

}  // namespace
