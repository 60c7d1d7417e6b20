// The comparison run: the compare button's pushButton method, written against
// the host's operations so that the main form and the command line run the
// same code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/listing/env.h"
#include "host/tables/screen.h"
#include "host/tables/work_dir_lock.h"
#include "query_texts.h"
#include "sides/side.h"

namespace dircomp {

// The main page's fields that the run reads.
struct PageFields {
    std::string Directory_one;
    std::string Directory_two;
    CompareFields compare;       // label text when ticked, "" when not
    std::string sub_dir_option;  // "Yes" deletes sub-directory entries; anything else keeps them
    // Host settings for directories that are on another machine.
    RemoteOptions remote{};
    // Whether "-" is a snapshot on standard input (the command line's), or
    // just a name (the window's).
    bool standard_input = false;
};

// The page's record, as the run drives it.
class PageRecord {
  public:
    virtual ~PageRecord() = default;
    // action(dataendedit): the page leaves edit mode and its directory names are
    // posted to DIRCOMP.DB. The run calls it once its lists are made, so that
    // a stopped or failed run leaves the pair (and the page's edit mode) as
    // they were.
    virtual void dataendedit() = 0;
};

// The status-line text while a run waits for another run on the same working
// directory to finish.
inline constexpr const char* k_waiting_message =
    "waiting for another comparison in this working directory...";

// Stopped: env.stop was set. The run stops before its next step (or within
// the content step), so every table is whole, either as it was or complete.
// SideFailed: a snapshot or another machine's listing could not be had whole;
// no table was replaced.
enum class RunOutcome { Completed, LockFailed, ListingFailed, QueryFailed, Stopped, SideFailed };

// The status-line text of the content step, and the start of its progress
// texts ("compare file contents: 1.2 GB of 8.0 GB, about 12 s left...").
inline constexpr const char* k_content_message = "compare file contents...";
inline constexpr const char* k_content_progress = "compare file contents: ";
inline constexpr const char* k_stopped_message = "the comparison was stopped";

// Shows the wait pointer, lists both directories into
// FILES1.DB and FILES2.DB (a side that is a snapshot or on another machine is
// read first, and a failure there beeps, shows the error and ends the run
// before any table is replaced) and keys them on Name, strikes sub-directory entries
// when asked, and runs the three queries that write FILE0.DB, FILE1.DB and
// FILE2.DB, saying each step on the status line, then posts the directory
// pair and notes that the lists answer it (lists_state). A listing or a query that
// fails beeps, shows the error and ends the run with the arrow pointer; a
// listing that fails leaves its table as it was. The run holds a lock
// on the working directory throughout, so two runs on one working directory
// (two windows, or a window and the command line) take turns instead of mixing
// their tables. The outcome is for the command line; the form ignores it, as
// the button method has no result. With contents compared (the page's fields
// or the host's setting), the candidates are hashed after the sub-directory
// entries are struck; what could not be read goes into env.trouble, which
// each run clears first.
RunOutcome compare_run(host::Env& env, host::Screen& screen, PageRecord& page,
                       const PageFields& fields);

// The lock on the working directory that a run holds: taken at once when free,
// otherwise after saying k_waiting_message on the status line. A caller that
// must read the tables before another run replaces them (the command line
// prints them) holds it itself and calls compare_run_locked.
// A working directory where no lock can be taken is refused with the reason.
// After every 10 seconds of waiting the status line says so again, with the
// holder's process id (still_waiting_message).
host::Result<host::WorkDirLock> lock_work_dir(host::Env& env, host::Screen& screen);
std::string still_waiting_message(std::uint64_t holder);
// True for the texts a wait for the lock shows.
bool is_waiting_message(std::string_view text);
RunOutcome compare_run_locked(host::Env& env, host::Screen& screen, PageRecord& page,
                              const PageFields& fields);

// Whether a run of these fields lists whole trees: as the host's listing
// setting says, or because a side is a snapshot of a whole tree.
bool compares_whole_trees(const host::Env& env, const PageFields& fields);

// The page's compare fields with the host's content setting added.
CompareFields effective_fields(const host::Env& env, const CompareFields& page);

}  // namespace dircomp
