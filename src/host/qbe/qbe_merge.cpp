// The merge plan: both tables are read once, side by side in the order of the
// linked key, and the matching (or, for a delete, the surviving) records of the
// driving table are written into a new table that one rename puts in place.
// Values compare as SQL's IS compares them under the BINARY collation: blank
// agrees with blank, numbers as numbers (an integer 5 agrees with a real 5.0),
// text and blobs byte for byte, and values of different kinds never agree. The
// order of both streams is checked as they are read; on the first record out of
// order, or anything else the merge cannot vouch for, it gives up before it has
// written anything, and the caller runs the SQL plan.
#include "qbe_merge.h"

#include "host/data/sqlite_db.h"
#include "host/data/table.h"

#include <sqlite3.h>

#include <cstring>
#include <memory>

namespace host::qbe {

namespace {

constexpr std::size_t k_batch = 32;

// Copies of the values of the records waiting to be inserted.
struct Pending {
    explicit Pending(std::size_t width) : width(width) {}
    ~Pending() { clear(); }
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;

    bool add(sqlite3_stmt* from, const std::vector<int>& columns) {
        for (int c : columns) {
            sqlite3_value* v = sqlite3_value_dup(sqlite3_column_value(from, c));
            if (!v) return false;
            values.push_back(v);
        }
        ++rows;
        return true;
    }
    void clear() {
        for (auto* v : values) sqlite3_value_free(v);
        values.clear();
        rows = 0;
    }

    std::size_t width;
    std::size_t rows = 0;
    std::vector<sqlite3_value*> values;
};

// A value of the current row of a statement (pointers valid until its next step).
struct Val {
    int type = SQLITE_NULL;
    std::int64_t i = 0;
    double d = 0;
    const void* p = nullptr;
    int n = 0;
};

Val column(sqlite3_stmt* st, int c) {
    Val v;
    v.type = sqlite3_column_type(st, c);
    switch (v.type) {
        case SQLITE_INTEGER:
            v.i = sqlite3_column_int64(st, c);
            break;
        case SQLITE_FLOAT:
            v.d = sqlite3_column_double(st, c);
            break;
        case SQLITE_TEXT:
            v.p = sqlite3_column_text(st, c);
            v.n = sqlite3_column_bytes(st, c);
            break;
        case SQLITE_BLOB:
            v.p = sqlite3_column_blob(st, c);
            v.n = sqlite3_column_bytes(st, c);
            break;
        default:
            break;
    }
    return v;
}

int rank(int type) {
    switch (type) {
        case SQLITE_NULL:
            return 0;
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return 1;
        case SQLITE_TEXT:
            return 2;
        default:
            return 3;
    }
}

template <class T>
int three_way(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// An integer against a real, exactly (as SQLite does, without rounding the
// integer to a double first).
int int_real(std::int64_t i, double r) {
    if (r < -9223372036854775808.0) return 1;
    if (r >= 9223372036854775808.0) return -1;
    const auto y = static_cast<std::int64_t>(r);
    if (i != y) return three_way(i, y);
    return three_way(static_cast<double>(i), r);
}

// SQLite's order of values: blank, numbers, text, blobs; BINARY collation.
int compare(const Val& a, const Val& b) {
    const int ra = rank(a.type), rb = rank(b.type);
    if (ra != rb) return three_way(ra, rb);
    switch (ra) {
        case 0:
            return 0;
        case 1:
            if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) return three_way(a.i, b.i);
            if (a.type == SQLITE_FLOAT && b.type == SQLITE_FLOAT) return three_way(a.d, b.d);
            if (a.type == SQLITE_INTEGER) return int_real(a.i, b.d);
            return -int_real(b.i, a.d);
        default: {
            const int n = std::min(a.n, b.n);
            if (n > 0)
                if (int c = std::memcmp(a.p, b.p, static_cast<size_t>(n))) return c < 0 ? -1 : 1;
            return three_way(a.n, b.n);
        }
    }
}

// A value kept past the next step: the previous key of a stream.
struct Kept {
    Val v;
    std::string bytes;
    bool set = false;

    void keep(const Val& x) {
        v = x;
        if (x.type == SQLITE_TEXT || x.type == SQLITE_BLOB) {
            bytes.assign(static_cast<const char*>(x.p), static_cast<size_t>(x.n));
            v.p = bytes.data();
        }
        set = true;
    }
};

struct Finalize {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, Finalize>;

class Merge {
  public:
    Merge(const BoundQuery& q, const MergePlan& m) : q_(q), m_(m) {}

