// A long piece of work (a comparison run) on a thread of its own, so that the
// window keeps painting its status line and pointer, and answers the desktop,
// while the work runs. The forms and menus take no input meanwhile, as when
// the work ran on the GUI thread; Esc, or the Stop button that shows on the
// status line, asks the work to stop (cancel()).
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "host/os/cancel.h"
#include "host/tables/screen.h"

class QObject;

namespace host::ui {

class HostWindow;

class BackgroundRun {
  public:
    explicit BackgroundRun(HostWindow& host);
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    // The host window's screen for the work: every call is made on the GUI
    // thread, and waited for, so that texts and boxes follow the work in order.
    host::Screen& screen();
    // Set by Esc and Stop.
    const host::CancelToken& cancel() const { return cancel_; }
    // For the work: how many entries a long listing has read so far (from any
    // thread); the status line shows the count after the step's text, 0 ends it.
    void progress(std::size_t entries);
    // For the work: runs `f` on the GUI thread and waits for it.
    void on_gui(const std::function<void()>& f);
    // For the work: runs `f` on the GUI thread without waiting, after what
    // the work asked for before.
    void post(const std::function<void()>& f);

    // Runs `work` on its own thread and returns when it has ended (an
    // exception it throws is thrown here). Events go on meanwhile.
    void run(const std::function<void()>& work);

  private:
    class Forward;
    class Gate;
    void show_progress();

    HostWindow* host_;
    // Lives on the GUI thread for one run; calls still queued for it when the
    // run ends are dropped with it.
    std::unique_ptr<QObject> context_;
    host::CancelToken cancel_;
    std::unique_ptr<Forward> screen_;
    std::string step_;  // the last status-line text of the work
    std::atomic<std::size_t> entries_{0};
    std::atomic<bool> progress_posted_{false};
};

}  // namespace host::ui
