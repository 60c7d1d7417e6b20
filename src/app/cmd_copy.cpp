// The 'copy' command: compares as 'compare' does, then copies from DIR1 into
// DIR2 what DIR2 lacks (with --changed, also what differs), after showing the
// plan and, on a terminal, asking.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <unistd.h>

#include "actions/copy.h"
#include "commands.h"
#include "compare/compare_run.h"
#include "compare/tolerance.h"
#include "host/os/os.h"
#include "host/tables/table.h"
#include "output.h"
#include "sides/content_hash.h"
#include "sides/side.h"

namespace dircomp {

namespace {

std::atomic<bool> g_stop{false};

// The first Ctrl-C or SIGTERM stops the copy after the file in hand; a second
// ends the program, its temporary file removed.
extern "C" void on_stop(int) {
    g_stop.store(true);
    host::os::remove_temps_on_signals();
}

std::string size_text(std::uint64_t n) {
    const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
    if (n < 1024) return std::to_string(n) + " B";
    double v = static_cast<double>(n);
    int u = 0;
    while (v >= 1024 && u < 4) {
        v /= 1024;
        ++u;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
    return buf;
}

const char* k_copy_usage =
    "Usage: dircomp copy [compare options] [--changed] [--replace-newer]\n"
    "                    [--dry-run] [--yes] DIR1 DIR2\n"
    "  'dircomp copy --help' tells more.\n";

struct CopyFlags {
    bool dry_run = false, yes = false, verbose = false;
    actions::PlanOptions plan;
};

int copy_after_compare(host::Env& env, const PageFields& page, host::WorkDirLock& lock,
                       const CopyFlags& flags) {
    const std::string where = "dircomp copy: ";
    for (const auto* d : {&page.Directory_one, &page.Directory_two})
        if (classify_side(*d, env.paths).kind != SideKind::Directory) {
            std::cerr << where << *d << ": copying needs two local directories\n";
            return 2;
        }
    const auto one = env.paths.resolve(page.Directory_one);
    const auto two = env.paths.resolve(page.Directory_two);
    const auto table_file = env.paths.resolve_file(":work:FILES1.DB");
    if (!one || !two || !table_file) {
        std::cerr << where << "the compared directories cannot be found again\n";
        return 2;
    }
    // The entries of DIR1 with no partner in DIR2, read before the lock goes:
    // those the changed list pairs (as `compare --changes` prints it) are
    // changed, the others missing.
    CompareFields fields = page.compare;
    if (!fields.xcontent.empty() && fields.xsize.empty()) fields.xsize = "Size";
    std::optional<host::NameMatch> name_key;
    if (effect_of(env.matching, page.compare).name_key) name_key = env.matching.names;
    auto lists = read_only_lists(env, fields, name_key);
    if (!lists) {
        std::cerr << where << lists.error().text() << "\n";
        return 2;
    }
    std::vector<bool> changed(lists->one.size());
    actions::PlanOptions plan_options = flags.plan;
    for (const auto& c : lists->changes.changed) {
        changed[c.one] = true;
        plan_options.changed_pairs.emplace_back(lists->one[c.one].text[OnlyEntry::Name],
                                                lists->two[c.two].text[OnlyEntry::Name]);
    }
    std::vector<std::string> names;
    for (std::size_t i = 0; i < lists->one.size(); ++i)
        if (!changed[i]) names.push_back(lists->one[i].text[OnlyEntry::Name]);
    const bool verify = !effective_fields(env, page.compare).xcontent.empty();
    lock = host::WorkDirLock();

    const actions::Plan plan =
        actions::make_plan(one->string(), two->string(), names, plan_options);
    for (const auto& e : plan.entries)
        std::cout << (e.replaces ? "replace " : "copy    ")
                  << (e.kind == actions::EntryKind::Directory ? std::string("dir")
                      : e.kind == actions::EntryKind::Link    ? std::string("link")
                                                              : size_text(e.size))
                  << "\t" << escape_text(e.path)
                  << (e.target_path.empty() ? std::string()
                                            : " (over " + escape_text(e.target_path) + ")")
                  << "\n";
    for (const auto& s : plan.skipped)
        std::cout << "skip    \t" << escape_text(s.path) << ": " << s.reason << "\n";
    const std::string total =
        std::to_string(plan.entries.size()) + " entries (" + size_text(plan.bytes) + ")";
    std::cout << "to copy: " << total << "\n" << std::flush;
    if (flags.dry_run || plan.entries.empty())
        return plan.entries.empty() ? (plan.skipped.empty() ? 0 : 1) : 1;

    if (!flags.yes) {
        if (::isatty(STDIN_FILENO) != 1) {
            std::cerr << where << "not copying unasked: give --yes, or run on a terminal\n";
            return 2;
        }
        std::cerr << "Copy " << total << " into " << escape_text(page.Directory_two) << "? [y/N] "
                  << std::flush;
        std::string answer;
        if (!std::getline(std::cin, answer) ||
            (answer != "y" && answer != "Y" && answer != "yes")) {
            std::cerr << where << "nothing copied\n";
            return 1;
        }
    }

    // For the tests of entries that change between the plan and the copy:
    // the copy waits until a writer has opened and closed this FIFO.
    if (const char* hold = std::getenv("DIRCOMP_TEST_HOLD_BEFORE_COPY")) {
        const int fd = ::open(hold, O_RDONLY | O_CLOEXEC);
        char c;
        while (fd >= 0 && ::read(fd, &c, 1) > 0) {
        }
        if (fd >= 0) ::close(fd);
    }
    struct sigaction stop = {};
    stop.sa_handler = on_stop;
    stop.sa_flags = SA_RESETHAND;
    sigemptyset(&stop.sa_mask);
    g_stop.store(false);
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    actions::CopyOptions options;
    options.verify = verify;
    options.stop = &g_stop;
    // On a terminal, a line of how far the copy is, redrawn four times a
    // second at most; the time left from the bytes written so far.
    ProgressLine progress(::isatty(STDERR_FILENO) == 1);
    const auto started = std::chrono::steady_clock::now();
    auto last_drawn = started - std::chrono::seconds(1);
    options.on_progress = [&](const actions::CopyProgress& p) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_drawn < std::chrono::milliseconds(250)) return;
        last_drawn = now;
        host::ContentProgress bytes;
        bytes.bytes_done = p.bytes_done;
        bytes.bytes_total = p.bytes;
        const double spent = std::chrono::duration<double>(now - started).count();
        if (p.bytes_done > 0 && spent >= 1 && p.bytes_done <= p.bytes)
            bytes.seconds_left = spent * static_cast<double>(p.bytes - p.bytes_done) /
                                 static_cast<double>(p.bytes_done);
        progress.show_text("copying: " + std::to_string(p.entries_done) + " of " +
                           std::to_string(p.entries) + " entries, " + host::progress_text(bytes));
    };
    if (flags.verbose)
        options.on_done = [&](const actions::PlannedEntry& e) {
            progress.erase();
            std::cerr << "dircomp: copied " << escape_text(e.path) << "\n";
        };
    const actions::CopyReport r = actions::carry_out(one->string(), two->string(), plan, options);
    progress.erase();
    for (const auto& s : r.skipped)
        std::cerr << where << "skipped '" << escape_text(s.path) << "': " << s.reason << "\n";
    for (const auto& f : r.failed)
        std::cerr << where << "cannot copy '" << escape_text(f.path) << "': " << f.reason << "\n";
    if (r.disk_full) std::cerr << where << "the target is full; the copy stopped there\n";
    if (r.stopped) {
        std::cerr << where << "stopped; " << r.copied << " of " << plan.entries.size()
                  << " entries copied\n";
        return 130;
    }
    std::cerr << "dircomp: copied " << r.copied << " of " << plan.entries.size() << " entries ("
              << size_text(r.bytes) << ")\n";
    if (!r.failed.empty() || r.disk_full) return 2;
    return r.skipped.empty() && plan.skipped.empty() ? 0 : 1;
}

}  // namespace

int cmd_copy(AppContext& ctx, const Args& args) {
    CopyFlags flags;
    Args compare_args;
    bool after_dashes = false;
    for (const auto& a : args) {
        if (after_dashes) {
            compare_args.push_back(a);
            continue;
        }
        if (a == "--dry-run" || a == "-n")
            flags.dry_run = true;
        else if (a == "--yes" || a == "-y")
            flags.yes = true;
        else if (a == "--replace-newer")
            flags.plan.replace_newer = true;
        else if (a == "--changed")
            flags.plan.changed = true;
        else {
            if (a == "--verbose" || a == "-v") flags.verbose = true;
            if (a == "--format" || a.rfind("--format=", 0) == 0) {
                std::cerr << "dircomp copy: --format is for compare; copy prints its plan\n"
                          << k_copy_usage;
                return 2;
            }
            if (a == "--") after_dashes = true;
            compare_args.push_back(a);
        }
    }
    const AfterCompare then = [&](host::Env& env, const PageFields& page, host::WorkDirLock& lock) {
        return copy_after_compare(env, page, lock, flags);
    };
    return compare_then(ctx, compare_args, "copy", &then);
}

}  // namespace dircomp
