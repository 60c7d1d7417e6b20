// Copying from one directory to another what the comparison found missing
// there (or changed): a plan made first, then carried out entry by entry, each
// entry re-checked right before it is created or replaced.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/os/result.h"

namespace dircomp::actions {

enum class EntryKind { File, Directory, Link, Special };

// What an entry was seen as when the plan was made; the copy goes ahead only
// while the entry still is so.
struct Seen {
    bool exists = false;
    unsigned mode = 0;
    std::uint64_t size = 0, ino = 0, dev = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    std::int64_t atime_ns = 0;  // kept for the copy, not compared
    unsigned uid = 0, gid = 0;
    bool same_as(const Seen& o) const {
        return exists == o.exists && mode == o.mode && size == o.size && ino == o.ino &&
               dev == o.dev && mtime_ns == o.mtime_ns && ctime_ns == o.ctime_ns;
    }
};

struct PlannedEntry {
    std::string path;  // relative to both directories, bytes as listed
    EntryKind kind = EntryKind::File;
    std::uint64_t size = 0;
    bool replaces = false;  // an entry of that name is in the target
    Seen source, target;
    // Where it goes in the target when that is another name (the changed
    // list pairs names by a key: letter case, NFC); empty for `path`.
    std::string target_path;
    const std::string& in_target() const { return target_path.empty() ? path : target_path; }
};

struct Skipped {
    std::string path;
    std::string reason;
};

struct Plan {
    std::vector<PlannedEntry> entries;  // a directory before what it holds
    std::vector<Skipped> skipped;
    std::uint64_t bytes = 0;
};

struct PlanOptions {
    // Also replace the entries of the changed list: each a name in the source
    // and the name in the target the list pairs it with.
    bool changed = false;
    std::vector<std::pair<std::string, std::string>> changed_pairs;
    bool replace_newer = false;  // even when the target's is newer
};

// `listed`: the names the comparison found in the source without a partner
// (and that the changed list does not pair); those the target lacks are
// copied. A directory missing in the target is planned whole, with
// everything below it.
Plan make_plan(const std::string& source_dir, const std::string& target_dir,
               const std::vector<std::string>& listed, const PlanOptions& options);

// How far a copy has come: entries in place (or given up) and bytes written.
struct CopyProgress {
    std::size_t entries_done = 0, entries = 0;
    std::uint64_t bytes_done = 0, bytes = 0;
};

// The callbacks are called on the thread that called carry_out, never on the
// copy's own threads, so that a window can update itself from them.
struct CopyOptions {
    bool verify = false;  // read each copy back and compare its hash
    // Set from anywhere (a signal handler, a Stop button): the files in hand
    // are abandoned, their temporaries removed; what is written goes in place.
    const std::atomic<bool>* stop = nullptr;
    std::function<void(const PlannedEntry&)> on_done;  // after each entry in place
    // Now and then while the copy runs (about ten times a second at most).
    std::function<void(const CopyProgress&)> on_progress;
    // The files copied at once; 0 for as many as the machine has cores for
    // (16 at most).
    int threads = 0;
};

struct Failure {
    std::string path;
    std::string reason;
};

struct CopyReport {
    std::size_t copied = 0;
    std::uint64_t bytes = 0;
    std::vector<Skipped> skipped;  // changed since the plan
    std::vector<Failure> failed;
    bool stopped = false;    // by `stop`
    bool disk_full = false;  // the run stopped there
};

CopyReport carry_out(const std::string& source_dir, const std::string& target_dir, const Plan& plan,
                     const CopyOptions& options);

}  // namespace dircomp::actions
