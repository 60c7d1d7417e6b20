// The host's query operations: executeqbestring, executeqbefile, writeqbe, and
// the executor that carries out a translated query.
#include "qbe.h"

#include "posix_fs.h"
#include "qbe_bind.h"
#include "qbe_merge.h"
#include "qbe_merge_memory.h"
#include "qbe_exec.h"
#include "qbe_parse.h"
#include "qbe_sql.h"
#include "table.h"
#include "table_memo.h"
#include "table_writes.h"

#include <sqlite3.h>

#include <fstream>
#include <iterator>
#include <system_error>
#include <variant>

namespace host {

namespace fs = std::filesystem;

namespace qbe {

namespace {

Status bind_values(sql::Stmt& st, const std::vector<Value>& params) {
    for (size_t i = 0; i < params.size(); ++i) {
        const int p = static_cast<int>(i) + 1;
        Status s;
        if (auto* d = std::get_if<double>(&params[i]))
            s = st.bind_double(p, *d);
        else if (auto* t = std::get_if<std::string>(&params[i]))
            s = st.bind_text(p, *t);
        else
            s = st.bind_null(p);
        if (!s) return s;
    }
    return {};
}

Status run_step(sql::Db& db, const SqlStep& step) {
    auto st = db.prepare(step.sql);
    if (!st) return st.status();
    if (auto s = bind_values(*st, step.params); !s) return s;
    return st->run();
}

Status attach_all(sql::Db& db, const Plan& plan) {
    for (const auto& [schema, file] : plan.attach) {
        auto st = db.prepare("ATTACH ? AS " + schema);
        if (!st) return st.status();
        if (auto s = st->bind_text(1, file.string()); !s) return s;
        if (auto s = st->run(); !s)
            return Error{"Cannot open the table " + file.string(), s.error().why};
    }
    return {};
}

Error failed(const Error& e, Pos p) {
    return Error{"Cannot carry out the query", e.text(), p.line, p.column};
}

// The records of a table, when this process wrote it (or is writing it) and
// it is unchanged since.
std::shared_ptr<const MemoTable> memo_of(const std::filesystem::path& file) {
    if (auto p = writes::pending(file); p.any) return p.table;
    return memo::recall(file);
}

// Builds the answer in a new table file beside the old one and renames it
// into place only when the whole answer is written.
Status answer_query(const BoundQuery& b, const Plan& plan) {
    auto builder = TableBuilder::create(*b.answer_file, b.answer_layout);
    if (!builder) return failed(builder.error(), b.answer_pos);
    auto& db = builder->db();
    Status s = db.exec("PRAGMA temp_store=MEMORY");
    if (s) s = attach_all(db, plan);
    for (size_t i = 0; s && i < plan.prepare.size(); ++i) s = run_step(db, plan.prepare[i]);
    if (s) s = run_step(db, plan.main);
    if (s) s = builder->commit();
    if (!s) return failed(s.error(), b.answer_pos);
    return {};
}

// Deletes in one transaction on the deleted table's own file. The other
// tables are only read, so the commit of that one file makes the query whole.
Status delete_in_place(const BoundQuery& b, const Plan& plan) {
    const auto& target = b.instances[static_cast<size_t>(b.delete_instance)];
    auto db = sql::Db::open(target.file, sql::Db::Mode::ReadWrite);
    if (!db) return failed(db.error(), target.pos);
    Status s = db->exec("PRAGMA temp_store=MEMORY; PRAGMA cache_size=-65536");
    if (s) s = attach_all(*db, plan);
    if (s) s = db->exec("BEGIN IMMEDIATE");
    if (!s) return failed(s.error(), target.pos);
    for (size_t i = 0; s && i < plan.prepare.size(); ++i) s = run_step(*db, plan.prepare[i]);
    if (s) s = run_step(*db, plan.main);
    if (s) s = db->exec("COMMIT");
    if (!s) {
        db->exec("ROLLBACK");
        return failed(s.error(), target.pos);
    }
    return {};
}

// A table of fewer records is always deleted from in place; a larger one is
// rebuilt when more than a third of its first k_sample records would go.
constexpr std::int64_t k_small_table = 10000;
constexpr std::int64_t k_sample = 1000;

Result<std::int64_t> records_up_to(const BoundInstance& t, std::int64_t limit) {
    // Read-write, as in place: a journal left by a crash is rolled back first.
    auto db = sql::Db::open(t.file, sql::Db::Mode::ReadWrite);
    if (!db) return db.error();
    auto st = db->prepare("SELECT count(*) FROM (SELECT 1 FROM main." +
                          sql::quote_ident(t.sql_table) + " LIMIT ?)");
    if (!st) return st.error();
    if (auto s = st->bind_int(1, limit); !s) return s.error();
    auto row = st->step();
    if (!row) return row.error();
    return st->column_int(0);
}

Result<std::int64_t> count_of(sql::Db& db, const std::string& sql) {
    auto st = db.prepare(sql);
    if (!st) return st.error();
    auto row = st->step();
    if (!row) return row.error();
    return st->column_int(0);
}

// What became of a rebuild: done, declined before anything was written (why;
// the delete then runs in place), or failed with nothing changed.
struct Declined {
    std::string why;
};
using RebuildResult = std::variant<std::monostate, Declined, Error>;

// Writes the records the delete keeps (those for which its condition is not
// TRUE: FALSE or NULL) into a new table beside the deleted one, with its
// layout, key and name, and renames that over it. With `sample`, first
// evaluates the condition on the first k_sample records in storage order and
// declines unless more than a third of them would go.
RebuildResult rebuild(const BoundQuery& b, bool sample, std::string& how) {
    const auto& t = b.instances[static_cast<size_t>(b.delete_instance)];
    const Plan plan = translate(b, std::string(), "md");
    if (!plan.delete_condition) return Declined{"the delete is driven by another table"};
    std::optional<std::string> key;
    std::string rowid;
    if (t.without_rowid) {
        if (t.primary_key < 0) return Declined{t.host_name + " has a key of several fields"};
        key = t.layout[static_cast<size_t>(t.primary_key)].name;
    } else {
        // The records keep their rowids (and so their order), as in place.
        for (const char* r : {"rowid", "_rowid_", "oid"}) {
            bool hidden = false;
            for (const auto& f : t.layout) hidden = hidden || iequals(f.name, r);
            if (!hidden) {
                rowid = r;
                break;
            }
        }
        if (rowid.empty()) return Declined{t.host_name + "'s fields hide its rowid"};
    }
    auto builder = TableBuilder::create(t.file, t.layout, key);
    if (!builder) return builder.error();
    auto& db = builder->db();
    Status s = db.exec("PRAGMA temp_store=MEMORY");
    if (s) s = attach_all(db, plan);
    if (!s) return s.error();
    // A table the delete could not change in place is not replaced either.
    if (sqlite3_db_readonly(db.handle(), "md") != 0)
        return Declined{t.host_name + " cannot be written"};

    // The rebuilt table must be the deleted one in all but its records: the
    // same definition and nothing beside it (no index, no trigger).
    {
        auto st = db.prepare(
            "SELECT (SELECT group_concat(type || ':' || name || ':' || coalesce(sql, ''), '|') "
            "FROM md.sqlite_schema) IS (SELECT group_concat(type || ':' || name || ':' || "
            "coalesce(sql, ''), '|') FROM main.sqlite_schema) AND ? = ?");
        if (!st) return st.error();
        if (auto r = st->bind_text(1, t.sql_table); !r) return r.error();
        if (auto r = st->bind_text(2, builder->sql_name()); !r) return r.error();
        auto row = st->step();
        if (!row) return row.error();
        if (!st->column_int(0))
            return Declined{t.host_name + " is defined otherwise than a rebuilt table would be"};
    }

    for (const auto& step : plan.prepare)
        if (auto r = run_step(db, step); !r) return r.error();
    const SqlStep& cond = *plan.delete_condition;
    if (sample) {
        auto st =
            db.prepare("SELECT count(*), total((" + cond.sql + ") IS 1) FROM (SELECT * FROM " +
                       plan.delete_table + " LIMIT ?) AS " + plan.delete_alias);
        if (!st) return st.error();
        if (auto r = bind_values(*st, cond.params); !r) return r.error();
        if (auto r = st->bind_int(static_cast<int>(cond.params.size()) + 1, k_sample); !r)
            return r.error();
        auto row = st->step();
        if (!row) return row.error();
        const std::int64_t n = st->column_int(0), gone = st->column_int(1);
        how = "(" + std::to_string(gone) + " of " + std::to_string(n) + " sampled records deleted)";
        if (gone * 3 <= n) return Declined{how};
    }

    std::string cols, sel;
    if (!rowid.empty()) {
        cols = rowid;
        sel = plan.delete_alias + "." + rowid;
    }
    for (const auto& f : t.layout) {
        cols += (cols.empty() ? "" : ", ") + sql::quote_ident(f.name);
        sel += (sel.empty() ? "" : ", ") + plan.delete_alias + "." + sql::quote_ident(f.name);
    }
    if (auto r =
            run_step(db, {"INSERT INTO main." + sql::quote_ident(builder->sql_name()) + " (" +
                              cols + ") SELECT " + sel + " FROM " + plan.delete_table + " AS " +
                              plan.delete_alias + " WHERE (" + cond.sql + ") IS NOT 1",
                          cond.params});
        !r)
        return r.error();
    const std::int64_t kept = db.changes();
    auto all = count_of(db, "SELECT count(*) FROM " + plan.delete_table);
    if (!all) return all.error();
    // A delete that deletes nothing leaves the table's file as it was.
    if (kept == *all) return {};
    if (auto r = builder->commit(); !r) return r.error();
    return {};
}

// A delete under the SQL plan: in place, or by a rebuild when most records go.
Status delete_query(const BoundQuery& b, const Plan& plan, DeleteWay way,
                    std::vector<std::string>* notes) {
    const auto& target = b.instances[static_cast<size_t>(b.delete_instance)];
    auto note = [&](const std::string& n) {
        if (notes) notes->push_back(target.host_name + ": " + n);
    };
    bool try_rebuild = plan.delete_condition && way == DeleteWay::Rebuild;
    if (plan.delete_condition && way == DeleteWay::Auto) {
        auto n = records_up_to(target, k_small_table);
        if (!n) return failed(n.error(), target.pos);
        try_rebuild = *n >= k_small_table;
    }
    if (try_rebuild) {
        std::string how;
        const RebuildResult r = rebuild(b, way == DeleteWay::Auto, how);
        if (std::holds_alternative<std::monostate>(r)) {
            note("rebuilt from its survivors" + (how.empty() ? "" : " " + how));
            return {};
        }
        if (const auto* e = std::get_if<Error>(&r)) return failed(*e, target.pos);
        const std::string& why = std::get<Declined>(r).why;
        note(why == how ? "deleted in place " + how : "deleted in place, rebuild given up: " + why);
    } else if (way == DeleteWay::InPlace) {
        note("deleted in place");
    }
    return delete_in_place(b, plan);
}

}  // namespace

Status run_query(const HostPaths& paths, std::string_view text, std::vector<std::string>* notes,
                 RunOptions options) {
    auto q = parse(text);
    if (!q) return q.error();
    auto b = bind(q.value(), paths);
    if (!b) return b.error();
    const BoundQuery& bq = b.value();
    Plan plan = translate(bq, bq.answer_file ? table_sql_name(*bq.answer_file) : std::string());
    if (notes) *notes = plan.notes;
    if (plan.merge && options.merge) {
        // Both tables written by this process and unchanged since: the merge
        // runs on their records in memory; its table is still written in full.
        auto d = memo_of(bq.instances[static_cast<size_t>(plan.merge->drive)].file);
        auto o = d ? memo_of(bq.instances[static_cast<size_t>(plan.merge->other)].file) : nullptr;
        if (d && o) {
            const MemoryMergeResult r = merge_in_memory(bq, *plan.merge, *d, *o);
            if (const auto* mm = std::get_if<MemoryMerge>(&r)) {
                const bool del = bq.delete_instance >= 0;
                const auto& target = del ? bq.instances[static_cast<size_t>(bq.delete_instance)].file
                                         : *bq.answer_file;
                if (!mm->unchanged)
                    if (auto s = writes::write(target, mm->table); !s)
                        return failed(s.error(), del ? bq.instances[static_cast<size_t>(
                                                           bq.delete_instance)].pos
                                                     : bq.answer_pos);
                if (notes) *notes = {plan.merge_note + ", in memory"};
                return {};
            }
            if (const auto* e = std::get_if<Error>(&r)) return failed(*e, bq.query_pos);
            if (notes) notes->push_back("merge in memory given up: " + std::get<MergeGaveUp>(r).why);
        }
    }
    // The plans below read the table files: every replacement asked for
    // before this query must be in place.
    (void)writes::settle();
    if (plan.merge && options.merge) {
        const MergeResult r = run_merge(bq, *plan.merge);
        if (std::holds_alternative<std::monostate>(r)) {
            if (notes) *notes = {plan.merge_note};
            return {};
        }
        if (const auto* e = std::get_if<Error>(&r))
            return failed(*e, bq.delete_instance >= 0
                                  ? bq.instances[static_cast<size_t>(bq.delete_instance)].pos
                                  : bq.answer_pos);
        if (notes) notes->push_back("merge given up: " + std::get<MergeGaveUp>(r).why);
    }
    return bq.delete_instance >= 0 ? delete_query(bq, plan, options.deletes, notes)
                                   : answer_query(bq, plan);
}

}  // namespace qbe

namespace {

// A query file is named without a directory: it lives in the working directory.
bool bare_name(std::string_view name) {
    return !name.empty() && name.find_first_of("/\\:") == std::string_view::npos && name != "." &&
           name != "..";
}

}  // namespace

bool executeqbestring(Env& env, std::string_view text) {
    if (auto s = qbe::run_query(env.paths, text); !s) {
        env.errors.set(s.error());
        return false;
    }
    return true;
}

bool executeqbefile(Env& env, std::string_view name) {
    const std::string n(name);
    if (!bare_name(name)) {
        env.errors.set(Error{"Cannot execute the query file " + n,
                             "a query file is named without a directory; it is looked for in " +
                                 env.paths.work_dir().string()});
        return false;
    }
    (void)writes::settle();  // a query file still being written is read as written
    auto file = find_case_insensitive(env.paths.work_dir(), n);
    std::error_code ec;
    if (!file || fs::is_directory(*file, ec)) {
        env.errors.set(Error{"Cannot execute the query file " + n,
                             "there is no query file " + (env.paths.work_dir() / n).string()});
        return false;
    }
    std::ifstream in(*file, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    if (!in && !in.eof()) {
        env.errors.set(
            Error{"Cannot execute the query file " + n, "cannot read " + file->string()});
        return false;
    }
    if (auto s = qbe::run_query(env.paths, text); !s) {
        Error e = s.error();
        e.what = "Query file " + n + ": " + e.what;
        env.errors.set(std::move(e));
        return false;
    }
    return true;
}

bool writeqbe(Env& env, std::string_view text, std::string_view name) {
    const std::string n(name);
    const std::string what = "Cannot write the query file " + n;
    if (!bare_name(name)) {
        env.errors.set(Error{what, "a query file is named without a directory; it is written to " +
                                       env.paths.work_dir().string()});
        return false;
    }
    // An existing file of that name in another letter case is the one replaced.
    fs::path file =
        find_case_insensitive(env.paths.work_dir(), n).value_or(env.paths.work_dir() / n);
    const fs::path temp = temp_path_beside(file);
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temp, ec);
            env.errors.set(Error{what, "cannot write in " + file.parent_path().string()});
            return false;
        }
    }
    // Flushed and renamed into place like a table (inside a batch, in turn).
    if (auto s = writes::replace(temp, file, nullptr); !s) {
        env.errors.set(Error{what, s.error().text()});
        return false;
    }
    return true;
}

}  // namespace host
