// Table files: opening, reading in table order, in-place changes, and atomic
// replacement through TableBuilder.
#include "table.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <system_error>
#include <tuple>

#include <sqlite3.h>

#include "fields.h"
#include "host/os/os.h"
#include "paths.h"
#include "table_memo.h"
#include "table_writes.h"

namespace host {

namespace fs = std::filesystem;

std::string declared_type(const Field& f) {
    switch (f.type) {
        case FieldType::Alpha:
            return "VARCHAR(" + std::to_string(f.width > 0 ? f.width : 255) + ")";
        // NUMERIC, not DOUBLE: a real column turns every integer into a double,
        // which cannot hold a size past 2^53 exactly. Tables written before
        // declare DOUBLE and still read as number fields.
        case FieldType::Number:
            return "NUMERIC";
        case FieldType::Integer:
            return "INTEGER";
    }
    return "VARCHAR(255)";
}

Field field_from_declared(std::string name, std::string_view decl) {
    std::string up;
    for (char c : decl) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Field f{std::move(name), FieldType::Alpha, 255};
    if (up.find("INT") != std::string::npos) {
        f.type = FieldType::Integer;
        f.width = 0;
    } else if (up.find("CHAR") != std::string::npos || up.find("TEXT") != std::string::npos ||
               up.find("CLOB") != std::string::npos) {
        auto open = up.find('(');
        if (open != std::string::npos) {
            int w = std::atoi(up.c_str() + open + 1);
            if (w > 0) f.width = w;
        }
    } else if (up.find("REAL") != std::string::npos || up.find("DOUB") != std::string::npos ||
               up.find("FLOA") != std::string::npos || up.find("NUM") != std::string::npos ||
               up.find("DEC") != std::string::npos) {
        f.type = FieldType::Number;
        f.width = 0;
    }
    return f;
}

const Layout& file_list_layout() {
    static const Layout l = [] {
        Layout out;
        for (std::size_t k = 0; k < k_listed_fields; ++k) out.push_back(k_fields[k].field());
        return out;
    }();
    return l;
}

const Layout& dircomp_layout() {
    static const Layout l = {{"Directory_one", FieldType::Alpha, 80},
                             {"Directory_two", FieldType::Alpha, 80}};
    return l;
}

Status bind_row(sql::Stmt& st, const Row& row, int first, bool copy) {
    for (size_t i = 0; i < row.size(); ++i) {
        int p = first + static_cast<int>(i);
        Status s;
        if (auto* d = std::get_if<double>(&row[i]))
            s = st.bind_double(p, *d);
        else if (auto* t = std::get_if<std::string>(&row[i]))
            s = copy ? st.bind_text(p, *t) : st.bind_text_nocopy(p, *t);
        else
            s = st.bind_null(p);
        if (!s) return s;
    }
    return {};
}

Row read_row(const sql::Stmt& st, int n) {
    Row r;
    r.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        switch (st.column_type(i)) {
            case SQLITE_NULL:
                r.emplace_back(std::monostate{});
                break;
            case SQLITE_INTEGER:
            case SQLITE_FLOAT:
                r.emplace_back(st.column_double(i));
                break;
            default:
                r.emplace_back(st.column_text(i));
                break;
        }
    }
    return r;
}

std::string table_sql_name(const fs::path& file) {
    auto stem = file.stem().string();
    return stem.empty() ? std::string("table") : stem;
}

namespace {

std::string select_list(const Layout& l) {
    std::string s;
    for (size_t i = 0; i < l.size(); ++i) s += (i ? "," : "") + sql::quote_ident(l[i].name);
    return s;
}

}  // namespace

Result<BatchInsert> BatchInsert::prepare(sql::Db& db, const std::string& table, int columns) {
    std::string row = "(";
    for (int i = 0; i < columns; ++i) row += i ? ",?" : "?";
    row += ")";
    const std::string ins = "INSERT INTO " + table + " VALUES ";
    BatchInsert b;
    b.columns_ = columns;
    auto single = db.prepare(ins + row);
    if (!single) return single.error();
    b.single_ = std::move(single.value());
    b.batch_sql_ = ins + row;
    for (size_t i = 1; i < k_batch; ++i) b.batch_sql_ += "," + row;
    return b;
}

