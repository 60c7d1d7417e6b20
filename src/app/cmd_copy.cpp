// The 'copy' command: compares as 'compare' does, then copies from DIR1 into
// DIR2 what DIR2 lacks (with --changed, also what differs), after showing the
// plan and, on a terminal, asking.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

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

// Turns the result of a comparison into a copy from the first directory into the second. cmd_copy
// sorts the options, lets compare_then run the comparison, and gets control back in
// copy_after_compare while the working directory is still locked. That function reads the lists,
// gives up the lock and either plans and copies on this machine or hands the names to rsync. Both
// ways print the plan on standard output, stop there on a dry run, ask, and only then install the
// signal handlers. g_stop is the flag those handlers share with the running copy.
std::atomic<bool> g_stop{false};

// The first Ctrl-C or SIGTERM stops the copy after the file in hand; a second
// ends the program, its temporary file removed.
extern "C" void on_stop(int) {
    // The handler only raises the flag; the copy, which holds a pointer to it, does the stopping
    // and the reporting.
    g_stop.store(true);
    host::os::remove_temps_on_signals();
}

// Divides by 1024 until the value is below 1024 or the last unit is reached: 1536 gives "1.5 KiB",
// and 2048 TiB stays "2048.0 TiB". Below 1024 the exact byte count is shown without a decimal.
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

// Printed when --format is refused; an error in the options passed on is answered by compare_then,
// in copy's name but without this text.
const char* k_copy_usage =
    "Usage: dircomp copy [compare options] [--changed] [--replace-newer]\n"
    "                    [--dry-run] [--yes] DIR1 DIR2\n"
    "  'dircomp copy --help' tells more.\n";

// What cmd_copy keeps for the copy itself. verbose is noted here and also passed on to the
// comparison, the others are taken out of its arguments.
struct CopyFlags {
    bool dry_run = false, yes = false, verbose = false;
    actions::PlanOptions plan;
};

// Whether to go on: --yes, or a yes at the terminal. Not asked without one.
int g_refused = 0;
// Holds a meaningful status only after ask has returned false: 2 when there was no terminal to ask
// on, 1 when the user declined.
int refused_status() { return g_refused; }
// Only y, Y and yes go on; an empty line, the end of input or any other word declines. The
// question goes to standard error, so that standard output carries just the plan.
bool ask(const CopyFlags& flags, const std::string& total, const std::string& target) {
    if (flags.yes) return true;
    if (!host::os::is_terminal(0)) {
        std::cerr << "dircomp copy: not copying unasked: give --yes, or run on a terminal\n";
        g_refused = 2;
        return false;
    }
    std::cerr << "Copy " << total << " into " << escape_text(target) << "? [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer) || (answer != "y" && answer != "Y" && answer != "yes")) {
        std::cerr << "dircomp copy: nothing copied\n";
        g_refused = 1;
        return false;
    }
    return true;
}

// Called once the user has agreed, right before the work starts. The flag is cleared before the
// handlers are in place, since clearing it afterwards could lose a Ctrl-C that came in between.
// SIGINT had the comparison's handler until here, which sets a token the copy does not look at.
void install_stop_handlers() {
    g_stop.store(false);
    host::os::handle_signal_once(SIGINT, on_stop);
    host::os::handle_signal_once(SIGTERM, on_stop);
}

// Copying to or from another machine: rsync over ssh does the transfer, given
// the exact names (NUL-separated bytes) of what the comparison found missing
// and, with --changed, changed.
struct RemoteCopy {
    // All references: the struct is filled in copy_after_compare and lives only for the call,
    // while its locals still exist. The local path of a remote side is empty. missing must keep
    // the order of lists.one, because copy_through_rsync walks both together.
    const Side &one, &two;
    const std::filesystem::path &local_one, &local_two;
    const OnlyLists& lists;
    const std::vector<std::string>& missing;
    const CopyFlags& flags;
};

