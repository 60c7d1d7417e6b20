// The host environment as the data side sees it: paths, the error state and
// the host's settings.
#pragma once

#include "error_state.h"
#include "listing_options.h"
#include "match_keys.h"
#include "paths.h"
#include "trouble.h"

#include <cstddef>
#include <functional>
#include <string>

namespace host {

struct Env {
    HostPaths paths;
    ErrorState errors;
    std::string printer;  // the --printer setting: "" for the default printer, "pdf:FILE"
    // Told now and then how many entries a long listing has examined so far;
    // with 0 once the listing is done.
    std::function<void(std::size_t)> listing_progress;
    // The comparison's listings: whole trees, one file system, exclusions.
    ListingOptions listing;
    // How loosely the comparison run matches (--time-window, --names, ...).
    MatchOptions matching;
    // What the last run could not read or compare.
    TroubleList trouble;
};

}  // namespace host