Status BatchInsert::insert(std::size_t records, const Binder& bind) {
    Status s;
    if (records == k_batch && !batch_sql_.empty()) {
        // Without the batch (too many parameters for SQLite), records go one by one.
        if (auto batch = single_.prepare_beside(batch_sql_)) batch_ = std::move(batch.value());
        batch_sql_.clear();
    }
    if (records == k_batch && batch_.valid()) {
        for (size_t i = 0; i < records && s; ++i)
            s = bind(batch_, i, 1 + columns_ * static_cast<int>(i));
        if (s) s = batch_.run();
        if (auto r = batch_.reset(); s) s = r;
        return s;
    }
    for (size_t i = 0; i < records && s; ++i) {
        s = bind(single_, i, 1);
        if (s) s = single_.run();
        if (auto r = single_.reset(); s) s = r;
    }
    return s;
}

Result<bool> defined_alike(sql::Db& db, const std::string& schema, const std::string& table,
                           const std::string& main_table) {
    const std::string definitions =
        "(SELECT group_concat(type || ':' || name || ':' || coalesce(sql, ''), '|') FROM ";
    auto st = db.prepare("SELECT " + definitions + sql::quote_ident(schema) +
                         ".sqlite_schema) IS " + definitions + "main.sqlite_schema) AND ? = ?");
    if (!st) return st.error();
    if (auto r = st->bind_text(1, table); !r) return r.error();
    if (auto r = st->bind_text(2, main_table); !r) return r.error();
    auto row = st->step();
    if (!row) return row.error();
    return st->column_int(0) != 0;
}

Result<Table> Table::open(const fs::path& file, bool writable) {
    const std::string what = "Cannot open the table " + file.string();
    // A table still being replaced in the background is read once it is in
    // place (its failure, if it fails, is the batch's to report).
    if (writes::pending(file).any) std::ignore = writes::settle();
    std::error_code ec;
    if (!fs::exists(file, ec)) return Error{what, "there is no such table"};
    if (fs::is_directory(file, ec)) return Error{what, "it is a directory, not a table"};
    // Opened for writing whenever the file allows it, so that a journal left by
    // an interrupted change is rolled back instead of making the table unreadable.
    // A table opened to be changed is changed in its own file, never through
    // a link in its place.
    const bool can_write = writable || os::can_write(file);
    auto db = sql::Db::open(file, writable    ? sql::Db::Mode::Change
                                  : can_write ? sql::Db::Mode::ReadWrite
                                              : sql::Db::Mode::ReadOnly);
    if (!db) return Error{what, db.error().why};
    Table t;
    t.db_ = std::move(db.value());
    t.file_ = file;
    auto st = t.db_.prepare(
        "SELECT name FROM sqlite_schema WHERE type='table' AND name NOT LIKE 'sqlite\\_%' ESCAPE "
        "'\\'");
    if (!st) return Error{what, "the file is not a table (" + st.error().why + ")"};
    std::vector<std::string> names;
    for (;;) {
        auto r = st->step();
        if (!r) return Error{what, "the file is not a table (" + r.error().why + ")"};
        if (!r.value()) break;
        names.push_back(st->column_text(0));
    }
    if (names.size() != 1)
        return Error{what, "the file holds " + std::to_string(names.size()) +
                               " tables; a table file holds exactly one"};
    t.sql_name_ = names[0];
    // The pragma itself, not its table-valued form: that one builds a virtual
    // table for every statement, several times the cost of the reading.
    auto info = t.db_.prepare("PRAGMA main.table_info(" + sql::quote_ident(t.sql_name_) + ")");
    if (!info) return Error{what, info.error().why};
    int pk_count = 0;
    std::string pk_name;
    // cid, name, type, notnull, dflt_value, pk
    for (;;) {
        auto r = info->step();
        if (!r) return Error{what, r.error().why};
        if (!r.value()) break;
        t.layout_.push_back(field_from_declared(info->column_text(1), info->column_text_view(2)));
        if (info->column_int(5) > 0) {
            ++pk_count;
            pk_name = info->column_text(1);
        }
    }
    if (pk_count == 1) t.key_ = pk_name;
    return t;
}

