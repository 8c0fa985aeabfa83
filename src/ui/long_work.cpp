// The long-work runner and its progress dialog.
#include "long_work.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <exception>
#include <stdexcept>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define PB_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PB_THREAD_SANITIZER 1
#endif
#endif
#ifdef PB_THREAD_SANITIZER
extern "C" {
void __tsan_acquire(void* addr);
void __tsan_release(void* addr);
void __tsan_ignore_thread_begin();
void __tsan_ignore_thread_end();
}
#endif

namespace pb::ui {
namespace {

// A queued call is ordered after its posting by Qt's event queue, whose lock the thread sanitizer
// cannot see in Debian's uninstrumented Qt. These tell it, and do nothing in other builds: the
// poster releases once the step is built, Qt's own bookkeeping of the call (built afterwards, read
// before the call can acquire) is left unchecked, and the call acquires before it runs the step.
#ifdef PB_THREAD_SANITIZER
char posting_order;
class PostingOrder {
  public:
    PostingOrder() {
        __tsan_release(&posting_order);
        __tsan_ignore_thread_begin();
    }
    ~PostingOrder() { __tsan_ignore_thread_end(); }
    PostingOrder(const PostingOrder&) = delete;
    PostingOrder& operator=(const PostingOrder&) = delete;
};
void PostedCallAcquires() {
    __tsan_acquire(&posting_order);
}
#else
struct PostingOrder {};
void PostedCallAcquires() {}
#endif

// The progress dialog: what runs, for how long, a bar over the runs and "Отмена".
class ProgressDialog : public QDialog {
  public:
    // since: started when the command began, so the time shown is the command's, not the
    // dialog's.
    ProgressDialog(QWidget* parent, const QString& title, const QElapsedTimer& since,
                   std::function<void()> on_cancel)
        : QDialog(parent), on_cancel_(std::move(on_cancel)), clock_(since) {
        setObjectName(QStringLiteral("ProgressDialog"));
        setWindowTitle(title);
        setWindowModality(Qt::ApplicationModal);
        setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        auto* layout = new QVBoxLayout(this);
        what_ = new QLabel(this);
        what_->setObjectName(QStringLiteral("ProgressWhat"));
        what_->setMinimumWidth(320);
        elapsed_ = new QLabel(this);
        elapsed_->setObjectName(QStringLiteral("ProgressElapsed"));
        bar_ = new QProgressBar(this);
        bar_->setRange(0, 1);
        bar_->setValue(0);
        cancel_ = new QPushButton(QStringLiteral("Отмена"), this);
        cancel_->setObjectName(QStringLiteral("ProgressCancel"));
        // Not the dialog's default: Enter, typed as the dialog appears, must not stop the work.
        cancel_->setAutoDefault(false);
        cancel_->setDefault(false);
        layout->addWidget(what_);
        layout->addWidget(elapsed_);
        layout->addWidget(bar_);
        layout->addWidget(cancel_, 0, Qt::AlignHCenter);
        connect(cancel_, &QPushButton::clicked, this, [this] { RequestCancel(); });
        ticker_ = new QTimer(this);
        connect(ticker_, &QTimer::timeout, this, [this] { ShowElapsed(); });
        ticker_->start(100);
        ShowElapsed();
    }

    // The bar counts runs already finished, while the text counts from one: index 2 of 36 sets the
    // bar to 2 and shows run 3 of 36.
    void SetProgress(int index, int count, const QString& what) {
        if (count > 1) {
            bar_->setRange(0, count);
            bar_->setValue(std::clamp(index, 0, count));
        } else {
            bar_->setRange(0, 0);  // one run: a busy bar, as its share cannot be known
        }
        what_->setText(
            count > 1 ? QStringLiteral("Прогон %1 из %2: %3").arg(index + 1).arg(count).arg(what)
                      : what);
    }

    void reject() override { RequestCancel(); }  // Esc: stop the work, never just hide

    // What "Отмена" does; once only.
    void RequestCancel() {
        // The button, Esc and the close box all lead here, so the callback must run once however
        // many of them are used.
        if (cancelling_) return;
        cancelling_ = true;
        cancel_->setEnabled(false);
        what_->setText(QStringLiteral("Отмена: программа останавливается..."));
        on_cancel_();
    }

  protected:
    // Ignoring the event keeps the dialog on screen until RunLongWork hides it, which happens only
    // after the work has ended.
    void closeEvent(QCloseEvent* event) override {
        RequestCancel();
        event->ignore();
    }

  private:
    void ShowElapsed() {
        const double seconds = double(clock_.elapsed()) / 1000.0;
        elapsed_->setText(QStringLiteral("Прошло: %1 с").arg(QLocale().toString(seconds, 'f', 1)));
    }

