// The host's set-up of the working directory.
#pragma once

#include "paths.h"
#include "result.h"

namespace host {

// Creates the working directory when it does not exist, and DIRCOMP.DB with
// one empty record when the directory has none (a DIRCOMP.DB that exists, in
// any letter case, is never touched).
Status setup_work_dir(const HostPaths& paths);

}  // namespace host