// A side as rsync names it: HOST:PATH/ or DIR/.
std::string rsync_side(const Side& s, const std::filesystem::path& local) {
    // The closing slash makes rsync take the directory's contents, not the directory itself, as
    // the base the listed names are relative to: destination me@host with path /data gives
    // me@host:/data/.
    if (s.kind == SideKind::Remote) return s.destination + ":" + s.remote_path + "/";
    return local.string() + "/";
}

// The size column is text. An empty one, or one with anything but digits, counts as 0, so such an
// entry adds nothing to the total shown; the size has no part in choosing what is copied.
std::uint64_t size_of(const OnlyEntry& e) {
    const std::string& t = e.text[OnlyEntry::Size];
    return t.empty() || t.find_first_not_of("0123456789") != std::string::npos ? 0 : std::stoull(t);
}

// Goes by the letter d in the listing's attributes, as a remote entry cannot be examined from
// here.
bool is_dir(const OnlyEntry& e) {
    return e.text[OnlyEntry::Attributes].find('d') != std::string::npos;
}

// Returns the command's exit status: 0 when everything asked for was handed over and copied, 1
// when something was left out, declined or only shown, 2 on failure, 130 when stopped.
int copy_through_rsync(host::Env& env, const RemoteCopy& c) {
    const std::string where = "dircomp copy: ";
    const Side& far = c.one.kind == SideKind::Remote ? c.one : c.two;
    // Split into words because the command may carry options of its own; they become separate
    // arguments below, with no local shell in between.
    auto ssh = split_command(env.ssh);
    if (!ssh || ssh->empty()) {
        std::cerr << where << "the --ssh command is empty\n";
        return 2;
    }
    // The names to hand over; a changed entry only under its own name, and
    // never a directory (its entries are listed each).
    std::vector<std::string> names;
    std::uint64_t bytes = 0;
    std::vector<std::string> skipped;
    // missing is lists.one without the changed entries, in the same order, so one index k is
    // enough. With a, b, c in the list and b changed, missing is a, c: a matches and moves k on, b
    // differs from c and is passed over, then c matches.
    for (std::size_t i = 0, k = 0; i < c.lists.one.size(); ++i) {
        const OnlyEntry& e = c.lists.one[i];
        if (k < c.missing.size() && c.missing[k] == e.text[OnlyEntry::Name]) {
            ++k;
            names.push_back(e.text[OnlyEntry::Name]);
            if (!is_dir(e)) bytes += size_of(e);
            std::cout << "copy    " << (is_dir(e) ? std::string("dir") : size_text(size_of(e)))
                      << "\t" << escape_text(e.text[OnlyEntry::Name]) << "\n";
        }
    }
    if (c.flags.plan.changed)
        for (const auto& p : c.lists.changes.changed) {
            const OnlyEntry &e = c.lists.one[p.one], &t = c.lists.two[p.two];
            if (is_dir(e)) continue;
            // Names can pair without being equal, as README and readme do under nocase. rsync
            // writes under the name it is given, so it would add a second file there instead of
            // replacing the partner.
            if (t.text[OnlyEntry::Name] != e.text[OnlyEntry::Name]) {
                std::cout << "skip    \t" << escape_text(e.text[OnlyEntry::Name])
                          << ": named otherwise on the other side, not replaced there\n";
                skipped.push_back(e.text[OnlyEntry::Name]);
                continue;
            }
            names.push_back(e.text[OnlyEntry::Name]);
            bytes += size_of(e);
            std::cout << "replace " << size_text(size_of(e)) << "\t"
                      << escape_text(e.text[OnlyEntry::Name]) << "\n";
        }
    const std::string total = std::to_string(names.size()) + " entries (" + size_text(bytes) + ")";
    std::cout << "to copy: " << total << "\n" << std::flush;
    // Status 1 after a dry run says there is something to copy. With nothing to copy it is 0, or 1
    // if entries were skipped.
    if (c.flags.dry_run || names.empty()) return names.empty() ? (skipped.empty() ? 0 : 1) : 1;

    // rsync on both ends, or nothing is begun.
    auto here = host::os::run_process({"rsync", "--version"},
                                      [](std::string_view) { return host::Status{}; });
    if (!here || here->status != 0) {
        std::cerr << where << "copying to or from another machine needs rsync, "
                  << "which is not installed here\n";
        return 2;
    }
    // The port is an option of ssh and has to come before the "--"; the destination and the
    // command to run there follow it.
    std::vector<std::string> check = *ssh;
    // A host or user that begins with '-' is never read as another machine.
    if (!far.port.empty()) check.insert(check.end(), {"-p", far.port});
    check.insert(check.end(), {"--", far.destination});
    check.push_back("command -v rsync");
    auto there = host::os::run_process(check, [](std::string_view) { return host::Status{}; });
    if (!there || there->status != 0) {
        // Status 1 is taken as an answer from the other machine that it has no rsync. Anything
        // else, such as ssh's own 255 for a failed connection or a process that did not start, is
        // reported as not reached.
        if (there && there->status == 1)
            std::cerr << where << "copying to or from another machine needs rsync, which is not "
                      << "installed on " << far.destination << "\n";
        else
            std::cerr << where << "cannot reach " << far.destination << ": "
                      << (there ? there->err : there.error().text()) << "\n";
        return 2;
    }
    // Asked only after both checks, so that nobody agrees to a copy that cannot begin.
    if (!ask(c.flags, total, c.two.text)) return refused_status();

    // rsync's remote shell: the --ssh command, with the port of an ssh://
    // side; its words quoted again for rsync, which splits them as a shell.
    std::string shell;
    for (const auto& w : *ssh) shell += (shell.empty() ? "" : " ") + shell_quote(w);
    if (!far.port.empty()) shell += " -p " + shell_quote(far.port);
    // -r is given beside -a because rsync leaves recursion out of -a when --files-from is used. -s
    // keeps the remote shell from splitting or expanding the paths, and --from0 matches the NUL
    // after each name in the input.
    std::vector<std::string> argv = {"rsync",          "-a",      "-r", "-s",
                                     "--files-from=-", "--from0", "-e", shell};
    // Without --changed nothing on the other side is replaced; with it, an
    // entry newer there is kept unless --replace-newer.
    if (!c.flags.plan.changed)
        argv.push_back("--ignore-existing");
    else if (!c.flags.plan.replace_newer)
        argv.push_back("--update");
    if (c.flags.verbose) argv.push_back("--out-format=dircomp: copied %n");
    // Ends the options, so a local path that begins with '-' is still read as a path.
    argv.push_back("--");
    argv.push_back(rsync_side(c.one, c.local_one));
    argv.push_back(rsync_side(c.two, c.local_two));
    // A file name may hold a newline but not a NUL, so NUL is the one byte that can end each name
    // without doubt.
    std::string input;
    for (const auto& n : names) {
        input += n;
        input += '\0';
    }
    install_stop_handlers();
    host::os::ProcessLimits limits;
    limits.stop = &g_stop;
    auto run = host::os::run_process(
        argv,
        [](std::string_view text) {
            // rsync's own output, including the names --out-format prints, goes to standard error
            // and stays out of the plan.
            std::cerr << text;
            return host::Status{};
        },
        input, limits);
    if (!run) {
        std::cerr << where << run.error().text() << "\n";
        return 2;
    }
    // Looked at before the exit status, as an rsync that was ended early would otherwise be
    // reported as a failure. The flag also covers a signal that came just as rsync finished.
    if (run->stopped || g_stop.load()) {
        std::cerr << where << "stopped\n";
        return 130;
    }
    if (run->status != 0) {
        std::cerr << run->err;
        std::cerr << where << "rsync ended with status " << run->status
                  << "; not everything was copied\n";
        return run->status == 24 ? 1 : 2;  // 24: files that vanished meanwhile
    }
    std::cerr << "dircomp: copied " << names.size() << " entries (" << size_text(bytes)
              << ") through rsync\n";
    return skipped.empty() ? 0 : 1;
}

