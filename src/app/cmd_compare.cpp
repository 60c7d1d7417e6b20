// The 'compare' command.
#include "commands.h"

#include <iostream>

namespace dircomp {

int cmd_compare(AppContext&, const Args&) {
    std::cerr << "dircomp: this command is not available yet\n";
    return 2;
}

}  // namespace dircomp
