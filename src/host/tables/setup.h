// The host's set-up of the working directory.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/os/result.h"
#include "paths.h"

namespace host {

// Creates the working directory when it does not exist, and DIRCOMP.DB with
// one empty record when the directory has none (a DIRCOMP.DB that exists, in
// any letter case, is never touched). Each of the `shipped` files (name, text)
// that the directory lacks, in any letter case, is written there; one that
// exists is the user's and stays as it is.
Status setup_work_dir(const HostPaths& paths,
                      const std::vector<std::pair<std::string, std::string>>& shipped = {});

}  // namespace host
