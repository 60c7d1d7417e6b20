// Finding and loading the window module.
#include <filesystem>
#include <iostream>
#include <system_error>

#include "gui_module.h"
#include "host/os/os.h"

#ifndef DIRCOMP_GUI_MODULE_DIR
#define DIRCOMP_GUI_MODULE_DIR "../lib/dircomp"
#endif

namespace dircomp {

namespace {

constexpr const char* k_module = "dircomp-gui.so";

using Entry = int (*)(AppContext*, const char*, const Args*);

}  // namespace

int run_gui_command(AppContext& ctx, const std::string& command, const Args& args) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The link names the executable's real path, so the module is also found when dircomp is
    // started through a symbolic link or from PATH.
    const fs::path exe_dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
    const fs::path candidates[] = {exe_dir / DIRCOMP_GUI_MODULE_DIR / k_module, exe_dir / k_module};
    std::string why = "it is not installed beside the executable";
    for (const auto& p : candidates) {
        // Only a file that is absent leads on to the next candidate. One that exists but does not
        // load ends the search, so that the reason printed is about that file.
        if (!fs::exists(p, ec)) continue;
        auto h = host::os::load_module(p);
        if (!h) {
            why = h.error().why;
            break;
        }
        // The cast is unchecked: Entry has to keep the same signature as dircomp_gui_command in
        // gui_module.h.
        auto entry = reinterpret_cast<Entry>(host::os::module_symbol(*h, "dircomp_gui_command"));
        if (!entry) {
            why = p.string() + " has no entry point";
            break;
        }
        return entry(&ctx, command.c_str(), &args);
    }
    std::cerr << "dircomp: cannot load the window part of dircomp (" << k_module << "): " << why
              << "; 'dircomp compare DIR1 DIR2' compares without a window\n";
    return 2;
}

}  // namespace dircomp
