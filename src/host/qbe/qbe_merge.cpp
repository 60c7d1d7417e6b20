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

#include <cstring>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "host/os/text.h"
#include "host/tables/sqlite_db.h"
#include "host/tables/table.h"
#include "host/tables/table_memo.h"

namespace host::qbe {

namespace {

using sql::Cell;
using sql::Type;

// A value kept past the next step of its statement: a copy of its bytes.
struct Kept {
    Cell v;
    std::string bytes;
    bool set = false;

    void keep(const Cell& x) {
        v = x;
        if (x.type == Type::Text || x.type == Type::Blob) {
            bytes.assign(x.bytes);
            v.bytes = bytes;
        }
        set = true;
    }
    Kept() = default;
    Kept(const Kept& o) : bytes(o.bytes), set(o.set) { rebind(o.v); }
    Kept& operator=(const Kept& o) {
        bytes = o.bytes;
        set = o.set;
        rebind(o.v);
        return *this;
    }

  private:
    void rebind(const Cell& c) {
        v = c;
        if (c.type == Type::Text || c.type == Type::Blob) v.bytes = bytes;
    }
};

// Copies of the values of the records waiting to be inserted.
struct Pending {
    explicit Pending(std::size_t width) : width(width) {}

    void add(const sql::Stmt& from, const std::vector<int>& columns) {
        for (int c : columns) values.emplace_back().keep(from.column(c));
        ++rows;
    }
    void clear() {
        values.clear();
        rows = 0;
    }

