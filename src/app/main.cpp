// dircomp: compares the file lists of two directories.
#include <cstdio>
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "gui_module.h"
#include "host/listing/env.h"
#include "host/os/os.h"
#include "host/tables/setup.h"
#include "install_dirs.h"
#include "output.h"
#include "scripts/cmpfixed.h"

#ifndef DIRCOMP_VERSION
// Turns the command line into an Env and hands it to one command, whose return value becomes the
// exit status. Help and version are answered before the environment is built, so they set up no
// working directory. The commands other than snapshot run after the set-up of that directory, and
// a wrong command line or a failed set-up exits with 2.
#define DIRCOMP_VERSION "0.0.0"
#endif

int main(int argc, char** argv) {
    dircomp::make_standard_error_safe();
    std::vector<std::string> words(argv + 1, argv + argc);
    auto parsed = dircomp::parse_command_line(words);
    if (!parsed.error.empty()) {
        std::cerr << "dircomp: " << parsed.error << "\n"
                  << "Try 'dircomp --help'.\n";
        return 2;
    }
    const auto& line = parsed.line;
    if (line.help) {
        if (line.command.empty()) {
            std::cout << dircomp::usage_text();
            return 0;
        }
        const std::string help = dircomp::command_usage(line.command);
        if (help.empty()) {
            std::cerr << "dircomp: unknown command " << line.command << "\n"
                      << "Try 'dircomp --help'.\n";
            return 2;
        }
        std::cout << help;
        return 0;
    }
    if (line.version) {
        std::cout << "dircomp " << DIRCOMP_VERSION << "\n";
        return 0;
    }

    // Ctrl-C, a closed terminal or a kill leave no half-written table behind.
    host::os::remove_temps_on_signals();
    // ssh may ask for a password at the terminal the command runs in.
    host::os::children_may_prompt(!line.command.empty());
    host::Env env;
    env.paths =
        host::HostPaths(line.work ? *line.work : host::HostPaths::default_work_dir(), line.drives);
    env.printer = line.printer;
    env.ssh = line.ssh;
    env.remote_dircomp = line.remote_dircomp;
    env.rclone = line.rclone;
    dircomp::AppContext ctx{env, argc, argv, line.work.has_value()};
    const auto& cmd = line.command;
    // A snapshot reads a directory and writes one file: it makes no working
    // directory (on another machine it leaves nothing behind).
    if (cmd == "snapshot") return dircomp::cmd_snapshot(ctx, line.args);
    const auto shipped = dircomp::cmpfixed_stored_queries(dircomp::shared_data_dir());
    if (auto s = host::setup_work_dir(env.paths, shipped); !s) {
        std::cerr << "dircomp: " << s.error().text() << "\n";
        return 2;
    }

    if (cmd.empty()) return dircomp::run_gui_command(ctx, "", line.args);
    if (cmd == "compare") return dircomp::cmd_compare(ctx, line.args);
    if (cmd == "copy") return dircomp::cmd_copy(ctx, line.args);
    if (cmd == "qbe") return dircomp::cmd_qbe(ctx, line.args);
    if (cmd == "run") return dircomp::cmd_run(ctx, line.args);
    if (cmd == "screenshots") return dircomp::run_gui_command(ctx, cmd, line.args);
    std::cerr << "dircomp: unknown command " << cmd << "\n"
              << "Try 'dircomp --help'.\n";
    return 2;
}
