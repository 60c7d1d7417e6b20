// The listings' thread pool.
#include "work_pool.h"

#include <algorithm>

namespace host {

int WorkPool::default_threads() {
    int hw = static_cast<int>(std::thread::hardware_concurrency());
    return std::max(1, hw - 2);
}

WorkPool::WorkPool(int threads) : size_(threads <= 0 ? default_threads() : threads) {}

void WorkPool::start() {
    workers_.reserve(static_cast<std::size_t>(size_));
    for (int i = 0; i < size_; ++i) workers_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
}

void WorkPool::submit(Task t) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(t));
        // The workers start with the first task: a run that lists only small
        // directories starts no thread at all.
        if (!started_) {
            started_ = true;
            start();
        }
    }
    cv_.notify_one();
}

void WorkPool::submit_long(Task t) {
    {
        std::lock_guard lock(mutex_);
        long_tasks_.push_back(std::move(t));
        if (!started_) {
            started_ = true;
            start();
        }
    }
    // Every waiting thread: the one in help_until that might be woken would
    // not take it.
    cv_.notify_all();
}

bool WorkPool::run_one(std::unique_lock<std::mutex>& lock, bool worker) {
    std::vector<Task>& from = worker && !long_tasks_.empty() ? long_tasks_ : tasks_;
    if (from.empty()) return false;
    Task t = std::move(from.back());
    from.pop_back();
    lock.unlock();
    t();
    t = nullptr;  // whatever the task holds goes before the lock is taken again
    lock.lock();
    return true;
}

void WorkPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (run_one(lock, true)) continue;
        if (stopping_) return;
        cv_.wait(lock);
    }
}

void WorkPool::help_until(const std::function<bool()>& done, const std::function<void()>& tick,
                          std::chrono::milliseconds period) {
    auto next_tick = std::chrono::steady_clock::now() + period;
    std::unique_lock lock(mutex_);
    while (!done()) {
        if (!run_one(lock, false)) cv_.wait_until(lock, next_tick);
        if (tick && std::chrono::steady_clock::now() >= next_tick) {
            lock.unlock();
            tick();
            lock.lock();
            next_tick = std::chrono::steady_clock::now() + period;
        }
    }
}

void WorkPool::wake() {
    { std::lock_guard lock(mutex_); }
    cv_.notify_all();
}

}  // namespace host
