// The 'snapshot' command: a directory's listing saved to a file, or written
// to standard output, to be compared later or on another machine.
#include <chrono>
#include <cstdio>
#include <iostream>

#include "cli.h"
#include "commands.h"
#include "host/os/exclusions.h"
#include "host/os/os.h"
#include "output.h"
#include "sides/snapshot.h"

#ifndef DIRCOMP_VERSION
// Used when the build does not define the version. It has to be a string literal, since it is
// pasted onto "dircomp " where the snapshot is taken.
#define DIRCOMP_VERSION "0.0.0"
#endif

namespace dircomp {

namespace {

const char* k_usage =
    "Usage: dircomp snapshot [-r] [-x] [--exclude GLOB]... [--exclude-from FILE] [--content]\n"
    "                        [--no-cache] [--verbose] DIR -o FILE|-\n";

// Refused arguments end here. The text goes to standard error, so it does not mix with a snapshot
// meant for standard output, and the status is returned so that a caller can write return
// refuse(...).
int refuse(const std::string& why) {
    std::cerr << "dircomp snapshot: " << why << "\n" << k_usage;
    return 2;
}

// Bytes in decimal units, as the progress shows them.
std::string bytes_text(std::uint64_t n) {
    // Below 1000 the count is exact; above it the unit is the largest of GB, MB and kB that gives
    // at least 1, so 1234567 becomes "1.2 MB".
    if (n < 1000) return std::to_string(n) + " bytes";
    const double x = static_cast<double>(n);
    char b[32];
    std::snprintf(b, sizeof b, "%.1f %s",
                  x >= 1e9   ? x / 1e9
                  : x >= 1e6 ? x / 1e6
                             : x / 1e3,
                  x >= 1e9   ? "GB"
                  : x >= 1e6 ? "MB"
                             : "kB");
    return b;
}

}  // namespace

// Reads the arguments, then checks the directory, then makes the writer, so that a bad option or
// directory is refused before an output file is opened. Status 0 means a snapshot with nothing
// missing.
int cmd_snapshot(AppContext& ctx, const Args& args) {
    std::string out;
    bool out_given = false;
    std::vector<std::string> dirs;
    host::ListingOptions listing;
    host::SnapshotContent content;
    host::Exclusions excluding;  // checks each glob as it comes
    bool verbose = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The shared listing options are tried first. An empty t means that the argument is not
        // one of them and the chain goes on; a t that holds an error is a refusal.
        if (auto t = take_listing_option(args, i, listing, excluding)) {
            if (!*t) return refuse(t->error().text());
        } else if (a == "--content") {
            content.hashes = true;
        } else if (a == "--no-cache") {
            content.use_cache = false;
        } else if (a == "--verbose" || a == "-v") {
            verbose = true;
        } else if (a == "-o" || a == "--output") {
            if (i + 1 >= args.size()) return refuse(a + " needs a file, or - for standard output");
            // The next argument is taken whatever it looks like, which lets "-o -" through
            // although it begins with a dash.
            out = args[++i];
            out_given = true;
        } else if (a.rfind("--output=", 0) == 0) {
            // 9 is the length of "--output=". With nothing after the sign the name is empty, which
            // is refused after the loop.
            out = a.substr(9);
            out_given = true;
        } else if (a == "--") {
            // What follows "--" is a directory even when it begins with a dash.
            dirs.insert(dirs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (!a.empty() && a[0] == '-') {
            // A lone "-" that is not the value of -o ends here too.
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
    // How far the reading of contents is: a line kept up to date on a
    // terminal, as compare shows it; with --verbose elsewhere, a line every
    // few seconds and what was read at the end.
    ProgressLine line(host::os::is_terminal(2));
    // Separate lines are for a log or a pipe; on a terminal the line that is rewritten in place
    // does the work.
    const bool lines = verbose && !host::os::is_terminal(2);
    auto last = std::chrono::steady_clock::now();
    host::ContentResult read;
    if (content.hashes) {
        // take_snapshot fills this local through the pointer, so it has to outlive that call.
        content.read = &read;
        content.progress = [&](const host::ContentProgress& p) {
            if (p.bytes_total == 0) return line.erase();
            const std::string text = "reading contents: " + host::progress_text(p);
            line.show_text(text);
            const auto now = std::chrono::steady_clock::now();
            // last moves on only when a line is printed, which keeps the lines at least two
            // seconds apart, the first one included.
            if (!lines || now - last < std::chrono::seconds(2)) return;
            last = now;
            std::cerr << "dircomp: " << text << "\n";
        };
    }
    std::vector<host::Trouble> trouble;
    auto s = host::take_snapshot(std::filesystem::absolute(*dir).lexically_normal(), *writer,
                                 "dircomp " DIRCOMP_VERSION, listing, content, &trouble);
    // Erased before the messages below, which would otherwise run on from the progress text.
    line.erase();
    if (s && verbose && content.hashes) {
        if (!read.cache_unused.empty())
            std::cerr << "dircomp: contents: the cache is not used: " << read.cache_unused << "\n";
        std::cerr << "dircomp: contents: files read " << read.files_read << " ("
                  << bytes_text(read.bytes_read) << "), hashes from the cache " << read.cache_hits
                  << "\n";
    }
    if (!s) {
        std::cerr << "dircomp: " << s.error().text() << "\n";
        return 2;
    }
    // The snapshot is written, and says what it lacks; so does its exit status.
    std::string where = dirs[0];
    while (where.size() > 1 && where.back() == '/') where.pop_back();
    // A trouble without a name is about the directory itself. Otherwise the name follows the
    // directory as it was typed: "src//" and "a/b" give 'src/a/b'.
    for (const auto& t : trouble)
        std::cerr << "dircomp: cannot read '"
                  << escape_text(t.name.empty() ? where : where + "/" + t.name)
                  << "': " << terminal_safe(t.reason)
                  << (t.subtree ? "; the snapshot holds none of it" : "") << "\n";
    return trouble.empty() ? 0 : 2;
}

}  // namespace dircomp
