// The 'compare' command: the comparison run of the main form's button, without
// a window, printing the three lists.
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "cli.h"
#include "commands.h"
#include "compare/compare_run.h"
#include "compare/tolerance.h"
#include "host/listing/filesystem.h"
#include "host/os/cancel.h"
#include "host/os/exclusions.h"
#include "host/os/os.h"
#include "host/os/text.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/fields.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"
#include "host/tables/table_writes.h"
#include "output.h"
#include "sides/content_hash.h"

namespace dircomp {

namespace {

const char* k_usage =
    "Usage: dircomp compare [--fields LIST] [--omit-subdirs] [-r] [-x]\n"
    "                       [--exclude GLOB]... [--exclude-from FILE] [--no-cache]\n"
    "                       [--time-window SECONDS] [--ignore-hour-shift]\n"
    "                       [--names exact|nfc|nocase] [--dir-times]\n"
    "                       [--format text|csv|json|jsonl|names0] [-q|--brief]\n"
    "                       [--lists LIST,...] [--changes] [--one-way]\n"
    "                       [--moves fields|content]\n"
    "                       [--verbose] [--keep DIR] SIDE1 SIDE2\n"
    "  LIST: comma-separated name,size,attributes,date,time,content\n"
    "        (default name,size,date,time), or none\n"
    "  SIDE: a directory, a snapshot file, - for a snapshot on standard input,\n"
    "        [USER@]HOST:PATH, ssh://[USER@]HOST[:PORT]/PATH or rclone:REMOTE:PATH\n"
    "  LISTS: both,one,two,changed,moved,trouble\n"
    "  'dircomp compare --help' tells more.\n";

// Ctrl-C stops the run before its next step; a second one ends the program at
// once (the default action is back by then).
host::CancelToken g_interrupted;
// A second Ctrl-C ends the program at once, its temporary files removed.
extern "C" void on_interrupt(int) {
    g_interrupted.cancel();
    host::os::remove_temps_on_signals();
}

const char* const k_list_words = "both, one, two, changed, moved or trouble";

// The command whose options are being read: compare, or copy, which
// compares first.
const char* g_command = "compare";

int refuse(const std::string& why) {
    std::cerr << "dircomp " << g_command << ": " << why << "\n";
    if (std::string_view(g_command) == "compare") std::cerr << k_usage;
    return 2;
}

bool parse_fields(const std::string& list, CompareFields& f) {
    f = {};
    if (list == "none") return true;
    // The words are the names of the fields that can be chosen, in any letter
    // case; a ticked field holds its name.
    std::stringstream in(list);
    std::string w;
    bool any = false;
    while (std::getline(in, w, ',')) {
        const host::FieldInfo* field = host::find_field(w);
        std::string* ticked = field && field->choice ? f.ticked(field->id) : nullptr;
        if (!ticked) return false;
        *ticked = field->name;
        any = true;
    }
    return any && list.back() != ',';
}

// The command line's stand-in for the main page's record.
class CommandRecord : public PageRecord {
  public:
    CommandRecord(host::Env& env, const PageFields& f) : env_(env), f_(f) {}
    // Nothing in the run reads the pair back: it is posted beside the
    // listings, and the run's end waits for it. Why it could not be posted is
    // said once the run is over, on this thread.
    void dataendedit() override {
        host::writes::alongside(
            [paths = env_.paths, one = f_.Directory_one, two = f_.Directory_two, failed = failed_] {
                if (auto s = host::write_directory_pair(paths, one, two); !s)
                    *failed = s.error().text();
            });
    }
    // False, the reason said, when the pair could not be posted.
    bool report() const {
        if (failed_->empty()) return true;
        std::cerr << "dircomp: " << *failed_ << "\n";
        return false;
    }

