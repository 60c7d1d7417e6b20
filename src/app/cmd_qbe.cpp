// The 'qbe' command: executes query files of the working directory in order,
// as executeqbefile does, and stops at the first that fails.
#include <iostream>

#include "commands.h"
#include "compare/compare_run.h"
#include "host/qbe/qbe.h"

namespace dircomp {

host::Result<host::WorkDirLock> lock_for_command(host::Env& env, host::RecordingScreen& screen) {
    screen.on_message = [](std::string_view text) {
        if (is_waiting_message(text)) std::cerr << "dircomp: " << text << "\n";
    };
    auto lock = lock_work_dir(env, screen);
    if (!lock) std::cerr << "dircomp: " << lock.error().text() << "\n";
    return lock;
}

int cmd_qbe(AppContext& ctx, const Args& args) {
    if (args.empty()) {
        std::cerr << "Usage: dircomp qbe NAME...  (query files in the working directory)\n";
        return 2;
    }
    // A query changes the working directory's tables: it takes its turn with
    // the comparison runs.
    host::RecordingScreen screen;
    auto lock = lock_for_command(ctx.env, screen);
    if (!lock) return 2;
    for (const auto& name : args) {
        if (!host::executeqbefile(ctx.env, name)) {
            std::cerr << "dircomp: " << ctx.env.errors.report() << "\n";
            return 2;
        }
    }
    return 0;
}

}  // namespace dircomp
