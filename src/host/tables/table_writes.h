// Replacing table files off the critical path. A replacement is a finished
// temporary file beside the table that is flushed to the disk and renamed over
// it. Inside a Batch, replacements are carried out in the background: the
// temporary files are built and flushed on their own threads, concurrently,
// and renamed in the order they were asked for, each after the one before it.
// One that fails leaves its file as it was, and every later one of the batch
// is dropped, its file left as it was too: a later table may be made from the
// failed one, and must not stand beside the old one. The batch reports the
// first failure when it finishes. Outside a batch a replacement is done before
// the call returns.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "host/os/result.h"
#include "table.h"

namespace host {

struct MemoTable;

namespace writes {

// Defers replacements until finish() (or the destructor). One batch at a time
// in a process; the comparison run opens one for its whole length.
class Batch {
  public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Waits until every replacement asked for is done, the directories flushed;
    // the first failure, when one failed.
    [[nodiscard]] Status finish();

  private:
    bool open_ = false;
};

bool deferring();

// Puts the finished, closed temporary file `temp` in place of `final`; with
// `table`, remembers it (table_memo.h) as the new content of `final`. Outside
// a batch the result is the replacement's own; inside one, failures are
// reported by finish().
Status replace(const std::filesystem::path& temp, const std::filesystem::path& final,
               std::shared_ptr<const MemoTable> table);

// As replace() outside a batch, whether one is open or not: for a file no
// table of the run is made from, which need not wait its turn.
Status replace_now(const std::filesystem::path& temp, const std::filesystem::path& final);

// Writes `table` (its layout, key and records) as the table file `final`, like
// a TableBuilder would, and remembers it. Inside a batch the file is built on
// another thread.
Status write(const std::filesystem::path& final, std::shared_ptr<const MemoTable> table);

// A replacement not yet renamed for the file (its name compared whatever its
// letter case, as tables are found): the path it will be renamed to and the
// table it will hold, when known.
struct Pending {
    bool any = false;
    std::filesystem::path final;
    std::shared_ptr<const MemoTable> table;
};
Pending pending(const std::filesystem::path& file);

// Runs `task` on a thread of the open batch, beside its replacements, and
// returns at once; finish() waits for it. Outside a batch it runs before the
// call returns. For work the run does not wait for (a record it posts).
void alongside(std::function<void()> task);

// Has `first` run once, on the thread that asks, before the open batch's
// first replacement or write is taken on; a failure of it is that
// replacement's, which is then not made. For what must be on the disk before
// any table of the run changes. Dropped when the batch finishes; outside a
// batch it does nothing.
void before_first_change(std::function<Status()> first);

// Waits until no replacement is pending (the batch stays open); the first failure.
Status settle();

// The first failure of the batch so far, without waiting for anything.
Status failure();

}  // namespace writes
}  // namespace host
