// The 'run' command.
#include "commands.h"

#include <iostream>

namespace dircomp {

int cmd_run(AppContext&, const Args&) {
    std::cerr << "dircomp: this command is not available yet\n";
    return 2;
}

}  // namespace dircomp
