// Where an installed dircomp finds the files it ships: relative to its own
// executable, so an installed tree works under any prefix and after a move.
#pragma once

#include <filesystem>

namespace dircomp {

// The running executable, links resolved; empty when it cannot be told.
std::filesystem::path executable_path();

// The program's shared files, `<exe>/../share/dircomp` for the default
// layout; empty when the executable cannot be told. The directory need not
// exist (it does not in the build tree).
std::filesystem::path shared_data_dir();

}  // namespace dircomp
