// The work off the GUI thread.
#include "background_run.h"

#include <exception>
#include <thread>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QThread>

#include "host_window.h"
#include "qt_screen.h"

namespace host::ui {

// The screen the work uses: each call is handed to the host's screen on the
// GUI thread.
class BackgroundRun::Forward : public host::Screen {
  public:
    explicit Forward(BackgroundRun& run) : run_(&run) {}
    void message(std::string_view text) override {
        std::string t(text);
        run_->on_gui([this, t] {
            run_->step_ = t;
            run_->entries_ = 0;
            run_->host_->screen().message(t);
        });
    }
    // The beep and the pointer need no answer: the work goes on while the GUI
    // thread sets them, in order with the texts.
    void beep() override {
        run_->post([this] { run_->host_->screen().beep(); });
    }
    void setmouseshape(MouseShape shape) override {
        run_->post([this, shape] { run_->host_->screen().setmouseshape(shape); });
    }
    void errorshow(const ErrorState& errors) override {
        run_->on_gui([this, &errors] { run_->host_->screen().errorshow(errors); });
    }
    bool open_tableview(const std::filesystem::path& table, std::string_view host_path) override {
        bool ok = false;
        std::string p(host_path);
        run_->on_gui([&] { ok = run_->host_->screen().open_tableview(table, p); });
        return ok;
    }

  private:
    BackgroundRun* run_;
};

// While the work runs: the host window takes no input but Esc and the Stop
// button (which stop the work), and does not close. Boxes the work shows are
// windows of their own and take input as usual.
class BackgroundRun::Gate : public QObject {
  public:
    Gate(HostWindow& host, QPushButton* stop, host::CancelToken& cancel)
        : host_(&host), stop_(stop), cancel_(&cancel) {}

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        auto* w = qobject_cast<QWidget*>(watched);
        if (!w || w->window() != host_) return false;
        switch (e->type()) {
            case QEvent::KeyPress:
                if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) stop();
                return true;
            case QEvent::ShortcutOverride:
                e->accept();  // no menu shortcut runs meanwhile
                return true;
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::ContextMenu:
            case QEvent::DragEnter:
            case QEvent::DragMove:
            case QEvent::Drop:
                return true;
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
                return w != stop_;
            case QEvent::Close:
                e->ignore();
                return true;
            default:
                return false;
        }
    }

  private:
    void stop() {
        cancel_->cancel();
        stop_->setEnabled(false);
    }

    HostWindow* host_;
    QPushButton* stop_;
    host::CancelToken* cancel_;
};

BackgroundRun::BackgroundRun(HostWindow& host)
    : host_(&host), screen_(std::make_unique<Forward>(*this)) {}

BackgroundRun::~BackgroundRun() = default;

host::Screen& BackgroundRun::screen() { return *screen_; }

void BackgroundRun::on_gui(const std::function<void()>& f) {
    if (QThread::currentThread() == host_->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(context_.get(), f, Qt::BlockingQueuedConnection);
}

void BackgroundRun::post(const std::function<void()>& f) {
    if (QThread::currentThread() == host_->thread()) {
        f();
        return;
    }
    QMetaObject::invokeMethod(context_.get(), f, Qt::QueuedConnection);
}

void BackgroundRun::progress(std::size_t entries) {
    entries_ = entries;
    if (!context_) return;
    // One update waiting at a time, however often the work reports.
    if (progress_posted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        context_.get(), [this] { show_progress(); }, Qt::QueuedConnection);
}

void BackgroundRun::show_progress() {
    progress_posted_ = false;
    const std::size_t n = entries_;
    std::string text = step_;
    if (n > 0)
        text +=
            " " + QLocale().toString(static_cast<qulonglong>(n)).toStdString() + " entries read";
    host_->status_label()->setText(QString::fromStdString(text));
}

void BackgroundRun::run(const std::function<void()>& work) {
    context_ = std::make_unique<QObject>();
    cancel_.reset();
    auto* stop = new QPushButton("Stop");
    stop->setObjectName("stop_run");
    stop->setToolTip("Stop the comparison (Esc)");
    stop->setFocusPolicy(Qt::NoFocus);
    QObject::connect(stop, &QPushButton::clicked, stop, [this, stop] {
        cancel_.cancel();
        stop->setEnabled(false);
    });
    host_->statusBar()->addPermanentWidget(stop);
    stop->show();
    Gate gate(*host_, stop, cancel_);
    qApp->installEventFilter(&gate);

    QEventLoop loop;
    std::exception_ptr failed;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            failed = std::current_exception();
        }
        // Posted after everything the work posted, so handled after it.
        QMetaObject::invokeMethod(
            &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    context_.reset();  // and a progress update still queued with it
    progress_posted_ = false;

    qApp->removeEventFilter(&gate);
    host_->statusBar()->removeWidget(stop);
    delete stop;
    if (failed) std::rethrow_exception(failed);
}

}  // namespace host::ui