  private:
    host::Env& env_;
    const PageFields& f_;
    std::shared_ptr<std::string> failed_ = std::make_shared<std::string>();
};

// The working directory of a run that found the default one busy: made for
// this run alone, removed when it ends, or put where --keep named.
class PrivateWorkDir {
  public:
    PrivateWorkDir() = default;
    PrivateWorkDir(const PrivateWorkDir&) = delete;
    PrivateWorkDir& operator=(const PrivateWorkDir&) = delete;
    ~PrivateWorkDir() {
        if (dir_.empty()) return;
        std::error_code ec;
        if (keep_) {
            std::filesystem::rename(dir_, *keep_, ec);
            if (!ec) return;
            std::cerr << "dircomp: cannot keep the working directory as " << keep_->string() << ": "
                      << ec.message() << "; it stays at " << dir_.string() << "\n";
            return;
        }
        std::filesystem::remove_all(dir_, ec);
    }

    // Made beside the place to keep it (so that it can be renamed there), else
    // in the temporary directory.
    host::Status make(const std::optional<std::filesystem::path>& keep) {
        keep_ = keep;
        std::error_code ec;
        const auto parent = keep ? keep->parent_path() : std::filesystem::temp_directory_path(ec);
        if (ec) return host::Error{"Cannot make a working directory of its own", ec.message()};
        auto d =
            host::os::make_private_dir(parent, keep ? "." + keep->filename().string() + ".work-"
                                                    : std::string("dircomp-work-"));
        if (!d) return d.error();
        dir_ = *d;
        return {};
    }
    const std::filesystem::path& dir() const { return dir_; }