    Outcome run() {
        const auto& d = inst(m_.drive);
        auto builder = m_.is_delete ? TableBuilder::create(d.file, d.layout,
                                                           d.layout[size_t(d.primary_key)].name)
                                    : TableBuilder::create(*q_.answer_file, q_.answer_layout);
        if (!builder) return builder.error();
        db_ = builder->db().handle();
        if (auto r = attach("md", m_.drive); !ok(r)) return r;
        if (auto r = attach("mo", m_.other); !ok(r)) return r;
        if (m_.is_delete)
            if (auto r = same_schema(builder->sql_name()); !ok(r)) return r;
        for (const auto& [a, b] : m_.checks) {
            if (auto r = binary("md", m_.drive, a); !ok(r)) return r;
            if (auto r = binary("mo", m_.other, b); !ok(r)) return r;
        }
        if (auto r = binary("md", m_.drive, m_.drive_key); !ok(r)) return r;
        if (auto r = binary("mo", m_.other, m_.other_key); !ok(r)) return r;

        const auto& o = inst(m_.other);
        const std::string dsql = "SELECT * FROM md." + sql::quote_ident(d.sql_table) +
                                 " ORDER BY " + sql::quote_ident(field(m_.drive, m_.drive_key));
        const std::string osql =
            "SELECT * FROM mo." + sql::quote_ident(o.sql_table) + " ORDER BY " +
            (m_.other_by_rowid ? std::string("rowid")
                               : sql::quote_ident(field(m_.other, m_.other_key)));
        std::vector<int> out = m_.output;
        if (m_.is_delete)
            for (size_t i = 0; i < d.layout.size(); ++i) out.push_back(static_cast<int>(i));
        std::string row = "(";
        for (size_t i = 0; i < out.size(); ++i) row += i ? ",?" : "?";
        row += ")";
        const std::string ins = "INSERT INTO main." + sql::quote_ident(builder->sql_name()) + " VALUES ";
        std::string batch_sql = ins + row;
        for (size_t i = 1; i < k_batch; ++i) batch_sql += "," + row;
        StmtPtr ds, os, is, bs;
        if (auto r = prepare(dsql, ds); !ok(r)) return r;
        if (auto r = prepare(osql, os); !ok(r)) return r;
        if (auto r = prepare(ins + row, is); !ok(r)) return r;
        if (auto r = prepare(batch_sql, bs); !ok(r)) return r;
        // Kept records wait here (copies of their values) until k_batch of them
        // go in with one INSERT, which costs SQLite far less per record.
        Pending pending(out.size());
        auto flush = [&](bool all) -> Outcome {
            bool more = false;
            if (pending.rows == k_batch) {
                for (size_t i = 0; i < pending.values.size(); ++i)
                    sqlite3_bind_value(bs.get(), static_cast<int>(i) + 1, pending.values[i]);
                if (auto r = step(bs.get(), more); !ok(r)) return r;
                sqlite3_reset(bs.get());
                pending.clear();
            } else if (all) {
                for (size_t k = 0; k < pending.rows; ++k) {
                    for (size_t i = 0; i < out.size(); ++i)
                        sqlite3_bind_value(is.get(), static_cast<int>(i) + 1,
                                           pending.values[k * out.size() + i]);
                    if (auto r = step(is.get(), more); !ok(r)) return r;
                    sqlite3_reset(is.get());
                }
                pending.clear();
            }
            return {};
        };

        // The columns of SELECT * are the layout's, in order.
        Kept dprev, oprev;
        bool orow = false;
        if (auto r = step(os.get(), orow); !ok(r)) return r;
        if (orow) oprev.keep(column(os.get(), m_.other_key));
        std::int64_t dropped = 0;
        for (;;) {
            bool drow = false;
            if (auto r = step(ds.get(), drow); !ok(r)) return r;
            if (!drow) break;
            const Val k = column(ds.get(), m_.drive_key);
            if (dprev.set && compare(dprev.v, k) >= 0)
                return GaveUp{d.host_name + " is not read in strictly increasing " +
                                   field(m_.drive, m_.drive_key) + " order"};
            dprev.keep(k);
            bool matched = false;
            while (orow) {
                const int c = compare(column(os.get(), m_.other_key), k);
                if (c > 0) break;
                if (c == 0 && !matched) matched = agree(ds.get(), os.get());
                if (auto r = step(os.get(), orow); !ok(r)) return r;
                if (!orow) break;
                const Val next = column(os.get(), m_.other_key);
                if (compare(oprev.v, next) > 0)
                    return GaveUp{o.host_name + " is not in " + field(m_.other, m_.other_key) +
                                       " order"};
                oprev.keep(next);
            }
            if (matched == m_.is_delete) {
                ++dropped;
                continue;
            }
            if (!pending.add(ds.get(), out)) return Error{"Cannot write the answer", "out of memory"};
            if (auto r = flush(false); !ok(r)) return r;
        }
        if (auto r = flush(true); !ok(r)) return r;
        ds.reset();
        os.reset();
        is.reset();
        bs.reset();
        // A delete that deletes nothing leaves the table's file as it was.
        if (m_.is_delete && dropped == 0) return {};
        if (auto s = builder->commit(); !s) return s.error();
        return {};
    }

