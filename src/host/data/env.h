// The host environment as the data side sees it: paths, the error state and
// the host's settings.
#pragma once

#include "error_state.h"
#include "paths.h"

#include <string>

namespace host {

struct Env {
    HostPaths paths;
    ErrorState errors;
    std::string printer;  // the --printer setting: "" for the default printer, "pdf:FILE"
};

}  // namespace host