  private:
    std::filesystem::path dir_;
    std::optional<std::filesystem::path> keep_;
};

}  // namespace

int cmd_compare(AppContext& ctx, const Args& args) {
    return compare_then(ctx, args, "compare", nullptr);
}

int compare_then(AppContext& ctx, const Args& args, const char* command, const AfterCompare* then) {
    g_command = command;
    PageFields page;
    page.compare = {"Name", "Size", "", "Date", "Time"};
    page.sub_dir_option = "No";
    OutputFormat format = OutputFormat::Text;
    bool verbose = false;
    bool use_cache = true;
    bool brief = false, changes = false, one_way = false, moves_by_content = false;
    std::optional<ListChoice> lists;
    host::ListingOptions listing;
    host::Exclusions excluding;  // checks each glob as it comes
    Tolerance tolerance;
    std::vector<std::string> dirs;
    bool excludes_from_input = false;  // --exclude-from -
    std::optional<std::filesystem::path> keep;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const std::string& opt, std::string& out) {
            return option_value(args, i, opt, out);
        };
        std::string v;
        if (a == "--exclude-from=-" ||
            (a == "--exclude-from" && i + 1 < args.size() && args[i + 1] == "-"))
            excludes_from_input = true;
        if (value("--fields", v)) {
            if (!parse_fields(v, page.compare)) return refuse("unknown field list: " + v);
        } else if (a == "--omit-subdirs") {
            page.sub_dir_option = "Yes";
        } else if (a == "--no-cache") {
            use_cache = false;
        } else if (auto t = take_listing_option(args, i, listing, excluding)) {
            if (!*t) return refuse(t->error().text());
        } else if (value("--time-window", v)) {
            std::string why;
            auto w = parse_time_window(v, why);
            if (!w) return refuse(why);
            tolerance.time_window = *w;
        } else if (a == "--time-window") {
            return refuse("--time-window needs a number of seconds");
        } else if (a == "--ignore-hour-shift") {
            tolerance.ignore_hour_shift = true;
        } else if (a == "--dir-times") {
            tolerance.dir_times = true;
        } else if (value("--names", v)) {
            auto m = parse_name_match(v);
            if (!m) return refuse("unknown name matching \"" + v + "\"; give exact, nfc or nocase");
            tolerance.names = *m;
        } else if (a == "--names") {
            return refuse("--names needs exact, nfc or nocase");
        } else if (value("--format", v)) {
            auto f = output_format_named(v);
            if (!f) return refuse("unknown format: " + v);
            format = *f;
        } else if (a == "--verbose" || a == "-v") {
            verbose = true;
        } else if (value("--keep", v)) {
            if (v.empty()) return refuse("--keep needs a directory");
            keep = std::filesystem::absolute(command_line_directory(v));
        } else if (a == "--keep") {
            return refuse("--keep needs a directory");
        } else if (a == "--brief" || a == "-q") {
            brief = true;
        } else if (a == "--changes") {
            changes = true;
        } else if (a == "--one-way") {
            one_way = true;
        } else if (value("--moves", v)) {
            if (v != "fields" && v != "content")
                return refuse("unknown move matching \"" + v + "\"; give fields or content");
            moves_by_content = v == "content";
        } else if (a == "--moves") {
            return refuse("--moves needs fields or content");
        } else if (value("--lists", v)) {
            lists = parse_list_choice(v);
            if (!lists) return refuse("unknown list in \"" + v + "\"; give " + k_list_words);
        } else if (a == "--lists") {
            return refuse(std::string("--lists needs ") + k_list_words);
        } else if (a == "--") {
            dirs.insert(dirs.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            return refuse("unknown option " + a);
        } else {
            dirs.push_back(a);
        }
    }
    if (dirs.size() != 2) return refuse("needs two directories");
    if (keep && ctx.work_given)
        return refuse(
            "--keep names where to keep a working directory of the run's own; with "
            "--work there is none");
    if (std::error_code ec; keep && std::filesystem::symlink_status(*keep, ec).type() !=
                                        std::filesystem::file_type::not_found)
        return refuse("--keep " + keep->string() + ": it exists already");
    if (brief && format != OutputFormat::Text)
        return refuse("--brief is a format of its own; leave out --format");
    PrintOptions print;
    print.format = brief ? OutputFormat::Brief : format;
    print.lists = lists ? *lists : default_lists(print.format, changes);
    if (changes) print.lists.changed = print.lists.moved = true;
    print.fields = page.compare;
    if (!print.fields.xcontent.empty() && print.fields.xsize.empty()) print.fields.xsize = "Size";
    if (effect_of(tolerance, page.compare).name_key) print.names = tolerance.names;
    if (dirs[0] == "-" && dirs[1] == "-")
        return refuse("only one side can be read from standard input");
    if (excludes_from_input && (dirs[0] == "-" || dirs[1] == "-"))
        return refuse("standard input cannot hold both the exclusion globs and a side");
    const std::vector<std::string> typed = dirs;
    host::Env& env = ctx.env;
    // A directory or snapshot typed on the command line is relative to the
    // current directory, not to the working directory as a bare host name
    // would be. A remote side and standard input stay as typed.
    for (auto& d : dirs) {
        const SideKind kind = classify_side(d, env.paths).kind;
        std::error_code ec;
        if (kind == SideKind::StandardInput ||
            ((kind == SideKind::Remote || kind == SideKind::Rclone) &&
             !std::filesystem::exists(command_line_directory(d), ec)))
            continue;
        d = command_line_directory(d);
    }
    page.Directory_one = dirs[0];
    page.Directory_two = dirs[1];
    page.remote.ssh = env.ssh;
    page.remote.remote_dircomp = env.remote_dircomp;
    page.remote.rclone = env.rclone;
    page.standard_input = true;
    if (auto words = split_command(env.ssh); !words) return refuse(words.error().text());