int Table::field_index(std::string_view name) const {
    for (size_t i = 0; i < layout_.size(); ++i)
        if (iequals(layout_[i].name, name)) return static_cast<int>(i);
    return -1;
}

Result<std::int64_t> Table::count() {
    auto st = db_.prepare("SELECT count(*) FROM " + sql::quote_ident(sql_name_));
    if (!st) return st.error();
    auto r = st->step();
    if (!r) return r.error();
    return st->column_int(0);
}

Result<std::vector<Row>> Table::rows(std::int64_t offset, std::int64_t limit) {
    std::vector<Row> out;
    auto st = db_.prepare("SELECT " + select_list(layout_) + " FROM " +
                          sql::quote_ident(sql_name_) + " LIMIT ? OFFSET ?");
    if (!st) return st.error();
    if (auto s = st->bind_int(1, limit); !s) return s.error();
    if (auto s = st->bind_int(2, offset); !s) return s.error();
    const int n = static_cast<int>(layout_.size());
    for (;;) {
        auto r = st->step();
        if (!r) return r.error();
        if (!r.value()) break;
        out.push_back(read_row(*st, n));
    }
    return out;
}

Status Table::for_each(const std::function<bool(const Row&)>& f) {
    auto st =
        db_.prepare("SELECT " + select_list(layout_) + " FROM " + sql::quote_ident(sql_name_));
    if (!st) return st.error();
    const int n = static_cast<int>(layout_.size());
    for (;;) {
        auto r = st->step();
        if (!r) return r.status();
        if (!r.value()) return {};
        if (!f(read_row(*st, n))) return {};
    }
}

Status Table::append(const std::vector<Row>& rows) {
    std::string ph;
    for (size_t i = 0; i < layout_.size(); ++i) ph += i ? ",?" : "?";
    auto tx = sql::Transaction::begin(db_);
    if (!tx) return tx.status();
    auto st = db_.prepare("INSERT INTO " + sql::quote_ident(sql_name_) + " (" +
                          select_list(layout_) + ") VALUES (" + ph + ")");
    if (!st) return st.error();
    for (const auto& row : rows) {
        if (row.size() != layout_.size()) {
            return Error{"Cannot add a record to " + file_.string(),
                         "the record has " + std::to_string(row.size()) + " fields, the table " +
                             std::to_string(layout_.size())};
        }
        Status s = bind_row(*st, row);
        if (s) s = st->run();
        if (s) s = st->reset();
        if (!s) return s;
    }
    return tx->commit();
}

Result<std::string> Table::row_locator(std::int64_t index, std::vector<Value>& keyvals) {
    const std::string col = key_ ? sql::quote_ident(*key_) : std::string("rowid");
    auto st =
        db_.prepare("SELECT " + col + " FROM " + sql::quote_ident(sql_name_) + " LIMIT 1 OFFSET ?");
    if (!st) return st.error();
    if (auto s = st->bind_int(1, index); !s) return s.error();
    auto r = st->step();
    if (!r) return r.error();
    if (!r.value())
        return Error{"Cannot change record " + std::to_string(index + 1) + " of " + file_.string(),
                     "the table has no such record"};
    keyvals = read_row(*st, 1);
    if (!key_) keyvals[0] = static_cast<double>(st->column_int(0));
    return col;
}

Status Table::update_row(std::int64_t index, const Row& row) {
    if (row.size() != layout_.size())
        return Error{"Cannot change a record of " + file_.string(), "wrong number of fields"};
    std::vector<Value> keyvals;
    auto col = row_locator(index, keyvals);
    if (!col) return col.status();
    std::string set;
    for (size_t i = 0; i < layout_.size(); ++i)
        set += (i ? "," : "") + sql::quote_ident(layout_[i].name) + "=?";
    auto st = db_.prepare("UPDATE " + sql::quote_ident(sql_name_) + " SET " + set + " WHERE " +
                          col.value() + "=?");
    if (!st) return st.error();
    Status s = bind_row(*st, row);
    if (s)
        s = key_ ? bind_row(*st, keyvals, static_cast<int>(row.size()) + 1)
                 : st->bind_int(static_cast<int>(row.size()) + 1,
                                static_cast<std::int64_t>(std::get<double>(keyvals[0])));
    if (s) s = st->run();
    return s;
}