// Called by compare_then after a completed comparison, with the lock still held, so the tables are
// those of this run. The lock must not be given up before read_only_lists has returned: another
// run could then replace them.
int copy_after_compare(host::Env& env, const PageFields& page, host::WorkDirLock& lock,
                       const CopyFlags& flags) {
    const std::string where = "dircomp copy: ";
    const Side side1 = classify_side(page.Directory_one, env.paths);
    const Side side2 = classify_side(page.Directory_two, env.paths);
    for (const Side* d : {&side1, &side2})
        if (d->kind == SideKind::Rclone) {
            std::cerr << where << d->text
                      << ": copying to or from an rclone side is rclone's own work; the names "
                         "to copy are those of 'dircomp compare --format names0', for rclone "
                         "copy --files-from-raw\n";
            return 2;
        } else if (d->kind != SideKind::Directory && d->kind != SideKind::Remote) {
            std::cerr << where << d->text << ": copying needs two directories (or HOST:PATH)\n";
            return 2;
        }
    const bool remote = side1.kind == SideKind::Remote || side2.kind == SideKind::Remote;
    if (side1.kind == SideKind::Remote && side2.kind == SideKind::Remote) {
        std::cerr << where << "one of the two directories must be on this machine\n";
        return 2;
    }
    // The empty path stands in for a remote side, so that a missing value below means just one
    // thing: a local directory that no longer resolves.
    const auto one = side1.kind == SideKind::Remote ? std::optional<std::filesystem::path>("")
                                                    : env.paths.resolve(page.Directory_one);
    const auto two = side2.kind == SideKind::Remote ? std::optional<std::filesystem::path>("")
                                                    : env.paths.resolve(page.Directory_two);
    if (!one || !two) {
        std::cerr << where << "the compared directories cannot be found again\n";
        return 2;
    }
    // The entries of DIR1 with no partner in DIR2, read before the lock goes:
    // those the changed list pairs (as `compare --changes` prints it) are
    // changed, the others missing.
    CompareFields fields = page.compare;
    // The same addition compare_then makes for its printed lists, so that both read the lists with
    // the same fields.
    if (!fields.xcontent.empty() && fields.xsize.empty()) fields.xsize = "Size";
    std::optional<host::NameMatch> name_key;
    if (effect_of(env.matching, page.compare).name_key) name_key = env.matching.names;
    auto lists = read_only_lists(env, fields, name_key);
    if (!lists) {
        std::cerr << where << lists.error().text() << "\n";
        return 2;
    }
    // One mark for each entry of lists->one, at the same index. An entry in a changed pair is
    // marked and so kept out of names; its pair of names goes to the plan, which needs the
    // partner's name when the two are spelled differently.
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
    // When the comparison in effect reads contents, the local copy is asked to verify what it
    // writes as well.
    const bool verify = !effective_fields(env, page.compare).xcontent.empty();
    // Assigning an empty lock releases the held one. All that is needed is in memory by now, so
    // other comparisons need not wait for the user's answer or for the copy.
    lock = host::WorkDirLock();
    if (remote) {
        RemoteCopy rc{side1, side2, *one, *two, *lists, names, flags};
        return copy_through_rsync(env, rc);
    }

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
    // The same statuses as on the rsync way: 1 for a dry run with entries or for skipped ones, 0
    // when there is nothing to do.
    if (flags.dry_run || plan.entries.empty())
        return plan.entries.empty() ? (plan.skipped.empty() ? 0 : 1) : 1;

    if (!ask(flags, total, page.Directory_two)) return refused_status();

    // For the tests of entries that change between the plan and the copy:
    // the copy waits until a writer has opened and closed this FIFO.
    if (const char* hold = std::getenv("DIRCOMP_TEST_HOLD_BEFORE_COPY")) {
        if (auto fd = host::os::open_for_reading(hold, true)) {
            char c;
            // The bytes read are dropped; the loop ends at the end of the input, when the writer
            // closes, or at a read error.
            for (auto n = host::os::read_some(*fd, &c, 1); n && *n > 0;
                 n = host::os::read_some(*fd, &c, 1)) {
            }
        }
    }
    install_stop_handlers();
    actions::CopyOptions options;
    options.verify = verify;
    options.stop = &g_stop;
    // On a terminal, a line of how far the copy is, redrawn four times a
    // second at most; the time left from the bytes written so far.
    ProgressLine progress(host::os::is_terminal(2));
    const auto started = std::chrono::steady_clock::now();
    // Set one second back so that the first report passes the 250 ms test and is drawn at once.
    auto last_drawn = started - std::chrono::seconds(1);
    options.on_progress = [&](const actions::CopyProgress& p) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_drawn < std::chrono::milliseconds(250)) return;
        last_drawn = now;
        host::ContentProgress bytes;
        bytes.bytes_done = p.bytes_done;
        bytes.bytes_total = p.bytes;
        const double spent = std::chrono::duration<double>(now - started).count();
        // Assumes the rest goes at the average speed so far: 25 of 100 bytes in 5 seconds leaves 5
        // * 75 / 25 = 15 seconds. The first second is too short to judge by, zero bytes would
        // divide by zero, and more bytes done than planned, as when a file grew, would wrap the
        // unsigned subtraction.
        if (p.bytes_done > 0 && spent >= 1 && p.bytes_done <= p.bytes)
            bytes.seconds_left = spent * static_cast<double>(p.bytes - p.bytes_done) /
                                 static_cast<double>(p.bytes_done);
        progress.show_text("copying: " + std::to_string(p.entries_done) + " of " +
                           std::to_string(p.entries) + " entries, " + host::progress_text(bytes));
    };
    if (flags.verbose)
        options.on_done = [&](const actions::PlannedEntry& e) {
            // Clears the progress line first, or the name would be written into it.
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
    // A stop outranks failures and skipped entries in the exit status, though those have been
    // listed above.
    if (r.stopped) {
        std::cerr << where << "stopped; " << r.copied << " of " << plan.entries.size()
                  << " entries copied\n";
        return 130;
    }
    std::cerr << "dircomp: copied " << r.copied << " of " << plan.entries.size() << " entries ("
              << size_text(r.bytes) << ")\n";
    if (!r.failed.empty() || r.disk_full) return 2;
    // Entries skipped by the plan count as much as those skipped during the copy: either way the
    // second directory still lacks something.
    return r.skipped.empty() && plan.skipped.empty() ? 0 : 1;
}

}  // namespace

// Takes out copy's own options and leaves the rest to compare_then, which also refuses unknown
// ones and checks that there are two directories. From "-n -r -- a b" it sets dry_run and passes
// on "-r -- a b".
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
            // Refused here because compare_then would accept it, yet prints no lists when another
            // step follows.
            if (a == "--format" || a.rfind("--format=", 0) == 0) {
                std::cerr << "dircomp copy: --format is for compare; copy prints its plan\n"
                          << k_copy_usage;
                return 2;
            }
            // The "--" is passed on too, so that compare_then also takes the words after it as
            // directories, even one named -n.
            if (a == "--") after_dashes = true;
            compare_args.push_back(a);
        }
    }
    // Captures flags by reference, which holds because compare_then calls it before returning.
    const AfterCompare then = [&](host::Env& env, const PageFields& page, host::WorkDirLock& lock) {
        return copy_after_compare(env, page, lock, flags);
    };
    // compare_then returns the copy's status, but makes it 2 if a directory could not be read,
    // since the copy then worked from incomplete lists.
    return compare_then(ctx, compare_args, "copy", &then);
}

}  // namespace dircomp
