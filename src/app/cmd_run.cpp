// The 'run' command: runs one of the scripts the program carries.
#include <iostream>

#include "commands.h"
#include "compare/compare_run.h"
#include "host/tables/table.h"
#include "scripts/cmpfixed.h"

namespace dircomp {

int cmd_run(AppContext& ctx, const Args& args) {
    if (args.size() != 1 || args[0] != "cmpfixed") {
        std::cerr << "dircomp run: "
                  << (args.empty() ? "names no script" : "no script named " + args[0])
                  << "\nUsage: dircomp run cmpfixed\n";
        return 2;
    }
    host::RecordingScreen screen;
    // On the command line a table view is the table's name and its record count.
    screen.on_tableview = [](const std::filesystem::path& file, std::string_view host_path) {
        auto t = host::Table::open(file);
        if (!t) {
            std::cerr << "dircomp: " << t.error().text() << "\n";
            return false;
        }
        auto n = t->count();
        std::cout << host_path << ": " << (n ? n.value() : 0) << " records\n";
        return true;
    };
    screen.on_errorshow = [](std::string_view report) {
        std::cerr << "dircomp: " << report << "\n";
    };
    auto lock = lock_for_command(ctx.env, screen);
    if (!lock) return 2;
    return cmpfixed_run(ctx.env, screen) ? 0 : 2;
}

}  // namespace dircomp