    // Moves confirmed by content read both files here: two directories of
    // this machine.
    if (moves_by_content) {
        std::array<std::filesystem::path, 2> roots;
        for (std::size_t k = 0; k < 2; ++k) {
            const std::string& d = k == 0 ? page.Directory_one : page.Directory_two;
            const auto local = classify_side(d, env.paths).kind == SideKind::Directory
                                   ? env.paths.resolve(d)
                                   : std::nullopt;
            if (!local)
                return refuse("--moves=content reads the files of both sides: " + typed[k] +
                              " is not a directory of this machine");
            roots[k] = *local;
        }
        print.move_roots = roots;
        print.use_cache = use_cache;
    }
    env.content.use_cache = use_cache;
    env.listing = listing;
    env.matching = tolerance;
    if (compares_whole_trees(env, page)) print.dir_times = tolerance.dir_times;
    if (verbose)
        for (const auto& note : without_effect(tolerance, page.compare))
            std::cerr << "dircomp: " << note << "\n";
    if (verbose && tolerance.dir_times && !print.dir_times)
        std::cerr << "dircomp: --dir-times has no effect: a one-level listing always compares "
                     "directories' size and times\n";
    host::Filesystem fs(env.paths);
    for (const auto& d : dirs) {
        // An empty name would stand for the root.
        const Side side = classify_side(d, env.paths);
        if (side.kind == SideKind::Directory && (d.empty() || !fs.findfirst(d + "\\*.*"))) {
            std::cerr << "dircomp: " << d
                      << ": The requested directory couldnot be found...Please correct...\n";
            return 2;
        }
        // The listings leave the working directory out.
        const auto local = side.kind == SideKind::Directory ? env.paths.resolve(d) : std::nullopt;
        if (verbose && local && env.paths.work_dir_in_listing(*local, listing.whole_trees))
            std::cerr << "dircomp: the working directory " << env.paths.work_dir().string()
                      << " lies in " << d << "; it is left out of that listing\n";
    }

    ProgressLine progress(host::os::is_terminal(2));
    env.listing_progress = [&](std::size_t n) { progress.show(n); };
    env.content_progress = [&](const host::ContentProgress& p) {
        if (p.bytes_total == 0)
            progress.erase();
        else
            progress.show_text(host::progress_text(p));
    };
    host::RecordingScreen screen;
    screen.on_message = [&](std::string_view text) {
        progress.erase();
        if ((verbose && !text.empty()) || is_waiting_message(text))
            std::cerr << "dircomp: " << text << "\n";
    };
    screen.on_errorshow = [&](std::string_view report) {
        progress.erase();
        std::cerr << "dircomp: " << report << "\n";
    };
    CommandRecord record(env, page);
    // From here on a first Ctrl-C only sets the token: the run stops before its
    // next step; one that reaches it after the last step completes, prints and
    // ends as usual. The handler stays until the program ends (this command is
    // its last work), so a Ctrl-C while it ends is no kill either.
    g_interrupted.reset();
    host::os::handle_signal_once(SIGINT, on_interrupt);
    env.stop = g_interrupted.flag();
    // A signal that ends the program at once from here on (SIGTERM, a second
    // Ctrl-C, a closed terminal) says so too. Never freed: a signal may come
    // while the program ends.
    static const auto* stopped_line =
        new std::string(std::string("dircomp: ") + k_stopped_message + "\n");
    host::os::say_on_signals(stopped_line->c_str());
    // Held until the lists are in the spool, so another run cannot replace
    // the tables between this run's end and its output; a reader of the
    // output (a pager, a slow pipe) then holds up no other run.
    // Without --work a busy default working directory is not waited for: the
    // run works in one of its own, so that runs side by side do not queue.
    PrivateWorkDir own;
    host::Result<host::WorkDirLock> lock = host::WorkDirLock();
    if (!ctx.work_given) lock = host::WorkDirLock::try_take(env.paths);
    if (lock && !lock->held() && !ctx.work_given) {
        const auto busy = env.paths.work_dir();
        if (auto s = own.make(keep); !s) {
            std::cerr << "dircomp: " << s.error().text() << "\n";
            return 2;
        }
        env.paths = env.paths.with_work_dir(own.dir());
        if (auto s = host::setup_work_dir(env.paths, {}); !s) {
            std::cerr << "dircomp: " << s.error().text() << "\n";
            return 2;
        }
        if (verbose)
            std::cerr << "dircomp: the working directory " << busy.string()
                      << " is in use by another comparison; this one works in "
                      << own.dir().string() << " instead, "
                      << (keep ? "kept as " + keep->string() : std::string("removed"))
                      << " when it ends\n";
    }
    if (lock && !lock->held()) lock = lock_work_dir(env, screen);
    if (!lock) {
        if (env.stop && env.stop->load()) {  // Ctrl-C during the wait
            std::cerr << "dircomp: " << k_stopped_message << "\n";
            return 130;
        }
        std::cerr << "dircomp: " << lock.error().text() << "\n";
        return 2;
    }
    // The lists go to the spool as soon as the last query is done, while the
    // tables are still being flushed and put in place; they reach standard
    // output only once the run is complete.
    std::unique_ptr<OutputSpool> spool;
    std::optional<host::Result<PrintedCounts>> printed;
    std::size_t printed_trouble = 0;
    if (!then)
        env.answers_ready = [&] {
            spool = std::make_unique<OutputSpool>(env.paths.work_dir());
            const auto trouble = env.trouble.items();
            printed_trouble = trouble.size();
            printed.emplace(print_lists(env, print, spool->stream(), page.Directory_one,
                                        page.Directory_two, trouble));
        };
    auto outcome = compare_run_locked(env, screen, record, page);
    // DIRCOMP.DB still naming the last pair beside this run's tables is no
    // complete run: it fails as a table that could not be written does.
    const bool posted = record.report();
    env.answers_ready = nullptr;
    env.stop = nullptr;
    progress.erase();
    env.listing_progress = nullptr;
    env.content_progress = nullptr;
    if (outcome == RunOutcome::Stopped) {
        std::cerr << "dircomp: " << k_stopped_message << "\n";
        return 130;  // as a shell reports a program ended by Ctrl-C
    }
    if (outcome != RunOutcome::Completed || !posted) return 2;

