// The listings' thread pool: one pool serves the listings of both compared
// directories, sized so that the pool and the threads that wait on it never
// outnumber the machine's cores.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace host {

class WorkPool {
  public:
    using Task = std::function<void()>;

    // `threads` workers, started with the first task; 0 for default_threads().
    explicit WorkPool(int threads = 0);
    // Runs what is still queued, then joins the workers.
    ~WorkPool();
    WorkPool(const WorkPool&) = delete;
    WorkPool& operator=(const WorkPool&) = delete;

    // The machine's cores less two: the two listings' own threads, which run
    // tasks too while they wait (help_until). At least one.
    static int default_threads();
    int threads() const { return size_; }

    // Newest first, so that a walk goes depth first and keeps few directories
    // open at a time. Tasks must not throw.
    void submit(Task t);

    // A task that keeps its thread for long (it waits on other threads for
    // its work): run by a worker, before the other tasks, and never by a
    // thread in help_until, which would be kept from its own work.
    void submit_long(Task t);

    // Runs queued tasks on the calling thread until `done()` holds, calling
    // `tick` now and then (at least every `period`) while it waits. `done` is
    // checked after every task and whenever wake() is called.
    void help_until(const std::function<bool()>& done, const std::function<void()>& tick = {},
                    std::chrono::milliseconds period = std::chrono::milliseconds(100));
    // Wakes the threads in help_until to check their conditions again.
    void wake();

  private:
    bool run_one(std::unique_lock<std::mutex>& lock, bool worker);
    void work();
    void start();  // under mutex_

    const int size_;
    bool started_ = false;  // guarded by mutex_

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Task> tasks_;
    std::vector<Task> long_tasks_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace host
