// The 'snapshot' command: a directory's listing saved to a file, or written
// to standard output, to be compared later or on another machine.
#include <cstdio>
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "host/data/exclusions.h"
#include "host/data/os.h"
#include "host/data/snapshot.h"

#ifndef DIRCOMP_VERSION
#define DIRCOMP_VERSION "0.0.0"
#endif

namespace dircomp {

namespace {

const char* k_usage =
    "Usage: dircomp snapshot [-r] [-x] [--exclude GLOB]... [--exclude-from FILE] [--content]\n"
    "                        [--no-cache] DIR -o FILE|-\n";

int refuse(const std::string& why) {
    std::cerr << "dircomp snapshot: " << why << "\n" << k_usage;
    return 2;
}

}  // namespace

int cmd_snapshot(AppContext& ctx, const Args& args) {
    std::string out;
    bool out_given = false;
    std::vector<std::string> dirs;
    host::ListingOptions listing;
    host::SnapshotContent content;
    host::Exclusions excluding;  // checks each glob as it comes
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (auto t = take_listing_option(args, i, listing, excluding)) {
            if (!*t) return refuse(t->error().text());
        } else if (a == "--content") {
            content.hashes = true;
        } else if (a == "--no-cache") {
            content.use_cache = false;
        } else if (a == "-o" || a == "--output") {
            if (i + 1 >= args.size()) return refuse(a + " needs a file, or - for standard output");
            out = args[++i];
            out_given = true;
        } else if (a.rfind("--output=", 0) == 0) {
            out = a.substr(9);
            out_given = true;
        } else if (a == "--") {
            dirs.insert(dirs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (!a.empty() && a[0] == '-') {
            return refuse("unknown option " + a);
        } else {
            dirs.push_back(a);
        }
    }
    if (dirs.size() != 1) return refuse("needs one directory");
    if (!out_given || out.empty()) return refuse("needs -o FILE, or -o - for standard output");
    const std::string shown = command_line_directory(dirs[0]);
    auto dir = ctx.env.paths.resolve(shown);
    if (!dir || !host::os::is_readable_directory(*dir)) {
        std::cerr << "dircomp: " << dirs[0] << ": no such directory, or it cannot be read\n";
        return 2;
    }
    std::unique_ptr<host::SnapshotWriter> writer;
    if (out == "-") {
        writer = host::json_lines_snapshot_writer(stdout);
    } else {
        auto w = host::sqlite_snapshot_writer(command_line_directory(out));
        if (!w) {
            std::cerr << "dircomp: " << w.error().text() << "\n";
            return 2;
        }
        writer = std::move(w.value());
    }
    auto s = host::take_snapshot(std::filesystem::absolute(*dir).lexically_normal(), *writer,
                                 "dircomp " DIRCOMP_VERSION, listing, content);
    if (!s) {
        std::cerr << "dircomp: " << s.error().text() << "\n";
        return 2;
    }
    return 0;
}

}  // namespace dircomp
