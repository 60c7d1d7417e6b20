// The comparison run.
#include "compare_run.h"

#include <chrono>
#include <tuple>

#include "content_step.h"
#include "host/data/filesystem.h"
#include "host/data/index.h"
#include "host/data/subtrees.h"
#include "host/data/table_writes.h"
#include "host/qbe/qbe.h"
#include "tolerance.h"

namespace dircomp {

namespace {

// Writes the text to its query file, then executes it; on failure takes the
// failure path (beep, error report, arrow pointer) and returns false.
bool run_query(host::Env& env, host::Screen& screen, const std::string& q, const char* file) {
    host::writeqbe(env, q, file);
    if (host::executeqbestring(env, q)) return true;
    screen.beep();
    screen.errorshow(env.errors);
    screen.setmouseshape(host::MouseShape::Arrow);
    return false;
}

RunOutcome list_and_compare(host::Env& env, host::Screen& screen, PageRecord& page,
                             const PageFields& fields);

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
        if (host::Status s = host::strike_subtrees(*file, names); !s) {
            env.errors.set(s.error());
            screen.errorshow(env.errors);
        }
    }
}

// The content step (only when contents are compared): hashes the candidates
// and adds the Content field to both listings, with its progress on the
// status line. A failure takes the failure path; a stop ends the run with
// the tables whole (listed, not yet matched).
RunOutcome compare_contents(host::Env& env, host::Screen& screen, const CompareFields& fields,
                            const std::string& dir1, const std::string& dir2) {
    screen.message(k_content_message);
    host::ContentOptions options;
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
    auto r = add_content_fields(env, fields, directory(dir1), directory(dir2), options);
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
    for (auto& t : r->trouble) env.trouble.add(std::move(t));
    return RunOutcome::Completed;
}

}  // namespace

host::WorkDirLock lock_work_dir(host::Env& env, host::Screen& screen) {
    return host::WorkDirLock::take(env.paths, [&] { screen.message(k_waiting_message); });
}

RunOutcome compare_run(host::Env& env, host::Screen& screen, PageRecord& page,
                       const PageFields& fields) {
    screen.setmouseshape(host::MouseShape::Wait);
    auto lock = lock_work_dir(env, screen);
    return list_and_compare(env, screen, page, fields);
}

RunOutcome compare_run_locked(host::Env& env, host::Screen& screen, PageRecord& page,
                              const PageFields& fields) {
    screen.setmouseshape(host::MouseShape::Wait);
    return list_and_compare(env, screen, page, fields);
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
    // order; the run is complete when the last of them is.
    host::writes::Batch tables;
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
    // Globs are checked where they are typed; one that still does not read
    // (a settings file edited by hand) ends the run before anything is listed.
    if (host::Status s = fs.set_options(env.listing, &env.trouble); !s) {
        env.errors.set(s.error());
        screen.beep();
        screen.errorshow(env.errors);
        screen.setmouseshape(host::MouseShape::Arrow);
        return RunOutcome::QueryFailed;
    }
    const bool trees = env.listing.whole_trees;
    const CompareFields compare = effective_fields(env, fields.compare);
    // The fields that loose matching links come with the listings.
    const Tolerance& t = env.matching;
    fs.set_match_fields(match_fields(t, compare));

    page.dataendedit();

    screen.message(trees ? "Get dir 1 file names, whole tree..." : "Get dir 1 file names...");
    const std::string dir1 = fields.Directory_one + "\\*.*";
    const std::string dir1x = ":work:files1.db";
    const std::string dir2 = fields.Directory_two + "\\*.*";
    const std::string dir2x = ":work:files2.db";
    // Directory two is read while directory one is stored; its table is still
    // replaced only in its own step below.
    // The results of listing and keying are ignored, as the button method
    // ignores them: a table that could not be written stays as it was, and the
    // queries below then report what they find.
    if (stopped()) return RunOutcome::Stopped;
    fs.prefetch(dir2, dir2x, 2);
    std::ignore = fs.enumfilelist(dir1, dir1x, 1);
    std::ignore = host::index_primary(env.paths, dir1x, "name");

    if (stopped()) return RunOutcome::Stopped;
    screen.message(trees ? "Get dir 2 file names, whole tree..." : "Get dir 2 file names...");
    std::ignore = fs.enumfilelist(dir2, dir2x, 2);
    std::ignore = host::index_primary(env.paths, dir2x, "name");
    strike_unread_subtrees(env, screen);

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
        if (auto o = compare_contents(env, screen, candidates, dir1, dir2);
            o != RunOutcome::Completed)
            return o;
    }

    if (stopped()) return RunOutcome::Stopped;
    screen.message("create file with duplicates...");
    if (!run_query(env, screen, duplicates_query(e, x), "q0.qbe")) return RunOutcome::QueryFailed;
    if (stopped()) return RunOutcome::Stopped;
    screen.message("create file1.db dir one files...");
    if (!run_query(env, screen, dir_one_only_query(e, x), "q1.qbe"))
        return RunOutcome::QueryFailed;
    if (stopped()) return RunOutcome::Stopped;
    screen.message("create file2.db dir two files...");
    if (!run_query(env, screen, dir_two_only_query(e, x), "q2.qbe"))
        return RunOutcome::QueryFailed;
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
