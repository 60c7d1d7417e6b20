// The comparison run.
#include "compare_run.h"

#include "content_step.h"

#include "host/data/filesystem.h"
#include "host/data/index.h"
#include "host/data/posix_fs.h"
#include "host/data/qbe.h"
#include "host/data/table.h"

#include <chrono>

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

RunOutcome run_after_pointer(host::Env& env, host::Screen& screen, PageRecord& page,
                             const PageFields& fields, RunReport* report);

// The content step (only when contents are compared): hashes the candidates
// and adds the Content field to both listings, with its progress on the
// status line. A failure takes the failure path; a stop ends the run with
// the tables whole (listed, not yet matched).
RunOutcome compare_contents(host::Env& env, host::Screen& screen, const PageFields& fields,
                            const std::string& dir1, const std::string& dir2, RunReport* report) {
    screen.message(k_content_message);
    host::ContentOptions options;
    options.use_cache = env.content_cache;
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
    auto r = add_content_fields(env, fields.compare, directory(dir1), directory(dir2), options);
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
    if (report) report->trouble = std::move(r->trouble);
    return RunOutcome::Completed;
}

}  // namespace

host::os::FileLock lock_work_dir(host::Env& env, host::Screen& screen) {
    // Without the lock (a working directory that cannot hold one) the run goes
    // on: the tables' own failures will then tell.
    const auto lock_file = env.paths.work_dir() / ".dircomp.lock";
    auto lock = host::os::FileLock::try_lock(lock_file);
    if (lock && !lock->held()) {
        screen.message(k_waiting_message);
        lock = host::os::FileLock::lock(lock_file);
    }
    return lock ? std::move(lock.value()) : host::os::FileLock();
}

RunOutcome compare_run(host::Env& env, host::Screen& screen, PageRecord& page,
                       const PageFields& fields, RunReport* report) {
    screen.setmouseshape(host::MouseShape::Wait);
    auto lock = lock_work_dir(env, screen);
    return run_after_pointer(env, screen, page, fields, report);
}

RunOutcome compare_run_locked(host::Env& env, host::Screen& screen, PageRecord& page,
                              const PageFields& fields, RunReport* report) {
    screen.setmouseshape(host::MouseShape::Wait);
    return run_after_pointer(env, screen, page, fields, report);
}

namespace {

// Steps 2 to 10: everything after the wait pointer is shown.
RunOutcome run_after_pointer(host::Env& env, host::Screen& screen, PageRecord& page,
                             const PageFields& fields, RunReport* report) {
    if (report) *report = {};
    host::Filesystem fs(env.paths);
    fs.set_progress(env.listing_progress);

    page.dataendedit();

    screen.message("Get dir 1 file names...");
    const std::string dir1 = fields.Directory_one + "\\*.*";
    const std::string dir1x = ":work:files1.db";
    const std::string dir2 = fields.Directory_two + "\\*.*";
    const std::string dir2x = ":work:files2.db";
    // Directory two is read while directory one is stored; its table is still
    // replaced only in its own step below.
    fs.prefetch(dir2, dir2x);
    fs.enumfilelist(dir1, dir1x);
    host::index_primary(env.paths, dir1x, "name");

    screen.message("Get dir 2 file names...");
    fs.enumfilelist(dir2, dir2x);
    host::index_primary(env.paths, dir2x, "name");

    screen.message("set query options...");
    const ExampleElements e = set_query_options(fields.compare);

    if (fields.sub_dir_option == "Yes") {
        screen.message("delete sub directory entries file1.db...");
        if (!run_query(env, screen, dir_one_subdir_delete_query(), "qf1.qbe"))
            return RunOutcome::QueryFailed;
        screen.message("delete sub directory entries file2.db...");
        if (!run_query(env, screen, dir_two_subdir_delete_query(), "qf2.qbe"))
            return RunOutcome::QueryFailed;
    }

    if (!fields.compare.xcontent.empty())
        if (auto o = compare_contents(env, screen, fields, dir1, dir2, report); o != RunOutcome::Completed)
            return o;

    screen.message("create file with duplicates...");
    if (!run_query(env, screen, duplicates_query(e), "q0.qbe")) return RunOutcome::QueryFailed;
    screen.message("create file1.db dir one files...");
    if (!run_query(env, screen, dir_one_only_query(e), "q1.qbe")) return RunOutcome::QueryFailed;
    screen.message("create file2.db dir two files...");
    if (!run_query(env, screen, dir_two_only_query(e), "q2.qbe")) return RunOutcome::QueryFailed;

    screen.setmouseshape(host::MouseShape::Arrow);
    screen.message("");
    return RunOutcome::Completed;
}

}  // namespace

host::Status post_directory_pair(host::Env& env, const std::string& one, const std::string& two) {
    auto file = env.paths.resolve_file(":work:DIRCOMP.DB");
    if (!file) return host::Error{"Cannot post the directory pair", "no working directory"};
    auto t = host::Table::open(*file, true);
    if (!t) return t.status();
    auto text = [](const std::string& s) -> host::Value {
        if (s.empty()) return std::monostate{};
        return s;
    };
    host::Row row(t->layout().size());
    int i1 = t->field_index("Directory_one"), i2 = t->field_index("Directory_two");
    if (i1 < 0 || i2 < 0)
        return host::Error{"Cannot post the directory pair to " + file->string(),
                           "the table has no Directory_one or Directory_two field"};
    auto n = t->count();
    if (!n) return n.status();
    if (n.value() > 0) {
        auto rows = t->rows(0, 1);
        if (!rows) return rows.status();
        row = rows.value()[0];
    }
    row[static_cast<size_t>(i1)] = text(one);
    row[static_cast<size_t>(i2)] = text(two);
    return n.value() > 0 ? t->update_row(0, row) : t->append({row});
}

}  // namespace dircomp