Status Table::delete_row(std::int64_t index) {
    std::vector<Value> keyvals;
    auto col = row_locator(index, keyvals);
    if (!col) return col.status();
    auto st =
        db_.prepare("DELETE FROM " + sql::quote_ident(sql_name_) + " WHERE " + col.value() + "=?");
    if (!st) return st.error();
    Status s = key_ ? bind_row(*st, keyvals)
                    : st->bind_int(1, static_cast<std::int64_t>(std::get<double>(keyvals[0])));
    if (s) s = st->run();
    return s;
}

Status Table::delete_all() { return db_.exec("DELETE FROM " + sql::quote_ident(sql_name_)); }

// ---------------------------------------------------------------------------

namespace {

Status leave_wal_mode(const fs::path& file) {
    std::error_code ec;
    const std::string wal = file.string() + "-wal", shm = file.string() + "-shm";
    if (!fs::exists(wal, ec) && !fs::exists(shm, ec)) return {};
    // Left of a file that is gone, they belong to nothing now. Beside a link
    // they belong to no database either (SQLite reaches a link's target by
    // the target's own name), and the link is replaced, not followed: its
    // target is not opened, let alone taken out of WAL mode.
    if (!fs::exists(file, ec) || fs::is_symlink(fs::symlink_status(file, ec))) {
        fs::remove(wal, ec);
        fs::remove(shm, ec);
        return {};
    }
    const std::string held = "another program has it open (" + fs::path(wal).filename().string() +
                             "); close that program, then compare again";
    auto old = sql::Db::open(file, sql::Db::Mode::ReadWrite);
    if (!old) return Error{"", held};
    auto mode = old->prepare("PRAGMA journal_mode=DELETE");
    if (!mode) return Error{"", held};
    auto row = mode->step();
    if (!row || !row.value() || mode->column_text(0) != "delete") return Error{"", held};
    mode = sql::Stmt();
    old = sql::Db();
    // Out of WAL mode with no other connection: what is left of it is stale.
    fs::remove(wal, ec);
    fs::remove(shm, ec);
    return {};
}

}  // namespace

namespace {

// The field `key` names in `layout` (-1 for none); an error when there is no
// such field.
Result<int> key_index_of(const std::string& what, const Layout& layout,
                         const std::optional<std::string>& key) {
    if (!key) return -1;
    for (size_t i = 0; i < layout.size(); ++i)
        if (iequals(layout[i].name, *key)) return static_cast<int>(i);
    return Error{what, "the table has no field " + *key};
}

// The CREATE TABLE text a new table is made with.
std::string create_table_text(const std::string& sql_name, const Layout& layout, int key_index) {
    std::string cols;
    for (const auto& f : layout)
        cols += (cols.empty() ? "" : ", ") + sql::quote_ident(f.name) + " " + declared_type(f);
    std::string ddl = "CREATE TABLE " + sql::quote_ident(sql_name) + " (" + cols;
    if (key_index >= 0) ddl += ", PRIMARY KEY (" + sql::quote_ident(layout[key_index].name) + ")";
    ddl += ")";
    if (key_index >= 0) ddl += " WITHOUT ROWID";
    return ddl;
}

}  // namespace

namespace {

// Whether the database holds the one table `name`, as TableBuilder creates it
// for `layout` and `key_index`, and no record in it.
bool empty_as_built(const fs::path& file, const std::string& name, const Layout& layout,
                    int key_index) {
    auto db = sql::Db::open(file, sql::Db::Mode::ReadOnly);
    if (!db) return false;
    auto q = db->prepare(
        "SELECT (SELECT group_concat(type || ':' || name || ':' || tbl_name || ':' || sql, '|') "
        "FROM sqlite_schema) IS ? AND NOT EXISTS (SELECT 1 FROM " +
        sql::quote_ident(name) + ")");
    if (!q || !q->bind_text(1, "table:" + name + ":" + name + ":" +
                                   create_table_text(name, layout, key_index)))
        return false;
    auto row = q->step();
    return row && row.value() && q->column_int(0) == 1;
}

}  // namespace

