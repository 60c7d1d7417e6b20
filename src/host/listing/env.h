// The host environment as the data side sees it: paths, the error state and
// the host's settings.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

#include "host/os/trouble.h"
#include "host/tables/catalog.h"
#include "host/tables/error_state.h"
#include "host/tables/paths.h"
#include "listing_options.h"
#include "match_keys.h"

namespace host {

struct ContentProgress;

// The host's content settings: whether every comparison also matches on the
// files' contents (Options > Comparison settings in the window), and whether
// the content cache is used (--no-cache turns it off).
struct ContentSettings {
    bool compare = false;
    bool use_cache = true;

    bool operator==(const ContentSettings&) const = default;
};

struct Env {
    HostPaths paths;
    // The tables the queries bind against and the printers read from memory:
    // the run's, while one runs (RunTables), else those this process writes.
    Catalog* tables = &written_tables();
    ErrorState errors;
    std::string printer;  // the --printer setting: "" for the default printer, "pdf:FILE"
    // The --ssh and --remote-dircomp settings: the command that reaches
    // another machine, and the dircomp to look for there.
    std::string ssh = "ssh";
    std::string remote_dircomp = "dircomp";
    // --rclone: the command that lists rclone:REMOTE:PATH sides.
    std::string rclone = "rclone";
    // Seconds another machine may send nothing while it is listed or checked
    // before the side fails (the window's setting); 0 waits for ever.
    int remote_idle = 30;
    // Told now and then how many entries a long listing has examined so far;
    // with 0 once the listing is done.
    std::function<void(std::size_t)> listing_progress;
    // The comparison's listings: whole trees, one file system, exclusions.
    ListingOptions listing;
    // How loosely the comparison run matches (--time-window, --names, ...).
    MatchOptions matching;
    ContentSettings content;
    // Told now and then how far the hashing of contents is; with a default
    // ContentProgress once it is done.
    std::function<void(const ContentProgress&)> content_progress;
    // Set, from any thread, to stop a running comparison (the window's Stop
    // or Esc, Ctrl-C on the command line: a CancelToken's flag); the run
    // checks it between its steps and within the content step.
    const std::atomic<bool>* stop = nullptr;
    // What the last run could not read or compare.
    TroubleList trouble;
    // Called once the comparison's last query is done, while its tables may
    // still be being written and put in place; the run is complete when both
    // are done. The command line prints its lists from memory meanwhile.
    std::function<void()> answers_ready;
};

}  // namespace host