    std::function<void()> on_cancel_;
    QLabel* what_;
    QLabel* elapsed_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QTimer* ticker_;
    QElapsedTimer clock_;
    bool cancelling_ = false;
};

// The worker's side: everything it reports is queued to the window's thread in order.
class PostingContext : public WorkContext {
  public:
    PostingContext(QObject& relay, InfoPane& pane) : relay_(relay), pane_(pane) {}

    void Clear() override {
        Post([this] { pane_.Clear(); });
    }
    void AddLine(const std::string& line) override {
        Post([this, line] { pane_.AddLine(line); });
    }
    void Post(std::function<void()> step) override {
        [[maybe_unused]] const PostingOrder order{};
        QMetaObject::invokeMethod(
            &relay_,
            [step = std::move(step)] {
                PostedCallAcquires();
                step();
            },
            Qt::QueuedConnection);
    }
    void SetProgress(int index, int count, const std::string& what) override {
        Post([this, index, count, what] {
            progress_ = {index, count, QString::fromStdString(what)};
            if (dialog_) dialog_->SetProgress(index, count, progress_.what);
        });
    }
    const CancelFlag& Cancel() const override { return cancel_; }

    CancelFlag cancel_;
    QPointer<ProgressDialog> dialog_;  // set on the window's thread once shown
    struct {
        int index = 0;
        int count = 1;
        QString what;
    } progress_;  // the last progress, for the dialog when it appears

  private:
    QObject& relay_;
    InfoPane& pane_;
};

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// While work runs, drops the user's input to everything but the progress dialog: a click or key
// meant for the window would otherwise wait and then start a second command.
class InputGuard : public QObject {
  public:
    InputGuard() { qApp->installEventFilter(this); }
    ~InputGuard() override { qApp->removeEventFilter(this); }
    InputGuard(const InputGuard&) = delete;
    InputGuard& operator=(const InputGuard&) = delete;

    QPointer<QWidget> dialog;  // whose input passes, once shown

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!IsUserInput(event->type())) return false;
        // A window hands its input on to a widget, where it is judged.
        if (watched->isWindowType()) return false;
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (widget != nullptr && dialog && (widget == dialog || dialog->isAncestorOf(widget)))
            return false;
        // An accepted override keeps the key from becoming a shortcut of the window.
        event->accept();
        return true;
    }
};

// The work RunLongWork runs, for CancelRunningWork; used on the window's thread only.
struct RunningWork {
    PostingContext* context;
    bool cancelled = false;  // by CancelRunningWork
    std::function<void()> then;
};
RunningWork* running = nullptr;

}  // namespace

bool CancelRunningWork(std::function<void()> then) {
    if (running == nullptr) return false;
    // A second request (a close after a stop signal, say) runs after the first.
    if (running->then && then) {
        running->then = [first = std::move(running->then), next = std::move(then)] {
            first();
            next();
        };
    } else if (then) {
        running->then = std::move(then);
    }
    running->cancelled = true;
    if (running->context->dialog_) {
        running->context->dialog_->RequestCancel();
    } else {
        running->context->cancel_.Cancel();
    }
    return true;
}

void RunLongWork(QWidget* parent, InfoPane& pane, const QString& title,
                 const std::function<void(WorkContext&)>& work) {
    QElapsedTimer since;
    since.start();
    QObject relay;
    PostingContext context(relay, pane);
    QEventLoop loop;
    bool done = false;
    std::exception_ptr failure;
    InputGuard guard;
    RunningWork self{&context, false, {}};
    running = &self;

    std::thread worker([&] {
        try {
            work(context);
        } catch (...) {
            failure = std::current_exception();
        }
        context.Post([&] {
            done = true;
            loop.quit();
        });
    });

    // The first half second: repaint and run posted steps; the guard drops user input. Not
    // ExcludeUserInputEvents: Qt counts the window system's close request as user input, and
    // would hold it until the modal dialog is up, then drop it as a close of a blocked window.
    QTimer delay;
    delay.setSingleShot(true);
    QObject::connect(&delay, &QTimer::timeout, &loop, &QEventLoop::quit);
    delay.start(kProgressDelayMs);
    loop.exec();

    if (!done) {
        ProgressDialog dialog(parent, title, since, [&context] { context.cancel_.Cancel(); });
        context.dialog_ = &dialog;
        dialog.SetProgress(context.progress_.index, context.progress_.count,
                           context.progress_.what);
        guard.dialog = &dialog;
        dialog.show();
        if (self.cancelled) dialog.RequestCancel();
        while (!done) loop.exec();
        context.dialog_ = nullptr;
        dialog.hide();
        // The keyboard goes back to the window, with no window manager to hand it back too.
        if (parent != nullptr) parent->activateWindow();
    }
    running = nullptr;
    // Input that arrived meanwhile and still waits is delivered now, to the guard.
    QCoreApplication::processEvents();
    worker.join();
    if (self.then) QMetaObject::invokeMethod(qApp, std::move(self.then), Qt::QueuedConnection);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace pb::ui
