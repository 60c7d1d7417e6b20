// The executor: carries out a parsed, bound and translated query by the
// merge plan or the SQL plans, writing an answer table or deleting records.
#include "qbe_exec.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <variant>

#include <sqlite3.h>

#include "host/tables/table.h"
#include "host/tables/table_memo.h"
#include "host/tables/table_writes.h"
#include "qbe_bind.h"
#include "qbe_merge.h"
#include "qbe_merge_hash.h"
#include "qbe_merge_memory.h"
#include "qbe_outcome.h"
#include "qbe_parse.h"
#include "qbe_sql.h"

namespace host::qbe {

namespace {

Status run_step(sql::Db& db, const SqlStep& step) {
    auto st = db.prepare(step.sql);
    if (!st) return st.status();
    if (auto s = bind_row(*st, step.params); !s) return s;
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

// The records of a table of the query, as it was bound, or when the run wrote
// it (or is writing it) and it is unchanged since.
std::shared_ptr<const MemoTable> memo_of(const BoundInstance& bi, Catalog& tables) {
    return bi.memo ? bi.memo : tables.records(bi.file);
}

// What k_examined_fn counts: the combinations the answer's statement has
// examined, failing the statement once they pass `cap`.
struct ExaminedCount {
    std::int64_t calls = 0;
    std::int64_t cap = 0;
};

void examined_fn(sqlite3_context* ctx, int /*argc*/, sqlite3_value** /*argv*/) {
    auto* count = static_cast<ExaminedCount*>(sqlite3_user_data(ctx));
    if (++count->calls > count->cap) {
        sqlite3_result_error(ctx, "too many combinations to examine", -1);
        return;
    }
    sqlite3_result_int64(ctx, 1);
}

// Builds the answer in a new table file beside the old one and renames it
// into place only when the whole answer is written.
Status answer_query(const BoundQuery& b, const Plan& plan, std::int64_t limit) {
    auto builder = TableBuilder::create(*b.answer_file, b.answer_layout);
    if (!builder) return failed(builder.error(), b.answer_pos);
    auto& db = builder->db();
    // Two bounds that rest only on what SQL promises: LIMIT limit+1 on the
    // statement, so no more than that is written and the query fails when
    // that many were; and the count of the combinations examined, which stops
    // a cross product or a sort of many duplicates before it fills the memory
    // or the disk, at twice the limit.
    ExaminedCount count{0, 2 * limit};
    Status s = db.exec("PRAGMA temp_store=MEMORY");
    if (s) s = db.define_stateful_function(k_examined_fn, -1, examined_fn, &count);
    if (s) s = attach_all(db, plan);
    for (size_t i = 0; s && i < plan.prepare.size(); ++i) s = run_step(db, plan.prepare[i]);
    const SqlStep main{plan.main.sql + " LIMIT " + std::to_string(limit + 1), plan.main.params};
    if (s) s = run_step(db, main);
    if (!s && count.calls > count.cap)
        return failed(Error{"", "the query would examine more than " + with_thousands(2 * limit) +
                                    " combinations of records"},
                      b.answer_pos);
    if (s && db.changes() > limit) return failed(answer_too_large(limit), b.answer_pos);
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
    if (!s) return failed(s.error(), target.pos);
    auto tx = sql::Transaction::begin(*db);
    if (!tx) return failed(tx.error(), target.pos);
    for (size_t i = 0; s && i < plan.prepare.size(); ++i) s = run_step(*db, plan.prepare[i]);
    if (s) s = run_step(*db, plan.main);
    if (s) s = tx->commit();
    if (!s) return failed(s.error(), target.pos);
    return {};
}

// A table of fewer records is always deleted from in place; a larger one is
// rebuilt when more than a third of its first k_sample records would go. (A
// thousand records or more deleted in place cost more than the rebuild: at
// 10,000 a delete of all of them took about 20 ms more in place.)
constexpr std::int64_t k_small_table = 1000;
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

// Writes the records the delete keeps (those for which its condition is not
// TRUE: FALSE or NULL) into a new table beside the deleted one, with its
// layout, key and name, and renames that over it. With `sample`, first
// evaluates the condition on the first k_sample records in storage order and
// declines unless more than a third of them would go.
Outcome rebuild(const BoundQuery& b, bool sample, std::string& how) {
    const auto& t = b.instances[static_cast<size_t>(b.delete_instance)];
    const Plan plan = translate(b, std::string(), "md");
    if (!plan.delete_condition) return GaveUp{"the delete is driven by another table"};
    std::optional<std::string> key;
    std::string rowid;
    if (t.without_rowid) {
        if (t.primary_key < 0) return GaveUp{t.host_name + " has a key of several fields"};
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
        if (rowid.empty()) return GaveUp{t.host_name + "'s fields hide its rowid"};
    }
    auto builder = TableBuilder::create(t.file, t.layout, key);
    if (!builder) return builder.error();
    auto& db = builder->db();
    Status s = db.exec("PRAGMA temp_store=MEMORY");
    if (s) s = attach_all(db, plan);
    if (!s) return s.error();
    // A table the delete could not change in place is not replaced either.
    if (db.read_only("md")) return GaveUp{t.host_name + " cannot be written"};

    // The rebuilt table must be the deleted one in all but its records.
    auto alike = defined_alike(db, "md", t.sql_table, builder->sql_name());
    if (!alike) return alike.error();
    if (!*alike) return GaveUp{t.host_name + " is defined otherwise than a rebuilt table would be"};

    for (const auto& step : plan.prepare)
        if (auto r = run_step(db, step); !r) return r.error();
    const SqlStep& cond = *plan.delete_condition;
    if (sample) {
        auto st =
            db.prepare("SELECT count(*), total((" + cond.sql + ") IS 1) FROM (SELECT * FROM " +
                       plan.delete_table + " LIMIT ?) AS " + plan.delete_alias);
        if (!st) return st.error();
        if (auto r = bind_row(*st, cond.params); !r) return r.error();
        if (auto r = st->bind_int(static_cast<int>(cond.params.size()) + 1, k_sample); !r)
            return r.error();
        auto row = st->step();
        if (!row) return row.error();
        const std::int64_t n = st->column_int(0), gone = st->column_int(1);
        how = "(" + std::to_string(gone) + " of " + std::to_string(n) + " sampled records deleted)";
        if (gone * 3 <= n) return GaveUp{how};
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
        const Outcome r = rebuild(b, way == DeleteWay::Auto, how);
        if (carried_out(r)) {
            note("rebuilt from its survivors" + (how.empty() ? "" : " " + how));
            return {};
        }
        if (const auto* e = std::get_if<Error>(&r)) return failed(*e, target.pos);
        const std::string& why = std::get<GaveUp>(r).why;
        note(why == how ? "deleted in place " + how : "deleted in place, rebuild given up: " + why);
    } else if (way == DeleteWay::InPlace) {
        note("deleted in place");
    }
    return delete_in_place(b, plan);
}

// Both tables written by this process and unchanged since: the merge plan,
// or failing that the hash plan, runs on their records in memory; the table
// it gives is still written in full. Nothing when neither applies.
std::optional<Status> in_memory(const BoundQuery& bq, const Plan& plan, Catalog& tables,
                                DeleteWay way, std::int64_t answer_limit,
                                std::vector<std::string>* notes) {
    std::optional<HashPlan> hash = hash_plan_of(bq);
    // A delete without the merge plan goes the way the SQL plan would take on
    // the files; in place, that is on the files.
    HashDeletes deletes{way == DeleteWay::Auto, k_small_table, k_sample};
    if (hash && hash->is_delete && !plan.merge && way == DeleteWay::InPlace) hash.reset();
    // The merge plan on the files rebuilds the table whatever it deletes.
    if (plan.merge) deletes.as_sql = false;
    if (!plan.merge && !hash) return std::nullopt;
    const int drive = plan.merge ? plan.merge->drive : hash->drive;
    auto d = memo_of(bq.instances[static_cast<size_t>(drive)], tables);
    auto o = d ? memo_of(bq.instances[static_cast<size_t>(1 - drive)], tables) : nullptr;
    if (!d || !o) return std::nullopt;
    const bool del = bq.delete_instance >= 0;
    auto done = [&](const MemoryMerge& mm, const std::string& note) -> Status {
        // The answer is in memory, no larger than the driving table: past the
        // limit it is never written.
        if (!del && mm.table && static_cast<std::int64_t>(mm.table->rows) > answer_limit)
            return failed(answer_too_large(answer_limit), bq.answer_pos);
        const auto& target =
            del ? bq.instances[static_cast<size_t>(bq.delete_instance)].file : *bq.answer_file;
        if (!mm.unchanged)
            if (auto s = writes::write(target, mm.table); !s)
                return failed(s.error(),
                              del ? bq.instances[static_cast<size_t>(bq.delete_instance)].pos
                                  : bq.answer_pos);
        if (notes) *notes = {note};
        return {};
    };
    if (plan.merge) {
        const MemoryMergeResult r = merge_in_memory(bq, *plan.merge, *d, *o, answer_limit);
        if (const auto* mm = std::get_if<MemoryMerge>(&r))
            return done(*mm, plan.merge_note + ", in memory");
        if (const auto* e = std::get_if<Error>(&r)) return failed(*e, bq.answer_pos);
        if (notes) notes->push_back("merge in memory given up: " + std::get<GaveUp>(r).why);
    }
    if (hash) {
        const MemoryMergeResult r = hash_in_memory(bq, *hash, *d, *o, deletes);
        if (const auto* mm = std::get_if<MemoryMerge>(&r)) return done(*mm, hash_note(bq, *hash));
        if (const auto* e = std::get_if<Error>(&r)) return failed(*e, bq.query_pos);
        if (notes) notes->push_back("lookup in memory given up: " + std::get<GaveUp>(r).why);
    }
    return std::nullopt;
}

}  // namespace

std::int64_t answer_record_limit() {
    const char* v = std::getenv("DIRCOMP_TEST_ANSWER_LIMIT");
    if (!v || !*v) return k_max_answer_records;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v, &end, 10);
    if (errno || *end || n <= 0 || n >= k_max_answer_records) return k_max_answer_records;
    return n;
}

Status run_query(const HostPaths& paths, std::string_view text, std::vector<std::string>* notes,
                 RunOptions options) {
    auto q = parse(text);
    if (!q) return q.error();
    Catalog& tables = options.tables ? *options.tables : written_tables();
    auto b = bind(q.value(), paths, tables);
    if (!b) return b.error();
    const BoundQuery& bq = b.value();
    Plan plan = translate(bq, bq.answer_file ? table_sql_name(*bq.answer_file) : std::string());
    if (notes) *notes = plan.notes;
    if (options.merge)
        if (auto r =
                in_memory(bq, plan, tables, options.deletes, options.max_answer_records, notes))
            return *r;
    // The plans below read the table files: every replacement asked for
    // before this query must be in place.
    (void)tables.settle();
    if (plan.merge && options.merge) {
        const Outcome r = run_merge(bq, *plan.merge, options.max_answer_records);
        if (carried_out(r)) {
            if (notes) *notes = {plan.merge_note};
            return {};
        }
        if (const auto* e = std::get_if<Error>(&r))
            return failed(*e, bq.delete_instance >= 0
                                  ? bq.instances[static_cast<size_t>(bq.delete_instance)].pos
                                  : bq.answer_pos);
        if (notes) notes->push_back("merge given up: " + std::get<GaveUp>(r).why);
    }
    return bq.delete_instance >= 0 ? delete_query(bq, plan, options.deletes, notes)
                                   : answer_query(bq, plan, options.max_answer_records);
}

}  // namespace host::qbe
