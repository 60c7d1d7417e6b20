// The lock that keeps two comparison runs on one working directory (two
// windows, or a window and the command line) from mixing their tables.
#pragma once

#include "os.h"
#include "paths.h"

#include <functional>

namespace host {

// Held until destroyed; other processes and other holders in this process wait
// for it.
class WorkDirLock {
public:
    WorkDirLock() = default;

    // Takes the lock at once when it is free; otherwise calls `waiting` (when
    // given) and then waits for it. A working directory that cannot hold a lock
    // gives an unheld lock: the work goes on, and the tables' own failures tell.
    static WorkDirLock take(const HostPaths& paths, const std::function<void()>& waiting = {});

    bool held() const { return lock_.held(); }

private:
    explicit WorkDirLock(os::FileLock l) : lock_(std::move(l)) {}
    os::FileLock lock_;
};

}  // namespace host