  private:
    static bool ok(const Outcome& r) { return carried_out(r); }

    const BoundInstance& inst(int i) const { return q_.instances[static_cast<size_t>(i)]; }
    const std::string& field(int i, int f) const {
        return inst(i).layout[static_cast<size_t>(f)].name;
    }

    Error sqlite_error(const std::string& what) const { return Error{what, sqlite3_errmsg(db_)}; }

    Outcome prepare(const std::string& sql, StmtPtr& out) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            sqlite3_finalize(st);
            return sqlite_error("Cannot read the tables");
        }
        out.reset(st);
        return {};
    }

    Outcome step(sqlite3_stmt* st, bool& row) {
        const int rc = sqlite3_step(st);
        row = rc == SQLITE_ROW;
        if (rc == SQLITE_ROW || rc == SQLITE_DONE) return {};
        return sqlite_error("Cannot read the tables");
    }

    Outcome attach(const char* schema, int i) {
        StmtPtr st;
        if (auto r = prepare(std::string("ATTACH ? AS ") + schema, st); !ok(r)) return r;
        const std::string file = inst(i).file.string();
        sqlite3_bind_text(st.get(), 1, file.c_str(), static_cast<int>(file.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(st.get()) != SQLITE_DONE)
            return Error{"Cannot open the table " + file, sqlite3_errmsg(db_)};
        return {};
    }

    // The linked fields compare byte for byte only under the BINARY collation.
    Outcome binary(const char* schema, int i, int f) {
        const char* coll = nullptr;
        if (sqlite3_table_column_metadata(db_, schema, inst(i).sql_table.c_str(),
                                          field(i, f).c_str(), nullptr, &coll, nullptr, nullptr,
                                          nullptr) != SQLITE_OK ||
            !coll || sqlite3_stricmp(coll, "BINARY") != 0)
            return GaveUp{inst(i).host_name + "." + field(i, f) + " has another collation"};
        return {};
    }

    // The rebuilt table must be the deleted one in all but its records: the
    // same definition and nothing beside it (no index, no trigger).
    Outcome same_schema(const std::string& name) {
        StmtPtr st;
        if (auto r =
                prepare("SELECT (SELECT group_concat(type || ':' || name || ':' || "
                        "coalesce(sql, ''), '|') FROM md.sqlite_schema) IS "
                        "(SELECT group_concat(type || ':' || name || ':' || coalesce(sql, ''), "
                        "'|') FROM main.sqlite_schema), ? = ?",
                        st);
            !ok(r))
            return r;
        const std::string& own = inst(m_.drive).sql_table;
        sqlite3_bind_text(st.get(), 1, own.c_str(), static_cast<int>(own.size()), SQLITE_STATIC);
        sqlite3_bind_text(st.get(), 2, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
        if (sqlite3_step(st.get()) != SQLITE_ROW) return sqlite_error("Cannot read the tables");
        if (!sqlite3_column_int(st.get(), 0) || !sqlite3_column_int(st.get(), 1))
            return GaveUp{inst(m_.drive).host_name +
                               " is defined otherwise than a rebuilt table would be"};
        return {};
    }

    bool agree(sqlite3_stmt* ds, sqlite3_stmt* os) const {
        for (const auto& [a, b] : m_.checks)
            if (compare(column(ds, a), column(os, b)) != 0) return false;
        return true;
    }

    const BoundQuery& q_;
    const MergePlan& m_;
    sqlite3* db_ = nullptr;
};

}  // namespace

Outcome run_merge(const BoundQuery& q, const MergePlan& m) { return Merge(q, m).run(); }

}  // namespace host::qbe
