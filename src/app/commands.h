// The commands of the dircomp executable. Each returns the process's exit status.
#pragma once

#include "host/data/env.h"

#include <string>
#include <vector>

namespace dircomp {

struct AppContext {
    host::Env& env;
    int argc;
    char** argv;
};

using Args = std::vector<std::string>;

int cmd_gui(AppContext& ctx);
int cmd_compare(AppContext& ctx, const Args& args);
int cmd_qbe(AppContext& ctx, const Args& args);
int cmd_run(AppContext& ctx, const Args& args);
int cmd_screenshots(AppContext& ctx, const Args& args);

}  // namespace dircomp
