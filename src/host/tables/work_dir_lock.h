// The lock that keeps two comparison runs on one working directory (two
// windows, or a window and the command line) from mixing their tables.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "host/os/os.h"
#include "paths.h"

namespace host {

// Held until destroyed; other processes and other holders in this process wait
// for it.
class WorkDirLock {
  public:
    WorkDirLock() = default;

    // Called while the lock is held elsewhere: at once (after 0 seconds), and
    // again after every 10 seconds of waiting, with the holder's process id
    // (0 when it did not say).
    using Waiting = std::function<void(int seconds, std::uint64_t holder)>;

    // Takes the lock, waiting for it as long as another holder keeps it (a
    // signal such as Ctrl-C ends the wait with the process; `cancel`, when
    // set, ends it with an error). A working directory where no lock can be
    // taken (the lock file is a directory, or another user's) is refused with
    // the reason. Once held, the temporary files that killed runs left in the
    // working directory are removed.
    static Result<WorkDirLock> take(const HostPaths& paths, const Waiting& waiting = {},
                                    const std::atomic<bool>* cancel = nullptr);

    // Takes the lock only when it is free; an unheld lock when another holder
    // has it. Refused, as take is, where no lock can be taken.
    static Result<WorkDirLock> try_take(const HostPaths& paths);

    bool held() const { return lock_.held(); }

  private:
    explicit WorkDirLock(os::FileLock l) : lock_(std::move(l)) {}
    os::FileLock lock_;
};

}  // namespace host