bool holds_empty_table(const fs::path& file, const Layout& layout,
                       const std::optional<std::string>& key, os::Fd* keep) {
    if (layout.empty()) return false;
    const auto key_index = key_index_of("", layout, key);
    if (!key_index) return false;
    // A journal beside it would be rolled back into it when it is opened,
    // and a log's pages read over its own.
    std::error_code ec;
    for (const char* beside : {"-journal", "-wal", "-shm"})
        if (fs::exists(fs::symlink_status(file.string() + beside, ec))) return false;
    // A regular file of one name: a second name would keep what a
    // replacement leaves behind. The descriptor is the file checked.
    auto fd = os::open_for_reading(file);
    if (!fd) return false;
    const auto st = os::file_status(*fd);
    const bool held = st && st->regular && st->links == 1 &&
                      empty_as_built(file, table_sql_name(file), layout, key_index.value());
    if (held && keep) *keep = std::move(*fd);
    return held;
}

Result<TableBuilder> TableBuilder::create(const fs::path& file, const Layout& layout,
                                          const std::optional<std::string>& key) {
    const std::string what = "Cannot write the table " + file.string();
    if (layout.empty()) return Error{what, "a table needs at least one field"};
    const auto found = key_index_of(what, layout, key);
    if (!found) return found.error();
    const int key_index = found.value();
    std::error_code ec;
    if (!fs::is_directory(file.parent_path(), ec))
        return Error{what, "the directory " + file.parent_path().string() + " does not exist"};
    TableBuilder b;
    b.final_ = file;
    b.out_.emplace(file);
    if (!b.out_->ready()) return Error{what, b.out_->ready().error().why};
    b.sql_name_ = table_sql_name(file);
    auto db = sql::Db::open(b.out_->temp(), sql::Db::Mode::Create);
    if (!db) {
        b.out_->abandon();
        return Error{what, db.error().why};
    }
    b.db_ = std::move(db.value());
    // One exec: the lock is taken first and kept, and the file is read once.
    Status s = b.db_.exec(
        "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
        "PRAGMA page_size=8192; PRAGMA cache_size=-8192; BEGIN; " +
        create_table_text(b.sql_name_, layout, key_index));
    if (!s) {
        b.discard();
        return Error{what, s.error().why};
    }
    // The INSERT is prepared with the first record: a listing stores its
    // records through a statement of its own, and an empty table needs none.
    b.columns_ = static_cast<int>(layout.size());
    if (key_index >= 0) b.key_ = layout[static_cast<size_t>(key_index)].name;
    b.layout_ = layout;
    return b;
}

TableBuilder::TableBuilder(TableBuilder&& o) noexcept
    : db_(std::move(o.db_)),
      insert_(std::move(o.insert_)),
      pending_(std::move(o.pending_)),
      columns_(o.columns_),
      final_(std::move(o.final_)),
      out_(std::move(o.out_)),
      sql_name_(std::move(o.sql_name_)),
      key_(std::move(o.key_)),
      layout_(std::move(o.layout_)),
      memo_(std::move(o.memo_)),
      done_(o.done_) {
    o.done_ = true;
}

TableBuilder& TableBuilder::operator=(TableBuilder&& o) noexcept {
    if (this != &o) {
        discard();
        db_ = std::move(o.db_);
        insert_ = std::move(o.insert_);
        pending_ = std::move(o.pending_);
        columns_ = o.columns_;
        final_ = std::move(o.final_);
        out_ = std::move(o.out_);
        sql_name_ = std::move(o.sql_name_);
        key_ = std::move(o.key_);
        layout_ = std::move(o.layout_);
        memo_ = std::move(o.memo_);
        done_ = o.done_;
        o.done_ = true;
    }
    return *this;
}

TableBuilder::~TableBuilder() { discard(); }

void TableBuilder::discard() {
    if (done_) return;
    done_ = true;
    insert_ = BatchInsert();
    pending_.clear();
    db_ = sql::Db();
    if (out_) out_->abandon();
}

