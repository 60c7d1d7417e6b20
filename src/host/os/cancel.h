// A request to stop a long piece of work (a comparison run): made from another
// thread (the window's Stop button or Esc) or from a signal handler (Ctrl-C on
// the command line), and checked by the work between its steps and, now and
// then, inside the long ones (listing a directory, executing a query). Work
// that sees it stops where every table is still whole: as it was, or complete.
#pragma once

#include <atomic>

namespace host {

class CancelToken {
  public:
    // Safe from any thread and from a signal handler.
    void cancel() noexcept { stopped_.store(true, std::memory_order_relaxed); }
    bool cancelled() const noexcept { return stopped_.load(std::memory_order_relaxed); }
    // Before the next piece of work.
    void reset() noexcept { stopped_.store(false, std::memory_order_relaxed); }
    // The flag itself, for the work (Env::stop).
    const std::atomic<bool>* flag() const noexcept { return &stopped_; }

  private:
    static_assert(std::atomic<bool>::is_always_lock_free, "cancel() runs in signal handlers");
    std::atomic<bool> stopped_{false};
};

}  // namespace host
