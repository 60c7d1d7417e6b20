// The executor: carries out a parsed, bound and translated query by the
// merge plan or the SQL plans, writing an answer table or deleting records.
#include "qbe_exec.h"

#include <variant>

#include <sqlite3.h>

#include "host/data/table.h"
#include "host/data/table_memo.h"
#include "host/data/table_writes.h"
#include "qbe_bind.h"
#include "qbe_merge.h"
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

// The records of a table, when this process wrote it (or is writing it) and
// it is unchanged since.
std::shared_ptr<const MemoTable> memo_of(const std::filesystem::path& file) {
    if (auto p = writes::pending(file); p.any) return p.table;
    return memo::recall(file);
}

std::string with_thousands(std::int64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// SQLite evaluates the wrapped value as each record goes into the sort of
// DISTINCT ... ORDER BY, duplicates included, and again as each distinct
// record comes out of it: so the calls pass twice the limit only when more
// than `limit` records went into the sort, which then holds at most twice the
// limit. (A plan that evaluates it once per record stops at twice the limit.)
void answer_row_fn(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
    auto* count = static_cast<AnswerCount*>(sqlite3_user_data(ctx));
    if (++count->calls > 2 * count->limit) {
        const std::string why =
            "the answer would pass " + with_thousands(count->limit) + " records";
        sqlite3_result_error(ctx, why.c_str(), -1);
        return;
    }
    sqlite3_result_value(ctx, argv[0]);
}

// Builds the answer in a new table file beside the old one and renames it
// into place only when the whole answer is written.
Status answer_query(const BoundQuery& b, Plan plan, std::int64_t max_records) {
    auto builder = TableBuilder::create(*b.answer_file, b.answer_layout);
    if (!builder) return failed(builder.error(), b.answer_pos);
    auto& db = builder->db();
    AnswerCount count{0, max_records};
    Status s = db.exec("PRAGMA temp_store=MEMORY");
    if (s) s = define_answer_row(db, count);
    if (s) s = attach_all(db, plan);
    if (s && plan.counted) {
        // The counted value keeps its column's collation, so that the answer's
        // duplicates and order are those of the column itself.
        const auto& c = *plan.counted;
        auto coll = db.collation(c.schema, c.table, c.column);
        if (!coll)
            s = coll.error();
        else if (!coll->empty())
            plan.main.sql.insert(c.at, " COLLATE " + sql::quote_ident(*coll));
    }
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

}  // namespace

Status define_answer_row(sql::Db& db, AnswerCount& count) {
    return db.define_stateful_function(k_answer_row_fn, 1, answer_row_fn, &count);
}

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
        // Runs of equal keys are merged on the files only.
        const bool in_memory = plan.merge->drive_key_unique && !plan.merge->other_sorted;
        auto d = in_memory ? memo_of(bq.instances[static_cast<size_t>(plan.merge->drive)].file)
                           : nullptr;
        auto o = d ? memo_of(bq.instances[static_cast<size_t>(plan.merge->other)].file) : nullptr;
        if (d && o) {
            const MemoryMergeResult r = merge_in_memory(bq, *plan.merge, *d, *o);
            if (const auto* mm = std::get_if<MemoryMerge>(&r)) {
                const bool del = bq.delete_instance >= 0;
                const auto& target =
                    del ? bq.instances[static_cast<size_t>(bq.delete_instance)].file
                        : *bq.answer_file;
                if (!mm->unchanged)
                    if (auto s = writes::write(target, mm->table); !s)
                        return failed(
                            s.error(),
                            del ? bq.instances[static_cast<size_t>(bq.delete_instance)].pos
                                : bq.answer_pos);
                if (notes) *notes = {plan.merge_note + ", in memory"};
                return {};
            }
            if (const auto* e = std::get_if<Error>(&r)) return failed(*e, bq.query_pos);
            if (notes) notes->push_back("merge in memory given up: " + std::get<GaveUp>(r).why);
        }
    }
    // The plans below read the table files: every replacement asked for
    // before this query must be in place.
    (void)writes::settle();
    if (plan.merge && options.merge) {
        const Outcome r = run_merge(bq, *plan.merge);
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
                                   : answer_query(bq, std::move(plan), options.max_answer_records);
}

}  // namespace host::qbe