    std::size_t width;
    std::size_t rows = 0;
    std::vector<Kept> values;
};

int rank(Type type) {
    switch (type) {
        case Type::Null:
            return 0;
        case Type::Integer:
        case Type::Real:
            return 1;
        case Type::Text:
            return 2;
        default:
            return 3;
    }
}

template <class T>
int three_way(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// SQLite's order of values: blank, numbers, text, blobs; BINARY collation.
int compare(const Cell& a, const Cell& b) {
    const int ra = rank(a.type), rb = rank(b.type);
    if (ra != rb) return three_way(ra, rb);
    switch (ra) {
        case 0:
            return 0;
        case 1:
            if (a.type == Type::Integer && b.type == Type::Integer) return three_way(a.i, b.i);
            if (a.type == Type::Real && b.type == Type::Real) return three_way(a.d, b.d);
            if (a.type == Type::Integer) return host::compare_int_real(a.i, b.d);
            return -host::compare_int_real(b.i, a.d);
        default: {
            const std::size_t n = std::min(a.bytes.size(), b.bytes.size());
            if (n > 0)
                if (int c = std::memcmp(a.bytes.data(), b.bytes.data(), n)) return c < 0 ? -1 : 1;
            return three_way(a.bytes.size(), b.bytes.size());
        }
    }
}

// Longer runs of one key in the other table are left to the SQL plan's index:
// the merge tests each record of a run against all of it.
constexpr std::size_t k_longest_run = 256;

// A failure of SQLite while the merge reads or writes, with SQLite's reason.
Error reading(const Error& e) { return Error{"Cannot read the tables", e.why, 0, 0, e.code}; }

class Merge {
  public:
    Merge(const BoundQuery& q, const MergePlan& m, std::int64_t answer_limit)
        : q_(q), m_(m), answer_limit_(answer_limit) {}

    // A side that would have to be sorted is first read as it is stored: when
    // the linked field keeps the stored order (names whose matched form sorts
    // as they do, as most do), no sort is needed. At the first record out of
    // order the merge starts again, sorting.
    Outcome run() {
        if (!m_.drive_key_unique || m_.other_sorted) {
            stored_ = true;
            Outcome r = run_once();
            if (!order_broke_) return r;
            stored_ = false;
        }
        return run_once();
    }

  private:
    Outcome run_once() {
        const auto& d = inst(m_.drive);
        auto builder = m_.is_delete ? TableBuilder::create(d.file, d.layout,
                                                           d.layout[size_t(d.primary_key)].name)
                                    : TableBuilder::create(*q_.answer_file, q_.answer_layout);
        if (!builder) return builder.error();
        sql::Db& db = builder->db();
        if (auto r = attach(db, "md", m_.drive); !ok(r)) return r;
        if (auto r = attach(db, "mo", m_.other); !ok(r)) return r;
        if (m_.is_delete) {
            auto alike = defined_alike(db, "md", d.sql_table, builder->sql_name());
            if (!alike) return reading(alike.error());
            if (!*alike)
                return GaveUp{d.host_name + " is defined otherwise than a rebuilt table would be"};
        }
        for (const auto& [a, b] : m_.checks) {
            if (auto r = binary(db, "md", m_.drive, a); !ok(r)) return r;
            if (auto r = binary(db, "mo", m_.other, b); !ok(r)) return r;
        }
        if (auto r = binary(db, "md", m_.drive, m_.drive_key); !ok(r)) return r;
        if (auto r = binary(db, "mo", m_.other, m_.other_key); !ok(r)) return r;

        const auto& o = inst(m_.other);
        std::string dsql = "SELECT * FROM md." + sql::quote_ident(d.sql_table) + " ORDER BY ";
        if (m_.drive_key_unique)
            dsql += sql::quote_ident(field(m_.drive, m_.drive_key));
        else if (stored_)
            dsql += sql::quote_ident(field(m_.drive, m_.drive_primary));
        else
            dsql += sql::quote_ident(field(m_.drive, m_.drive_key)) + ", " +
                    sql::quote_ident(field(m_.drive, m_.drive_primary));
        // With helper threads, SQLite sorts runs side by side; without, one.
        if (!stored_ && (!m_.drive_key_unique || m_.other_sorted))
            std::ignore = db.exec("PRAGMA threads = 4");
        // The other table gives only its linked fields (the others stand as
        // blanks in their places), so that a sort of it moves no more than
        // the merge reads.
        std::vector<bool> needed(o.layout.size(), false);
        needed[static_cast<size_t>(m_.other_key)] = true;
        for (const auto& [a, b] : m_.checks) needed[static_cast<size_t>(b)] = true;
        for (const auto& band : m_.bands) needed[static_cast<size_t>(band.other_field)] = true;
        std::string ocols;
        for (size_t i = 0; i < o.layout.size(); ++i)
            ocols += (i ? ", " : "") +
                     (needed[i] ? sql::quote_ident(o.layout[i].name) : std::string("NULL"));
        std::string oorder = m_.other_by_rowid ? std::string("rowid")
                                               : sql::quote_ident(field(m_.other, m_.other_key));
        if (m_.other_sorted && stored_)
            oorder = o.without_rowid && o.primary_key >= 0
                         ? sql::quote_ident(field(m_.other, o.primary_key))
                         : std::string("rowid");
        const std::string osql =
            "SELECT " + ocols + " FROM mo." + sql::quote_ident(o.sql_table) + " ORDER BY " + oorder;
        std::vector<int> out = m_.output;
        if (m_.is_delete)
            for (size_t i = 0; i < d.layout.size(); ++i) out.push_back(static_cast<int>(i));
        auto ds = db.prepare(dsql);
        if (!ds) return reading(ds.error());
        auto os = db.prepare(osql);
        if (!os) return reading(os.error());
        // Survivors read in another order than the table's key go first into a
        // temporary table (no declared types, so values stay as they are), and
        // from there into the rebuilt table in key order, so that its file is
        // the one a rebuild in key order makes.
        const bool regroup = m_.is_delete && !m_.drive_key_unique && !stored_;
        std::string into = "main." + sql::quote_ident(builder->sql_name());
        if (regroup) {
            std::string cols;
            for (size_t i = 0; i < d.layout.size(); ++i)
                cols += (i ? ", " : "") + sql::quote_ident(d.layout[i].name);
            if (auto s = db.exec("CREATE TEMP TABLE dircomp_survivors (" + cols + ")"); !s)
                return reading(s.error());
            into = "temp.dircomp_survivors";
        }
        auto ins = BatchInsert::prepare(db, into, static_cast<int>(out.size()));
        if (!ins) return reading(ins.error());
        // Kept records wait here (copies of their values) until a whole batch
        // of them can go in.
        Pending pending(out.size());
        auto flush = [&](bool all) -> Outcome {
            if (pending.rows < BatchInsert::k_batch && !all) return {};
            Status s = ins->insert(pending.rows, [&](sql::Stmt& st, std::size_t k, int first) {
                Status b;
                for (size_t i = 0; i < out.size() && b; ++i)
                    b = st.bind_cell(first + static_cast<int>(i),
                                     pending.values[k * out.size() + i].v, false);
                return b;
            });
            pending.clear();
            if (!s) return reading(s.error());
            return {};
        };

        // The columns of both reads are the layout's, in order. The other table's
        // run of records with the drive's key waits in `run`, its linked values
        // only, so that a run of equal drive keys meets all of it.
        std::vector<int> kept_columns;
        for (const auto& [a, b] : m_.checks) kept_columns.push_back(b);
        for (const auto& band : m_.bands) kept_columns.push_back(band.other_field);
        std::vector<std::vector<Kept>> run;
        Kept run_key;
        Kept dprev, oprev;
        bool orow = false;
        if (auto r = step(*os, orow); !ok(r)) return r;
        if (orow) oprev.keep(os->column(m_.other_key));
        std::int64_t dropped = 0, written = 0;
        for (;;) {
            bool drow = false;
            if (auto r = step(*ds, drow); !ok(r)) return r;
            if (!drow) break;
            const Cell k = ds->column(m_.drive_key);
            if (dprev.set) {
                const int c = compare(dprev.v, k);
                if (m_.drive_key_unique ? c >= 0 : c > 0) {
                    order_broke_ = stored_ && !m_.drive_key_unique;
                    return GaveUp{d.host_name + " is not read in " +
                                  (m_.drive_key_unique ? "strictly increasing " : "") +
                                  field(m_.drive, m_.drive_key) + " order"};
                }
            }
            dprev.keep(k);
            if (!run_key.set || compare(run_key.v, k) != 0) {
                run.clear();
                while (orow) {
                    const int c = compare(os->column(m_.other_key), k);
                    if (c > 0) break;
                    if (c == 0) {
                        if (run.size() == k_longest_run)
                            return GaveUp{"runs of equal " + field(m_.other, m_.other_key) +
                                          " in " + o.host_name + " are too long to merge"};
                        auto& kept = run.emplace_back(kept_columns.size());
                        for (size_t i = 0; i < kept_columns.size(); ++i)
                            kept[i].keep(os->column(kept_columns[i]));
                    }
                    if (auto r = step(*os, orow); !ok(r)) return r;
                    if (!orow) break;
                    const Cell next = os->column(m_.other_key);
                    if (compare(oprev.v, next) > 0) {
                        order_broke_ = stored_ && m_.other_sorted;
                        return GaveUp{o.host_name + " is not in " + field(m_.other, m_.other_key) +
                                      " order"};
                    }
                    oprev.keep(next);
                }
                run_key.keep(k);
            }
            bool matched = false;
            for (const auto& kept : run) {
                auto a = agree(*ds, kept);
                if (!a) return GaveUp{"a banded field holds a text"};
                if ((matched = *a)) break;
            }
            if (matched == m_.is_delete) {
                ++dropped;
                continue;
            }
            if (!m_.is_delete && ++written > answer_limit_) return answer_too_large(answer_limit_);
            pending.add(*ds, out);
            if (auto r = flush(false); !ok(r)) return r;
        }
        if (auto r = flush(true); !ok(r)) return r;
        *ds = sql::Stmt();
        *os = sql::Stmt();
        *ins = BatchInsert();
        // A delete that deletes nothing leaves the table's file as it was.
        if (m_.is_delete && dropped == 0) return {};
        if (regroup)
            if (auto s = db.exec("INSERT INTO main." + sql::quote_ident(builder->sql_name()) +
                                 " SELECT * FROM temp.dircomp_survivors ORDER BY " +
                                 sql::quote_ident(field(m_.drive, d.primary_key)));
                !s)
                return reading(s.error());
        if (auto s = builder->commit(); !s) return s.error();
        return {};
    }

    static bool ok(const Outcome& r) { return carried_out(r); }

    const BoundInstance& inst(int i) const { return q_.instances[static_cast<size_t>(i)]; }
    const std::string& field(int i, int f) const {
        return inst(i).layout[static_cast<size_t>(f)].name;
    }

    static Outcome step(sql::Stmt& st, bool& row) {
        auto r = st.step();
        if (!r) return reading(r.error());
        row = r.value();
        return {};
    }

    Outcome attach(sql::Db& db, const char* schema, int i) {
        auto st = db.prepare(std::string("ATTACH ? AS ") + schema);
        if (!st) return reading(st.error());
        const std::string file = inst(i).file.string();
        Status s = st->bind_text(1, file);
        if (s) s = st->run();
        if (!s) return Error{"Cannot open the table " + file, s.error().why, 0, 0, s.error().code};
        return {};
    }

    // The linked fields compare byte for byte only under the BINARY collation.
    Outcome binary(sql::Db& db, const char* schema, int i, int f) {
        auto coll = db.collation(schema, inst(i).sql_table, field(i, f));
        if (!coll || !iequals(*coll, "BINARY"))
            return GaveUp{inst(i).host_name + "." + field(i, f) + " has another collation"};
        return {};
    }

    // Nothing when a band meets a value that is neither blank nor a number
    // (SQL would read a number out of a text; the merge leaves that to it).
    // `kept` holds the other record's values of the checks, then of the bands.
    std::optional<bool> agree(const sql::Stmt& ds, const std::vector<Kept>& kept) const {
        size_t i = 0;
        for (const auto& [a, b] : m_.checks)
            if (compare(ds.column(a), kept[i++].v) != 0) return false;
        for (const auto& band : m_.bands) {
            auto x = number(ds.column(band.drive_field));
            auto y = number(kept[i++].v);
            if (!x || !y) return std::nullopt;
            if (!band_agrees(*x, *y, band.ranges)) return false;
        }
        return true;
    }

    // A blank (an empty optional inside) or a number; nothing for any other value.
    static std::optional<std::optional<double>> number(const Cell& c) {
        switch (c.type) {
            case Type::Null:
                return std::optional<double>();
            case Type::Integer:
                return std::optional<double>(static_cast<double>(c.i));
            case Type::Real:
                return std::optional<double>(c.d);
            default:
                return std::nullopt;
        }
    }

    const BoundQuery& q_;
    const MergePlan& m_;
    const std::int64_t answer_limit_;
    bool stored_ = false;       // this attempt reads the sides as stored
    bool order_broke_ = false;  // and found a record out of the linked order
};

}  // namespace

Outcome run_merge(const BoundQuery& q, const MergePlan& m, std::int64_t answer_limit) {
    return Merge(q, m, answer_limit).run();
}

}  // namespace host::qbe