    // Each directory that could not be read (or whose entries could not be
    // examined), named as the user typed the compared directory; the lists
    // follow all the same.
    const auto trouble = env.trouble.items();
    for (const auto& t : trouble) {
        std::string where =
            t.side == 1 || t.side == 2 ? typed[static_cast<std::size_t>(t.side - 1)] : "";
        while (where.size() > 1 && where.back() == '/') where.pop_back();
        const std::string what = where.empty()    ? t.name
                                 : t.name.empty() ? where
                                                  : where + "/" + t.name;
        // A reason can come from a snapshot, made elsewhere.
        if (t.folded)
            std::cerr << "dircomp: '" << escape_text(what) << "': " << terminal_safe(t.reason)
                      << "\n";
        else
            std::cerr << "dircomp: cannot read '" << escape_text(what)
                      << "': " << terminal_safe(t.reason) << "\n";
    }
    if (then) {
        const int status = (*then)(env, page, *lock);
        const auto folded = [](const host::Trouble& t) { return t.folded; };
        return std::all_of(trouble.begin(), trouble.end(), folded) ? status : 2;
    }
    if (!printed || printed_trouble != trouble.size()) {
        spool = std::make_unique<OutputSpool>(env.paths.work_dir());
        printed.emplace(print_lists(env, print, spool->stream(), page.Directory_one,
                                    page.Directory_two, trouble));
    }
    const host::Result<PrintedCounts>& result = *printed;
    if (!result) {
        std::cerr << "dircomp: " << result.error().text() << "\n";
        return 2;
    }
    lock = host::WorkDirLock();
    if (auto s = spool->copy_to_stdout(); !s) {
        std::cerr << "dircomp: " << s.error().text() << "\n";
        return 2;
    }
    // Never a plain "same" with parts unread; names that fold together are a
    // difference.
    const auto folded = [](const host::Trouble& t) { return t.folded; };
    if (!std::all_of(trouble.begin(), trouble.end(), folded)) return 2;
    // One way, only what directory one holds and two lacks (or holds
    // otherwise) counts: it is all in the list of one.
    const bool same = one_way ? result->one == 0 : result->same();
    return same && trouble.empty() ? 0 : 1;
}

}  // namespace dircomp
