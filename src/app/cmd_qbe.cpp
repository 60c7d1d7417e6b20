// The 'qbe' command: executes query files of the working directory in order,
// as executeqbefile does, and stops at the first that fails.
#include <exception>
#include <fstream>
#include <iostream>
#include <iterator>

#include "commands.h"
#include "compare/compare_run.h"
#include "host/os/text.h"
#include "host/qbe/qbe.h"
#include "host/tables/dircomp_pair.h"

namespace dircomp {

host::Result<host::WorkDirLock> lock_for_command(host::Env& env, host::RecordingScreen& screen) {
    screen.on_message = [](std::string_view text) {
        if (is_waiting_message(text)) std::cerr << "dircomp: " << text << "\n";
    };
    auto lock = lock_work_dir(env, screen);
    if (!lock) std::cerr << "dircomp: " << lock.error().text() << "\n";
    return lock;
}

namespace {

// True when the query file names one of the comparison's lists.
bool reads_the_lists(const host::Env& env, const std::string& name) {
    auto file = env.paths.resolve(name);
    if (!file) return false;
    std::ifstream in(*file, std::ios::binary);
    std::string text;
    try {
        text = host::ascii_lower(std::string(std::istreambuf_iterator<char>(in), {}));
    } catch (const std::exception&) {
        return false;  // the query's own run says why it cannot be read
    }
    for (const char* t : {"file0.db", "files1.db", "files2.db"})
        if (text.find(t) != std::string::npos) return true;
    return false;
}

}  // namespace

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
    // Lists that answer no comparison of DIRCOMP.DB's pair are said to be so.
    bool said = false;
    for (const auto& name : args) {
        if (said || !reads_the_lists(ctx.env, name)) continue;
        const std::string stale = host::lists_out_of_date_text(host::lists_state(ctx.env.paths));
        if (!stale.empty()) std::cerr << "dircomp: note: " << stale << "\n";
        said = true;
    }
    for (const auto& name : args) {
        if (!host::executeqbefile(ctx.env, name)) {
            std::cerr << "dircomp: " << ctx.env.errors.report() << "\n";
            return 2;
        }
    }
    return 0;
}

}  // namespace dircomp