void TableBuilder::keep_in_memory() {
    if (!memo_ && memo::enabled()) {
        memo_ = std::make_shared<MemoCollector>(layout_);
    }
}

Status TableBuilder::add(const Row& row) {
    if (memo_) memo_->add_row(row);
    pending_.push_back(row);
    if (pending_.size() < BatchInsert::k_batch) return {};
    return flush_pending();
}

Status TableBuilder::flush_pending() {
    Status s;
    for (const auto& row : pending_)
        if (row.size() != static_cast<size_t>(columns_))
            s = Error{"", "a record has the wrong number of fields"};
    if (s && !insert_.prepared()) {
        auto ins = BatchInsert::prepare(db_, sql::quote_ident(sql_name_), columns_);
        if (ins)
            insert_ = std::move(ins.value());
        else
            s = ins.status();
    }
    // The rows stay in pending_ until the insert has run, so they are bound in place.
    if (s)
        s = insert_.insert(pending_.size(), [&](sql::Stmt& st, std::size_t k, int first) {
            return bind_row(st, pending_[k], first, false);
        });
    pending_.clear();
    if (!s) return Error{"Cannot write the table " + final_.string(), s.error().why};
    return {};
}

Result<fs::path> TableBuilder::finish() {
    const std::string what = "Cannot write the table " + final_.string();
    if (done_) return Error{what, "the table was already written"};
    if (!pending_.empty()) {
        if (Status f = flush_pending(); !f) {
            discard();
            return f.error();
        }
    }
    insert_ = BatchInsert();
    Status s = db_.exec("COMMIT");
    if (!s) {
        discard();
        return Error{what, s.error().why};
    }
    db_ = sql::Db();
    // A -wal file belongs to the path, not to the file: left beside the new
    // table, SQLite would read it as part of it (rows of the old table, or a
    // malformed image). Taking the old file out of WAL mode folds the -wal
    // into it and removes it, which SQLite does only when no other connection
    // has the file open; when one has, the table is not replaced under it.
    if (Status w = leave_wal_mode(final_); !w) {
        discard();
        return Error{what, w.error().why};
    }
    done_ = true;
    return out_->release();
}

Status TableBuilder::commit() {
    auto temp = finish();
    if (!temp) return temp.error();
    std::shared_ptr<const MemoTable> table;
    if (memo_) table = memo_->finish(key_);
    memo_.reset();
    return writes::replace(*temp, final_, std::move(table));
}

Status check_replaceable(const fs::path& file, const Layout& layout) {
    std::error_code ec;
    const std::string refused = "Cannot replace the table " + file.string();
    if (fs::is_directory(file, ec)) return Error{refused, "a directory has its name"};
    if (!fs::exists(file, ec) || fs::file_size(file, ec) == 0) return {};  // nothing to keep
    const std::string kept = "it is not a table of this program; it is kept";
    char head[16] = {};
    {
        std::ifstream in(file, std::ios::binary);
        in.read(head, sizeof head);
        if (in.gcount() != static_cast<std::streamsize>(sizeof head)) return Error{refused, kept};
    }
    // A table file, even a damaged one, starts with SQLite's header; a user's
    // own file of that name does not.
    if (std::memcmp(head, "SQLite format 3", 16) != 0) return Error{refused, kept};
    auto t = Table::open(file);
    if (!t) return {};  // damaged: it is what a new listing replaces
    const Layout& old = t->layout();
    // The layout's fields first; a run may have added fields after them (the
    // content of each file).
    bool same = old.size() >= layout.size();
    for (std::size_t i = 0; same && i < layout.size(); ++i)
        same = iequals(old[i].name, layout[i].name);
    if (!same) return Error{refused, "it is a table of another layout; it is kept"};
    return {};
}

Status write_table(const fs::path& file, const Layout& layout, const std::vector<Row>& rows,
                   const std::optional<std::string>& key) {
    auto b = TableBuilder::create(file, layout, key);
    if (!b) return b.status();
    for (const auto& r : rows)
        if (auto s = b->add(r); !s) return s;
    return b->commit();
}

}  // namespace host
