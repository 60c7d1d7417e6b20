// The entry point of the window module (dircomp-gui.so) and how the
// executable finds and calls it.
#pragma once

#include <string>

#include "commands.h"

extern "C" int dircomp_gui_command(dircomp::AppContext* ctx, const char* command,
                                   const dircomp::Args* args);

namespace dircomp {

// Loads the window module and runs `command` ("" for the main form, or
// "screenshots") in it. The module is looked for in DIRCOMP_GUI_MODULE_DIR
// relative to the executable's directory (where it is installed), then beside
// the executable (the build tree). Exits 2 with the reason when it cannot be
// loaded.
int run_gui_command(AppContext& ctx, const std::string& command, const Args& args);

}  // namespace dircomp
