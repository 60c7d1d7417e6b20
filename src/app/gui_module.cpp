// The window side of the dircomp executable, built as a module that the
// executable loads only for the commands that draw (no command: the main
// form; screenshots), so that the command line starts without Qt's widget and
// graphics libraries.
#include "gui_module.h"

#include <string_view>

#include "commands.h"

extern "C" int dircomp_gui_command(dircomp::AppContext* ctx, const char* command,
                                   const dircomp::Args* args) {
    const std::string_view c = command;
    if (c.empty()) return dircomp::cmd_gui(*ctx, *args);
    if (c == "screenshots") return dircomp::cmd_screenshots(*ctx, *args);
    return 2;
}
