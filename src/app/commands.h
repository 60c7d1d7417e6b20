// The commands of the dircomp executable. Each returns the process's exit status.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/listing/env.h"
#include "host/os/result.h"
#include "host/tables/screen.h"
#include "host/tables/work_dir_lock.h"

namespace dircomp {

struct AppContext {
    host::Env& env;
    int argc;
    char** argv;
    // --work was given: a busy working directory is waited for, never left
    // for a private one.
    bool work_given = false;
};

using Args = std::vector<std::string>;

// `directories`: Directory 1 and Directory 2 to enter on the main form (none,
// one or two).
int cmd_gui(AppContext& ctx, const Args& directories);
int cmd_compare(AppContext& ctx, const Args& args);
int cmd_copy(AppContext& ctx, const Args& args);

struct PageFields;
// What a command that compares first does once the run is complete, with the
// working directory's lock still held (it may let it go); its exit status.
using AfterCompare =
    std::function<int(host::Env& env, const PageFields& page, host::WorkDirLock& lock)>;
// The 'compare' command's options and run, then `then` in place of printing
// the lists (nullptr prints them). `command` names the command in refusals.
int compare_then(AppContext& ctx, const Args& args, const char* command, const AfterCompare* then);
int cmd_qbe(AppContext& ctx, const Args& args);
int cmd_run(AppContext& ctx, const Args& args);
int cmd_screenshots(AppContext& ctx, const Args& args);
int cmd_snapshot(AppContext& ctx, const Args& args);

// Takes the working directory's lock for a command that changes its tables,
// saying on standard error while it waits (through `screen`'s messages) and,
// when the lock cannot be taken, why.
host::Result<host::WorkDirLock> lock_for_command(host::Env& env, host::RecordingScreen& screen);

}  // namespace dircomp
