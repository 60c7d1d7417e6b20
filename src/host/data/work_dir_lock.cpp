// The working directory's lock, on a hidden file inside it.
#include "work_dir_lock.h"

namespace host {

WorkDirLock WorkDirLock::take(const HostPaths& paths, const std::function<void()>& waiting) {
    const auto lock_file = paths.work_dir() / ".dircomp.lock";
    auto lock = os::FileLock::try_lock(lock_file);
    if (lock && !lock->held()) {
        if (waiting) waiting();
        lock = os::FileLock::lock(lock_file);
    }
    return lock ? WorkDirLock(std::move(lock.value())) : WorkDirLock();
}

}  // namespace host
