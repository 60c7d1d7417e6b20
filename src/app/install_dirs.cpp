// The executable's own path, from /proc (Linux); a port puts its own lookup here.
#include "install_dirs.h"

#include <system_error>

#ifndef DIRCOMP_DATA_FROM_BIN
#define DIRCOMP_DATA_FROM_BIN "../share/dircomp"
#endif

namespace dircomp {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::canonical("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

std::filesystem::path shared_data_dir() {
    const auto exe = executable_path();
    if (exe.empty()) return {};
    return (exe.parent_path() / DIRCOMP_DATA_FROM_BIN).lexically_normal();
}

}  // namespace dircomp
