// The working directory's lock, on a hidden file inside it.
#include "work_dir_lock.h"

#include <chrono>
#include <thread>

namespace host {

// Takes the working directory's lock on a hidden file in it, by polling until it is free or by a
// single try. Both ways keep apart a try that failed, which is an error, and a lock held
// elsewhere, which is not. Once the lock is held, both record the owner and only then clear stale
// temporary files.
Result<WorkDirLock> WorkDirLock::take(const HostPaths& paths, const Waiting& waiting,
                                      const std::atomic<bool>* cancel) {
    const auto lock_file = paths.work_dir() / ".dircomp.lock";
    const std::string what = "Cannot lock the working directory " + paths.work_dir().string();
    auto lock = os::FileLock::try_lock(lock_file);
    if (lock && !lock->held()) {
        using clock = std::chrono::steady_clock;
        const auto start = clock::now();
        int said = 0;
        if (waiting) waiting(0, os::FileLock::read_owner(lock_file));
        while (lock && !lock->held()) {
            if (cancel && cancel->load())
                return Error{what, "the wait for another run was stopped"};
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // Counts in steps of ten whole seconds: at 9 s the quotient is 0 and nothing is said,
            // at 10 s it is 1 and 10 is reported, then silence until 20.
            const int waited = static_cast<int>(
                std::chrono::duration_cast<std::chrono::seconds>(clock::now() - start).count());
            if (waiting && waited / 10 > said) {
                said = waited / 10;
                waiting(said * 10, os::FileLock::read_owner(lock_file));
            }
            lock = os::FileLock::try_lock(lock_file);
        }
    }
    // Covers the first try and those in the loop, which also ends on an error.
    if (!lock) return Error{what, lock.error().text()};
    lock->write_owner();
    // While it holds the lock no other run can be writing a table here: what
    // temporary files a killed run left can go.
    os::remove_stale_temps(paths.work_dir());
    return WorkDirLock(std::move(lock.value()));
}

Result<WorkDirLock> WorkDirLock::try_take(const HostPaths& paths) {
    const auto lock_file = paths.work_dir() / ".dircomp.lock";
    auto lock = os::FileLock::try_lock(lock_file);
    if (!lock)
        return Error{"Cannot lock the working directory " + paths.work_dir().string(),
                     lock.error().text()};
    // The caller must ask held(), since this result is no error.
    if (!lock->held()) return WorkDirLock();
    lock->write_owner();
    os::remove_stale_temps(paths.work_dir());
    return WorkDirLock(std::move(lock.value()));
}

}  // namespace host
