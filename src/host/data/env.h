// The host environment as the data side sees it: paths, the error state and
// the host's settings.
#pragma once

#include "error_state.h"
#include "paths.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace host {

struct ContentProgress;

struct Env {
    HostPaths paths;
    ErrorState errors;
    std::string printer;  // the --printer setting: "" for the default printer, "pdf:FILE"
    // Told now and then how many entries a long listing has examined so far;
    // with 0 once the listing is done.
    std::function<void(std::size_t)> listing_progress;
    // Comparing contents: whether the content cache is used (--no-cache turns
    // it off), and told now and then how far the hashing is.
    bool content_cache = true;
    std::function<void(const ContentProgress&)> content_progress;
    // Set, from any thread, to stop a running comparison.
    const std::atomic<bool>* stop = nullptr;
};

}  // namespace host
