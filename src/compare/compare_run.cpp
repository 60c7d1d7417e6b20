// The comparison run.
#include "compare_run.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "content_step.h"
#include "host/listing/filesystem.h"
#include "host/listing/subtrees.h"
#include "host/qbe/qbe.h"
#include "host/tables/catalog.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/field_text.h"
#include "host/tables/index.h"
#include "host/tables/table_writes.h"
#include "sides/rclone_side.h"
#include "sides/snapshot.h"
#include "tolerance.h"

namespace dircomp {

namespace {

// The failure path: beep, the error report, the arrow pointer.
void fail(host::Env& env, host::Screen& screen) {
    screen.beep();
    screen.errorshow(env.errors);
    screen.setmouseshape(host::MouseShape::Arrow);
}

// Writes the text to its query file, then executes it; on failure takes the
// failure path and returns false.
// A table of the run that could not be written in the background (a listing's
// on a full disk) is the run's failure, also where a query then finds it missing.
bool run_query(host::Env& env, host::Screen& screen, const std::string& q, const char* file) {
    if (host::Status w = host::writes::failure(); !w) {
        env.errors.set(w.error());
        fail(env, screen);
        return false;
    }
    host::writeqbe(env, q, file);
    if (host::executeqbestring(env, q)) return true;
    if (host::Status w = host::writes::failure(); !w) env.errors.set(w.error());
    fail(env, screen);
    return false;
}

// Lists a directory into its table and keys it on Name; on failure records
// the error, takes the failure path and returns false. A listing that failed
// leaves the table as it was, and the run must not go on to compare it.
bool list_into(host::Env& env, host::Screen& screen, host::Filesystem& fs,
               const std::string& pattern, const std::string& table, int side) {
    host::Status s = fs.enumfilelist(pattern, table, side);
    if (s) s = host::index_primary(env.paths, table, "name", std::nullopt, *env.tables);
    if (s) return true;
    env.errors.set(s.error());
    fail(env, screen);
    return false;
}

RunOutcome list_and_compare(host::Env& env, host::Screen& screen, PageRecord& page,
                            const PageFields& fields);

// "1 ns", "1 ms", "2 s": a precision as rclone gives it, in nanoseconds.
std::string precision_text(std::int64_t ns) {
    if (ns % 1000000000 == 0) return std::to_string(ns / 1000000000) + " s";
    if (ns % 1000000 == 0) return std::to_string(ns / 1000000) + " ms";
    if (ns % 1000 == 0) return std::to_string(ns / 1000) + " us";
    return std::to_string(ns) + " ns";
}

// The hash types a side can give its entries' contents by, best first.
std::vector<std::string> hashes_of(const Side& side, const RcloneFeatures* rclone) {
    switch (side.kind) {
        case SideKind::Directory: {
            std::vector<std::string> all{host::k_snapshot_content};
            for (const auto& h : rclone_hashes_here()) all.push_back(h);
            return all;
        }
        case SideKind::Remote:
            return {host::k_snapshot_content, "sha256"};
        case SideKind::Rclone: {
            std::vector<std::string> here;
            for (const auto& h : rclone_hashes_here())
                if (rclone && std::find(rclone->hashes.begin(), rclone->hashes.end(), h) !=
                                  rclone->hashes.end())
                    here.push_back(h);
            return here;
        }
        case SideKind::SnapshotFile:
        case SideKind::StandardInput:
            break;
    }
    return {host::k_snapshot_content};
}

std::string joined(const std::vector<std::string>& words) {
    std::string o;
    for (const auto& w : words) o += (o.empty() ? "" : ", ") + w;
    return o.empty() ? "none" : o;
}

// Asks each side kept by rclone how fine its times are and which hashes it
// keeps, before anything is listed: Date and Time then agree within the
// coarser precision (not at all with a remote that keeps no times), and
// contents are compared by a hash type both sides have. Fails with the
// reason, the comparison's tables untouched.
host::Status probe_rclone_sides(host::Screen& screen, const Side* const sides[2],
                                const RemoteOptions& remote, bool content, Tolerance& t,
                                std::string& hash) {
    std::optional<RcloneFeatures> features[2];
    std::int64_t coarsest = 0;
    for (int k = 0; k < 2; ++k) {
        if (sides[k]->kind != SideKind::Rclone) continue;
        auto f = rclone_features(*sides[k], remote);
        if (!f) return f.status();
        features[k] = std::move(f.value());
        const std::int64_t p = features[k]->precision_ns;
        coarsest = std::max(coarsest, p);
        if (p >= k_rclone_no_times_ns)
            screen.message(sides[k]->text +
                           ": its remote keeps no modification times; Date and Time are not "
                           "compared with it");
        else if (p > 1000000000)
            screen.message(sides[k]->text + ": times kept to " + precision_text(p) +
                           "; Date and Time agree within that");
        else
            screen.message(sides[k]->text + ": times kept to " + precision_text(p) +
                           "; compared at whole seconds");
    }
    if (coarsest > 1000000000) {
        // In whole seconds, rounded up; a remote without times (a hundred
        // years) as far as the window goes.
        const std::int64_t seconds =
            std::min<std::int64_t>((coarsest + 999999999) / 1000000000, 2000000000);
        t.time_window = std::max(t.time_window, static_cast<int>(seconds));
    }
    if (!content || (!features[0] && !features[1])) return {};
    const auto one = hashes_of(*sides[0], features[0] ? &*features[0] : nullptr);
    const auto two = hashes_of(*sides[1], features[1] ? &*features[1] : nullptr);
    for (const auto& h : one)
        if (std::find(two.begin(), two.end(), h) != two.end()) {
            hash = h;
            screen.message("contents compared by " + h);
            return {};
        }
    const int r = features[0] ? 0 : 1;
    const Side& other = *sides[1 - r];
    if (features[r] && hashes_of(*sides[r], &*features[r]).empty())
        return host::Error{"Cannot compare contents with " + sides[r]->text,
                           "rclone keeps no hash there that dircomp computes too (it keeps " +
                               joined(features[r]->hashes) + "; dircomp computes " +
                               joined(rclone_hashes_here()) + ")"};
    return host::Error{"Cannot compare contents with " + sides[r]->text,
                       "its hashes are " + joined(r == 0 ? one : two) + ", and " + other.text +
                           "'s are " + joined(r == 0 ? two : one)};
}

Side side_of(const host::Env& env, const PageFields& fields, const std::string& text) {
    Side s = classify_side(text, env.paths);
    if (s.kind == SideKind::StandardInput && !fields.standard_input) s.kind = SideKind::Directory;
    return s;
}

// A snapshot file says how it was taken. Without -r, a comparison with a
// whole-tree snapshot compares whole trees; with no exclusions of its
// own, it lists a live side with those the snapshot files were taken
// with (all of them: each snapshot is then filtered by the others').
host::ListingOptions listing_of(const host::Env& env, const Side& side1, const Side& side2) {
    host::ListingOptions listing = env.listing;
    const bool exclusions_given = !listing.exclusions.empty();
    for (const Side* s : {&side1, &side2}) {
        if (s->kind != SideKind::SnapshotFile) continue;
        auto file = env.paths.resolve(s->text);
        if (!file) continue;
        auto h = host::read_snapshot_header(*file, s->text);
        if (!h) continue;  // said when the side is read
        if (h->recursive) listing.whole_trees = true;
        if (!exclusions_given)
            for (const auto& g : h->exclude)
                if (std::find(listing.exclusions.begin(), listing.exclusions.end(), g) ==
                    listing.exclusions.end())
                    listing.exclusions.push_back(g);
    }
    return listing;
}

// What lies beneath a directory that one side could not read is taken from
// the other side's list too, so that it does not pass for entries only that
// side has; the trouble list names the sub-tree instead.
void strike_unread_subtrees(host::Env& env, host::Screen& screen) {
    const std::pair<int, const char*> other[] = {{1, ":work:files2.db"}, {2, ":work:files1.db"}};
    for (const auto& [side, table] : other) {
        auto names = env.trouble.subtrees(side);
        if (names.empty()) continue;
        auto file = env.paths.resolve_file(table);
        if (!file) continue;
        if (host::Status s = host::strike_subtrees(*file, names, *env.tables); !s) {
            env.errors.set(s.error());
            screen.errorshow(env.errors);
        }
    }
}

// Names of one side that fold to one under the comparison's name matching:
// each group is told once, under its first name, as a difference of the sides
// (a copy of that side onto a drive that folds names would keep only one).
void tell_folded_names(host::Env& env, host::Screen& screen, host::NameMatch mode) {
    const std::pair<int, const char*> tables[] = {{1, ":work:files1.db"}, {2, ":work:files2.db"}};
    for (const auto& [side, table] : tables) {
        auto file = env.paths.resolve_file(table);
        if (!file) continue;
        auto groups = host::folded_names(*file, mode, *env.tables);
        if (!groups) {
            env.errors.set(groups.error());
            screen.errorshow(env.errors);
            continue;
        }
        for (const auto& g : groups.value()) {
            std::string others;
            for (std::size_t k = 1; k < g.size(); ++k)
                others += (k == 1              ? "'"
                           : k + 1 == g.size() ? " and '"
                                               : ", '") +
                          host::escape_controls(g[k]) + "'";
            host::Trouble t{side, g.front(),
                            "its name and " + others + " fold to one (names " +
                                host::name_match_word(mode) + ")",
                            false};
            t.folded = true;
            env.trouble.add(std::move(t));
        }
    }
}

// The content step (only when contents are compared): hashes the candidates
// and adds the Content field to both listings, with its progress on the
// status line. A failure takes the failure path; a stop ends the run with
// the tables whole (listed, not yet matched).
RunOutcome compare_contents(host::Env& env, host::Screen& screen, const CompareFields& fields,
                            const std::string& dir1, const std::string& dir2,
                            const std::array<const StoredContent*, 2>& stored,
                            const std::array<RemoteHashing, 2>& remote,
                            host::ContentAlgorithm algorithm) {
    screen.message(k_content_message);
    host::ContentOptions options;
    options.algorithm = algorithm;
    options.use_cache = env.content.use_cache;
    options.stop = env.stop;
    auto last = std::chrono::steady_clock::now();
    options.progress = [&](const host::ContentProgress& p) {
        if (env.content_progress) env.content_progress(p);
        // The status line at most twice a second: each text repaints it.
        const auto now = std::chrono::steady_clock::now();
        if (now - last < std::chrono::milliseconds(500)) return;
        last = now;
        screen.message(std::string(k_content_progress) + host::progress_text(p) + "...");
    };
    auto directory = [&](const std::string& pattern) {
        return env.paths.resolve(host::split_pattern(pattern).directory)
            .value_or(std::filesystem::path());
    };
    auto r =
        add_content_fields(env, fields, directory(dir1), directory(dir2), options, stored, remote);
    if (env.content_progress) env.content_progress({});
    if (!r) {
        screen.setmouseshape(host::MouseShape::Arrow);
        if (r.error().why == host::k_stopped) {
            screen.message(k_stopped_message);
            return RunOutcome::Stopped;
        }
        env.errors.set(r.error());
        screen.beep();
        screen.errorshow(env.errors);
        return RunOutcome::QueryFailed;
    }
    // Said, not failed: the run is as right without the cache, only slower.
    if (!r->hashing.cache_unused.empty())
        screen.message(std::string(k_content_progress) +
                       "the cache is not used: " + r->hashing.cache_unused);
    for (auto& t : r->trouble) env.trouble.add(std::move(t));
    return RunOutcome::Completed;
}

}  // namespace

std::string still_waiting_message(std::uint64_t holder) {
    std::string m = "still waiting for another comparison in this working directory";
    if (holder != 0) m += " (process " + std::to_string(holder) + ")";
    return m + "...";
}

bool is_waiting_message(std::string_view text) {
    return text == k_waiting_message || text.starts_with("still waiting for another comparison");
}

host::Result<host::WorkDirLock> lock_work_dir(host::Env& env, host::Screen& screen) {
    return host::WorkDirLock::take(
        env.paths,
        [&](int seconds, std::uint64_t holder) {
            screen.message(seconds == 0 ? std::string(k_waiting_message)
                                        : still_waiting_message(holder));
        },
        env.stop);
}

RunOutcome compare_run(host::Env& env, host::Screen& screen, PageRecord& page,
                       const PageFields& fields) {
    screen.setmouseshape(host::MouseShape::Wait);
    auto lock = lock_work_dir(env, screen);
    if (!lock && env.stop && env.stop->load()) {
        // Stopped while it waited its turn: no error, nothing was changed.
        screen.setmouseshape(host::MouseShape::Arrow);
        screen.message(k_stopped_message);
        return RunOutcome::Stopped;
    }
    if (!lock) {
        env.errors.set(lock.error());
        fail(env, screen);
        return RunOutcome::LockFailed;
    }
    return list_and_compare(env, screen, page, fields);
}

RunOutcome compare_run_locked(host::Env& env, host::Screen& screen, PageRecord& page,
                              const PageFields& fields) {
    screen.setmouseshape(host::MouseShape::Wait);
    return list_and_compare(env, screen, page, fields);
}

bool compares_whole_trees(const host::Env& env, const PageFields& fields) {
    return listing_of(env, side_of(env, fields, fields.Directory_one),
                      side_of(env, fields, fields.Directory_two))
        .whole_trees;
}

CompareFields effective_fields(const host::Env& env, const CompareFields& page) {
    CompareFields f = page;
    if (env.content.compare) f.xcontent = "Content";
    return f;
}

namespace {

// Everything after the wait pointer is shown: posts the pair, lists and keys
// both directories, and runs the queries.
RunOutcome list_and_compare(host::Env& env, host::Screen& screen, PageRecord& page,
                            const PageFields& fields) {
    // The tables are written in the background and put in place in step
    // order; the run is complete when the last of them is. Its queries bind
    // against them.
    host::RunTables tables(env.tables);
    // The lists are marked as being changed before the first of them is, and
    // the pair they answer is noted once the run is complete: a stopped or
    // failed run leaves DIRCOMP.DB's pair as it was, and the lists say they
    // do not answer it.
    host::writes::before_first_change([&env] { return host::mark_lists_incomplete(env.paths); });
    host::Filesystem fs(env.paths);
    fs.set_progress(env.listing_progress);
    // Before each step: a stopped run ends where every table is whole.
    auto stopped = [&] {
        if (!env.stop || !env.stop->load(std::memory_order_relaxed)) return false;
        screen.setmouseshape(host::MouseShape::Arrow);
        screen.message(k_stopped_message);
        return true;
    };
    env.trouble.clear();
    const Side side1 = side_of(env, fields, fields.Directory_one);
    const Side side2 = side_of(env, fields, fields.Directory_two);
    host::ListingOptions listing = listing_of(env, side1, side2);
    // Globs are checked where they are typed; one that still does not read
    // (a settings file edited by hand) ends the run before anything is listed.
    if (host::Status s = fs.set_options(listing, &env.trouble); !s) {
        env.errors.set(s.error());
        fail(env, screen);
        return RunOutcome::QueryFailed;
    }
    const bool trees = listing.whole_trees;
    const CompareFields compare = effective_fields(env, fields.compare);
    // The fields that loose matching links come with the listings.
    Tolerance t = env.matching;
    std::string rclone_hash;
    {
        const Side* both[2] = {&side1, &side2};
        RemoteOptions probe = fields.remote;
        probe.stop = env.stop;
        probe.idle_seconds = env.remote_idle;
        if (host::Status s =
                probe_rclone_sides(screen, both, probe, !compare.xcontent.empty(), t, rclone_hash);
            !s) {
            if (s.error().why == host::k_stopped) {
                screen.setmouseshape(host::MouseShape::Arrow);
                screen.message(k_stopped_message);
                return RunOutcome::Stopped;
            }
            env.errors.set(s.error());
            fail(env, screen);
            return RunOutcome::SideFailed;
        }
    }
    fs.set_match_fields(match_fields(t, compare, trees));

    const std::string dir1x = ":work:files1.db";
    const std::string dir2x = ":work:files2.db";

    const std::string dir1 = fields.Directory_one + "\\*.*";
    const std::string dir2 = fields.Directory_two + "\\*.*";
    const char* step1 = trees ? "Get dir 1 file names, whole tree..." : "Get dir 1 file names...";
    const char* step2 = trees ? "Get dir 2 file names, whole tree..." : "Get dir 2 file names...";
    // A snapshot must hold what the live side is listed with.
    const SideNeeds needs{listing.whole_trees, listing.exclusions, !compare.xcontent.empty(),
                          match_fields(t, compare, trees)};
    // Another machine lists with the same options.
    RemoteOptions remote = fields.remote;
    remote.stop = env.stop;
    remote.idle_seconds = env.remote_idle;
    remote.rclone_hash = rclone_hash;
    if (listing.whole_trees) remote.snapshot_args.push_back("--recursive");
    if (listing.one_file_system) remote.snapshot_args.push_back("--one-file-system");
    for (const auto& g : listing.exclusions) remote.snapshot_args.push_back("--exclude=" + g);
    if (needs.content) remote.snapshot_args.push_back("--content");
    if (needs.content && !env.content.use_cache) remote.snapshot_args.push_back("--no-cache");

    // Snapshots and other machines first: a listing that cannot be had whole
    // ends the run before any table is replaced. A local directory beside one
    // is listed meanwhile.
    if (side1.kind == SideKind::Directory && side2.kind != SideKind::Directory)
        fs.prefetch(dir1, dir1x, 1);
    if (side2.kind == SideKind::Directory && side1.kind != SideKind::Directory)
        fs.prefetch(dir2, dir2x, 2);
    // The Content texts of the sides read as snapshots.
    SideContent stored1, stored2;
    auto build = [&](host::Env& e, const Side& side, const std::string& table,
                     const std::function<void(const std::string&)>& say) {
        auto file = e.paths.resolve_file(table);
        if (!file)
            return host::Result<host::TableBuilder>(
                host::Error{"Cannot write the table " + table, "its drive is not mapped"});
        return build_side_table(e, side, *file, remote, needs, say,
                                table == dir1x ? &stored1 : &stored2);
    };
    // Two sides that are both read as snapshots are read at once: the second
    // on its own thread, with no progress, its texts said after the first's.
    std::vector<std::string> said2;
    std::future<host::Result<host::TableBuilder>> second;
    host::Env quiet = env;
    quiet.listing_progress = nullptr;
    if (side1.kind != SideKind::Directory && side2.kind != SideKind::Directory)
        second = std::async(std::launch::async, [&] {
            return build(quiet, side2, dir2x, [&](const std::string& t) { said2.push_back(t); });
        });
    std::optional<host::TableBuilder> read1, read2;
    bool side_stopped = false;
    auto read_side = [&](const Side& side, const std::string& table, const char* step,
                         std::optional<host::TableBuilder>& out,
                         std::future<host::Result<host::TableBuilder>>* pending) {
        if (side.kind == SideKind::Directory) return true;
        screen.message(step);
        host::Result<host::TableBuilder> b =
            pending ? pending->get()
                    : build(env, side, table, [&](const std::string& t) { screen.message(t); });
        if (pending)
            for (const auto& t : said2) screen.message(t);
        if (!b && b.error().why == host::k_stopped) {
            // Stop ended ssh: no error, and no table was replaced.
            side_stopped = true;
            screen.setmouseshape(host::MouseShape::Arrow);
            screen.message(k_stopped_message);
            return false;
        }
        if (!b) {
            env.errors.set(b.error());
            screen.beep();
            screen.errorshow(env.errors);
            screen.setmouseshape(host::MouseShape::Arrow);
            return false;
        }
        out.emplace(std::move(b.value()));
        return true;
    };
    if (!read_side(side1, dir1x, step1, read1, nullptr) ||
        !read_side(side2, dir2x, step2, read2, second.valid() ? &second : nullptr))
        return side_stopped ? RunOutcome::Stopped : RunOutcome::SideFailed;
    // What a snapshot could not read is this run's trouble, its sub-trees
    // struck from the other side below.
    for (auto [side, got_side] : {std::pair{1, &stored1}, std::pair{2, &stored2}})
        for (host::Trouble t : got_side->trouble) {
            t.side = side;
            env.trouble.add(std::move(t));
        }
    // A side listed by find on another machine is hashed there, with its
    // tool, and a side kept by rclone gives the hashes of the type chosen
    // above: every side read here is hashed the same way, and a side whose
    // stored hashes are of another kind cannot be compared with it.
    const Side* sides[2] = {&side1, &side2};
    const SideContent* got[2] = {&stored1, &stored2};
    host::ContentAlgorithm algorithm = host::ContentAlgorithm::Xxh128;
    if (!compare.xcontent.empty()) {
        std::string chosen = rclone_hash.empty() ? host::k_snapshot_content : rclone_hash;
        for (const SideContent* g : got)
            if (!g->remote_algorithm.empty() && g->remote_algorithm != host::k_snapshot_content)
                chosen = g->remote_algorithm;
        for (std::size_t k = 0; k < 2; ++k) {
            if (sides[k]->kind == SideKind::Directory) continue;
            const std::string own = !got[k]->remote_algorithm.empty() ? got[k]->remote_algorithm
                                    : sides[k]->kind == SideKind::Rclone
                                        ? rclone_hash
                                        : std::string(host::k_snapshot_content);
            if (own == chosen) continue;
            std::string why = "its hashes are " + own;
            why += ", and the other side makes only " + chosen + " hashes";
            env.errors.set(host::Error{"Cannot compare contents with " + sides[k]->text, why});
            fail(env, screen);
            return RunOutcome::SideFailed;
        }
        if (auto a = content_algorithm(chosen)) algorithm = *a;
    }
    // A table read from a snapshot is put in place at its side's step; it was
    // built whole, so only a failing disk can stop it there.
    auto commit = [&](std::optional<host::TableBuilder>& b) {
        if (auto s = b->commit(); s)
            return true;
        else
            env.errors.set(s.error());
        screen.beep();
        screen.errorshow(env.errors);
        screen.setmouseshape(host::MouseShape::Arrow);
        return false;
    };

    if (!read1) screen.message(step1);
    // Directory two is read while directory one is stored; its table is still
    // replaced only in its own step below.
    // A listing that fails ends the run: its table keeps the earlier run's
    // entries, which compared with the other side would be a wrong answer.
    if (stopped()) return RunOutcome::Stopped;
    if (!read2) fs.prefetch(dir2, dir2x, 2);
    if (read1) {
        if (!commit(read1)) return RunOutcome::SideFailed;
        std::ignore = host::index_primary(env.paths, dir1x, "name", std::nullopt, *env.tables);
    } else if (!list_into(env, screen, fs, dir1, dir1x, 1)) {
        return RunOutcome::ListingFailed;
    }

    if (stopped()) return RunOutcome::Stopped;
    if (!read2) screen.message(step2);
    if (read2) {
        if (!commit(read2)) return RunOutcome::SideFailed;
        std::ignore = host::index_primary(env.paths, dir2x, "name", std::nullopt, *env.tables);
    } else if (!list_into(env, screen, fs, dir2, dir2x, 2)) {
        return RunOutcome::ListingFailed;
    }
    strike_unread_subtrees(env, screen);
    if (effect_of(t, compare).name_key) tell_folded_names(env, screen, t.names);

    if (stopped()) return RunOutcome::Stopped;
    // With matching tolerances that take effect, the step names them.
    const std::string loose = describe(t, compare);
    screen.message(loose.empty() ? "set query options..." : "set query options (" + loose + ")...");
    const ExampleElements e = set_query_options(compare, t);
    const MatchColumns x = match_columns(compare, t);

    if (fields.sub_dir_option == "Yes") {
        screen.message("delete sub directory entries file1.db...");
        if (!run_query(env, screen, dir_one_subdir_delete_query(), "qf1.qbe"))
            return RunOutcome::QueryFailed;
        if (stopped()) return RunOutcome::Stopped;
        screen.message("delete sub directory entries file2.db...");
        if (!run_query(env, screen, dir_two_subdir_delete_query(), "qf2.qbe"))
            return RunOutcome::QueryFailed;
    }

    // After the sub-directory entries are struck, so that those are never read.
    // Contents are read only for entries whose other fields have a partner;
    // fields matched loosely take no part in that choice, which then reads
    // more, never less.
    if (!compare.xcontent.empty()) {
        CompareFields candidates = compare;
        const Effect loose_fields = effect_of(t, compare);
        if (loose_fields.name_key) candidates.xname.clear();
        if (loose_fields.moment) candidates.xdate.clear(), candidates.xtime.clear();
        std::array<const StoredContent*, 2> stored{};
        std::array<RemoteHashing, 2> remote_hashing{};
        for (std::size_t k = 0; k < 2; ++k) {
            if (sides[k]->kind == SideKind::Directory) continue;
            if (got[k]->remote_algorithm.empty())
                stored[k] = &got[k]->stored;
            else
                remote_hashing[k] = [&, k](const std::vector<std::string>& names) {
                    return hash_remotely(*sides[k], remote, algorithm, names);
                };
        }
        if (auto o = compare_contents(env, screen, candidates, dir1, dir2, stored, remote_hashing,
                                      algorithm);
            o != RunOutcome::Completed)
            return o;
    }

    if (stopped()) return RunOutcome::Stopped;
    screen.message("create file with duplicates...");
    if (!run_query(env, screen, duplicates_query(e, x), "q0.qbe")) return RunOutcome::QueryFailed;
    if (stopped()) return RunOutcome::Stopped;
    screen.message("create file1.db dir one files...");
    if (!run_query(env, screen, dir_one_only_query(e, x), "q1.qbe")) return RunOutcome::QueryFailed;
    if (stopped()) return RunOutcome::Stopped;
    screen.message("create file2.db dir two files...");
    if (!run_query(env, screen, dir_two_only_query(e, x), "q2.qbe")) return RunOutcome::QueryFailed;
    // The pair is posted with the lists that answer it, once they are all made.
    page.dataendedit();
    if (auto s = host::mark_lists_complete(env.paths, fields.Directory_one, fields.Directory_two);
        !s) {
        env.errors.set(s.error());
        fail(env, screen);
        return RunOutcome::QueryFailed;
    }
    if (env.answers_ready) env.answers_ready();
    if (auto s = tables.finish(); !s) {
        env.errors.set(s.error());
        screen.beep();
        screen.errorshow(env.errors);
        screen.setmouseshape(host::MouseShape::Arrow);
        return RunOutcome::QueryFailed;
    }

    screen.setmouseshape(host::MouseShape::Arrow);
    screen.message("");
    return RunOutcome::Completed;
}

}  // namespace

}  // namespace dircomp
