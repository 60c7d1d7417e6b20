// The 'screenshots' command.
#include "commands.h"

#include <iostream>

namespace dircomp {

int cmd_screenshots(AppContext&, const Args&) {
    std::cerr << "dircomp: this command is not available yet\n";
    return 2;
}

}  // namespace dircomp
