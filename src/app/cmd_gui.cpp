// The 'gui' command.
#include "commands.h"

#include <iostream>

namespace dircomp {

int cmd_gui(AppContext&) {
    std::cerr << "dircomp: this command is not available yet\n";
    return 2;
}

}  // namespace dircomp
