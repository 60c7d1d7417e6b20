// Table files: opening, reading in table order, in-place changes, and atomic
// replacement through TableBuilder.
#include "table.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <tuple>
#include <unistd.h>

#include <sqlite3.h>

#include "os.h"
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
    static const Layout l = {{"Name", FieldType::Alpha, 20},
                             {"Size", FieldType::Number, 0},
                             {"Attributes", FieldType::Alpha, 10},
                             {"Date", FieldType::Alpha, 10},
                             {"Time", FieldType::Alpha, 10}};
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

// "CREATE TABLE name (field type, ...": the text a new table's layout is
// created with, up to what follows its fields.
std::string ddl_head(const std::string& sql_name, const Layout& layout) {
    std::string cols;
    for (const auto& f : layout)
        cols += (cols.empty() ? "" : ", ") + sql::quote_ident(f.name) + " " + declared_type(f);
    return "CREATE TABLE " + sql::quote_ident(sql_name) + " (" + cols;
}

// A SQLite variable-length integer at p (at most 9 bytes, before end).
bool varint(const unsigned char*& p, const unsigned char* end, std::uint64_t& v) {
    v = 0;
    for (int i = 0; i < 9; ++i) {
        if (p >= end) return false;
        const unsigned char c = *p++;
        if (i == 8) {
            v = (v << 8) | c;
            return true;
        }
        v = (v << 7) | (c & 0x7f);
        if (!(c & 0x80)) return true;
    }
    return false;
}

// The bytes a record's value of this serial type takes.
std::uint64_t value_size(std::uint64_t type) {
    static constexpr unsigned char k_int[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (type < 10) return k_int[type];
    if (type < 12) return UINT64_MAX;  // reserved: not a file this reads
    return (type - 12) / 2;
}

}  // namespace

namespace {

// A file read by offset, closed when done.
struct ReadFile {
    int fd;
    explicit ReadFile(const fs::path& file) : fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    ~ReadFile() {
        if (fd >= 0) ::close(fd);
    }
    // Reads bytes [from, to) of the file into buf[from - at, to - at); how far
    // it got (to, or less at the file's end or on an error).
    std::size_t read(unsigned char* buf, std::size_t at, std::size_t from, std::size_t to) const {
        std::size_t done = from;
        while (done < to) {
            const ssize_t n = ::pread(fd, buf + (done - at), to - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        return done;
    }
};

// What the first page tells of a table file (see written_with_layout).
struct FirstPage {
    std::size_t page_size = 0;
    std::size_t usable = 0;
    std::uint64_t root = 0;  // the table's root page
};

bool first_page(const ReadFile& in, const fs::path& file, const Layout& layout, FirstFields fields,
                FirstPage* info) {
    // The file's first page: SQLite's header, then the schema's root page.
    unsigned char page[65536];
    if (in.fd < 0) return false;
    // Read as far as a page of the builder's size: most files need no second read.
    const auto read_at = [&](std::size_t from, std::size_t to) {
        return in.read(page, 0, from, to);
    };
    const std::size_t got = read_at(0, 8192);
    if (got < 100 || std::memcmp(page, "SQLite format 3", 16) != 0) return false;
    std::size_t size = (std::size_t{page[16]} << 8) | page[17];
    if (size == 1) size = 65536;
    if (size < 512 || (size & (size - 1)) != 0 || page[56 + 3] != 1 || page[56] || page[57] ||
        page[58])
        return false;  // another page size than SQLite writes, or texts not in UTF-8
    // In WAL mode, or with a journal beside it, the file alone may not be the
    // table: SQLite reads the rest.
    std::error_code ec;
    if (page[18] != 1 || page[19] != 1 || fs::exists(file.string() + "-journal", ec) ||
        fs::exists(file.string() + "-wal", ec))
        return false;
    if ((got < size ? read_at(got, size) : got) < size) return false;
    const std::size_t usable = size - page[20];
    const auto u32 = [&](std::size_t at) {
        return (std::uint32_t{page[at]} << 24) | (std::uint32_t{page[at + 1]} << 16) |
               (std::uint32_t{page[at + 2]} << 8) | page[at + 3];
    };
    // The header as SQLite checks it when it first reads the file: payload
    // fractions, schema format, room on a page, and no more pages counted
    // than the file holds.
    if (page[21] != 64 || page[22] != 32 || page[23] != 32 || u32(44) < 1 || u32(44) > 4 ||
        usable < 480)
        return false;
    if (u32(92) == u32(24) && u32(28) != 0) {
        struct stat st {};
        if (::fstat(in.fd, &st) != 0 ||
            static_cast<std::uintmax_t>(st.st_size) < std::uintmax_t{u32(28)} * size)
            return false;
    }
    // One leaf of one record: the file holds one table and nothing else.
    if (page[100] != 0x0d || page[103] != 0 || page[104] != 1) return false;
    const std::size_t cell = (std::size_t{page[108]} << 8) | page[109];
    if (cell < 110 || cell >= usable) return false;
    const unsigned char* p = page + cell;
    const unsigned char* end = page + usable;
    std::uint64_t payload = 0, rowid = 0;
    if (!varint(p, end, payload) || !varint(p, end, rowid)) return false;
    if (payload > usable - 35 || payload > static_cast<std::uint64_t>(end - p))
        return false;  // it goes on in overflow pages
    // As the builder leaves the page: the record fills its end, with no free
    // blocks or fragments (SQLite reads those lists when it opens the page).
    const std::size_t content = (std::size_t{page[105]} << 8) | page[106];
    if (fields == FirstFields::Exactly &&
        (page[101] || page[102] || page[107] || content != cell || p + payload != page + usable))
        return false;
    end = p + payload;
    const unsigned char* at = p;
    std::uint64_t header = 0;
    if (!varint(at, end, header) || header > payload) return false;
    const unsigned char* values = p + header;
    std::uint64_t types[5];
    for (auto& t : types)
        if (at >= values || !varint(at, values, t)) return false;
    if (at != values) return false;  // more columns than the schema has
    std::string_view texts[5];
    std::uint64_t root = 0;
    const unsigned char* v = values;
    for (int k = 0; k < 5; ++k) {
        const std::uint64_t n = value_size(types[k]);
        if (n > static_cast<std::uint64_t>(end - v)) return false;
        if (types[k] >= 13 && types[k] % 2 == 1)
            texts[k] = std::string_view(reinterpret_cast<const char*>(v), n);
        if (k == 3 && types[k] >= 1 && types[k] <= 6)
            for (std::uint64_t b = 0; b < n; ++b) root = (root << 8) | v[b];
        v += n;
    }
    if (info) *info = FirstPage{size, usable, root};
    if (texts[0] != "table") return false;
    // The builder's own text for these fields, then its end or more fields.
    const std::string name = table_sql_name(file);
    const std::string head = ddl_head(name, layout);
    const std::string_view sql = texts[4];
    if (fields == FirstFields::Exactly)
        return texts[1] == name && texts[2] == name && types[3] >= 1 && types[3] <= 6 &&
               sql.size() == head.size() + 1 && sql.substr(0, head.size()) == head &&
               sql.back() == ')';
    return sql.size() > head.size() && sql.substr(0, head.size()) == head &&
           (sql[head.size()] == ')' || sql[head.size()] == ',');
}

}  // namespace

bool written_with_layout(const fs::path& file, const Layout& layout, FirstFields fields) {
    return first_page(ReadFile(file), file, layout, fields, nullptr);
}

std::optional<Row> only_record(const fs::path& file, const Layout& layout) {
    const ReadFile in(file);
    FirstPage info;
    if (!first_page(in, file, layout, FirstFields::Exactly, &info) || info.root < 2)
        return std::nullopt;
    std::vector<unsigned char> page(info.page_size);
    const std::size_t at = (info.root - 1) * info.page_size;
    if (in.read(page.data(), at, at, at + page.size()) != at + page.size()) return std::nullopt;
    // A table's leaf holding one record, all of it on this page.
    if (page[0] != 0x0d || page[3] != 0 || page[4] != 1) return std::nullopt;
    const std::size_t cell = (std::size_t{page[8]} << 8) | page[9];
    if (cell < 10 || cell >= info.usable) return std::nullopt;
    const unsigned char* p = page.data() + cell;
    const unsigned char* end = page.data() + info.usable;
    std::uint64_t payload = 0, rowid = 0;
    if (!varint(p, end, payload) || !varint(p, end, rowid)) return std::nullopt;
    if (payload > info.usable - 35 || payload > static_cast<std::uint64_t>(end - p))
        return std::nullopt;
    end = p + payload;
    const unsigned char* h = p;
    std::uint64_t header = 0;
    if (!varint(h, end, header) || header > payload) return std::nullopt;
    const unsigned char* values = p + header;
    Row row;
    const unsigned char* v = values;
    for (std::size_t k = 0; k < layout.size(); ++k) {
        std::uint64_t t = 0;
        if (h >= values || !varint(h, values, t)) return std::nullopt;
        if (t == 0) {
            row.emplace_back(std::monostate{});
            continue;
        }
        // Texts only: anything else is SQLite's to read.
        if (t < 13 || t % 2 == 0 || layout[k].type != FieldType::Alpha) return std::nullopt;
        const std::uint64_t n = (t - 13) / 2;
        if (n > static_cast<std::uint64_t>(end - v)) return std::nullopt;
        row.emplace_back(std::string(reinterpret_cast<const char*>(v), n));
        v += n;
    }
    if (h != values || v != end) return std::nullopt;
    return row;
}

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
    std::string ddl = ddl_head(sql_name, layout);
    if (key_index >= 0) ddl += ", PRIMARY KEY (" + sql::quote_ident(layout[key_index].name) + ")";
    ddl += ")";
    if (key_index >= 0) ddl += " WITHOUT ROWID";
    return ddl;
}

void put_u32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<char>(v >> (24 - 8 * k));
}
void put_u16(std::string& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<char>(v >> 8);
    b[at + 1] = static_cast<char>(v);
}
void put_varint(std::string& b, std::uint64_t v) {
    char tmp[9];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>(v & 0x7f);
        v >>= 7;
    } while (v && n < 8);
    for (int k = n - 1; k >= 0; --k) b += static_cast<char>(tmp[k] | (k ? 0x80 : 0));
}

// The record of `row` as SQLite stores it (header, then values): texts and
// blanks only; nothing for anything else.
std::optional<std::string> record_of(const Row& row) {
    std::string types, values;
    for (const Value& v : row) {
        if (std::holds_alternative<std::monostate>(v)) {
            types += '\0';
        } else if (const auto* t = std::get_if<std::string>(&v)) {
            put_varint(types, 2 * t->size() + 13);
            values += *t;
        } else {
            return std::nullopt;
        }
    }
    // The header's size counts itself: one byte of it up to 127.
    if (types.size() + 1 > 127) return std::nullopt;
    return std::string(1, static_cast<char>(types.size() + 1)) + types + values;
}

// The bytes SQLite writes for a new table of `layout` as TableBuilder sets it
// up (8 KiB pages, one transaction): the header and the schema's one record
// on the first page, the table's leaf on the second, empty or holding `row`
// (a plain table's only record, rowid 1). Empty when the schema record or the
// row would not fit on its page, or the row is not texts and blanks. The
// header names `library` (SQLite's version number) as the last to write it,
// by default the one this program was built with: the field tells SQLite
// nothing it acts on, and a run that writes only such tables then loads no
// SQLite.
std::string table_image(const std::string& sql_name, const Layout& layout, int key_index,
                        const Row* row = nullptr, std::optional<std::uint32_t> library = {}) {
    constexpr std::size_t k_page = 8192;
    const std::string sql = create_table_text(sql_name, layout, key_index);
    // The schema record: type, name, tbl_name, rootpage 2, sql.
    std::string types;
    const std::string_view values[] = {"table", sql_name, sql_name};
    for (const auto& v : values) put_varint(types, 2 * v.size() + 13);
    types += '\x01';  // a one-byte integer
    put_varint(types, 2 * sql.size() + 13);
    if (types.size() + 1 > 127) return {};
    std::string record(1, static_cast<char>(types.size() + 1));
    record += types;
    for (const auto& v : values) record += v;
    record += '\x02';
    record += sql;
    std::string cell;
    put_varint(cell, record.size());
    cell += '\x01';  // its rowid
    cell += record;
    if (record.size() > k_page - 35 || cell.size() > k_page - 110) return {};
    std::string only;  // the row's cell
    if (row) {
        if (key_index >= 0 || row->size() != layout.size()) return {};
        const auto r = record_of(*row);
        if (!r || r->size() > k_page - 35) return {};
        put_varint(only, r->size());
        only += '\x01';
        only += *r;
        if (only.size() > k_page - 10) return {};
    }

    std::string b(2 * k_page, '\0');
    std::memcpy(b.data(), "SQLite format 3", 16);
    put_u16(b, 16, k_page);
    b[18] = b[19] = 1;  // the rollback journal's file format
    b[21] = 64;
    b[22] = b[23] = 32;
    put_u32(b, 24, 1);  // the change counter
    put_u32(b, 28, 2);  // pages
    put_u32(b, 40, 1);  // the schema cookie
    put_u32(b, 44, 4);  // the schema format
    put_u32(b, 56, 1);  // UTF-8
    put_u32(b, 92, 1);  // the change counter the page count is valid for
    put_u32(b, 96, library.value_or(SQLITE_VERSION_NUMBER));
    const std::size_t at = k_page - cell.size();
    b[100] = 0x0d;  // a table's leaf
    put_u16(b, 103, 1);
    put_u16(b, 105, at);
    put_u16(b, 108, at);
    b.replace(at, cell.size(), cell);
    b[k_page] = key_index >= 0 ? 0x0a : 0x0d;  // a key's index leaf, or a table's
    if (row) {
        const std::size_t cat = k_page - only.size();
        put_u16(b, k_page + 3, 1);
        put_u16(b, k_page + 5, cat);
        put_u16(b, k_page + 8, cat);
        b.replace(k_page + cat, only.size(), only);
    } else {
        put_u16(b, k_page + 5, k_page);
    }
    return b;
}

// Writes `image` as a finished temporary file beside `file`, or, when it is
// empty, has TableBuilder write the table of `rows`.
Result<fs::path> build_from_image(const fs::path& file, const Layout& layout,
                                  const std::optional<std::string>& key, const std::string& image,
                                  const std::vector<Row>& rows) {
    const std::string what = "Cannot write the table " + file.string();
    if (image.empty()) {
        auto b = TableBuilder::create(file, layout, key);
        if (!b) return b.error();
        for (const Row& r : rows)
            if (Status s = b->add(r); !s) return s.error();
        return b->finish();
    }
    std::error_code ec;
    if (!fs::is_directory(file.parent_path(), ec))
        return Error{what, "the directory " + file.parent_path().string() + " does not exist"};
    FileReplacement out(file);
    if (!out.ready()) return Error{what, out.ready().error().why};
    if (Status w = out.write(image); !w) return Error{what, w.error().why};
    if (Status w = leave_wal_mode(file); !w) return Error{what, w.error().why};
    return out.release();
}

}  // namespace

bool holds_empty_table(const fs::path& file, const Layout& layout,
                       const std::optional<std::string>& key, int* keep) {
    if (layout.empty()) return false;
    const auto key_index = key_index_of("", layout, key);
    if (!key_index) return false;
    // The version of the SQLite library that last wrote it (bytes 96 to 99)
    // is not compared: a file that differs from a new one by that alone is
    // the same table, and telling so needs no SQLite (a run that leaves every
    // table as it was then loads no SQLite at all).
    const std::string image =
        table_image(table_sql_name(file), layout, key_index.value(), nullptr, 0);
    if (image.empty()) return false;
    // A journal beside it would be rolled back into it when it is opened,
    // and a log's pages read over its own.
    std::error_code ec;
    for (const char* beside : {"-journal", "-wal", "-shm"})
        if (fs::exists(fs::symlink_status(file.string() + beside, ec))) return false;
    return file_holds(file, image, 96, 100, keep);
}

Result<fs::path> build_empty_table(const fs::path& file, const Layout& layout,
                                   const std::optional<std::string>& key) {
    const auto key_index = key_index_of("Cannot write the table " + file.string(), layout, key);
    if (!key_index) return key_index.error();
    const std::string image = layout.empty()
                                  ? std::string()
                                  : table_image(table_sql_name(file), layout, key_index.value());
    return build_from_image(file, layout, key, image, {});
}

Result<fs::path> build_one_record_table(const fs::path& file, const Layout& layout,
                                        const Row& row) {
    const std::string image =
        layout.empty() ? std::string() : table_image(table_sql_name(file), layout, -1, &row);
    return build_from_image(file, layout, std::nullopt, image, {row});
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
    // A table as this program writes it is told by its first page; any other
    // file is looked at further.
    if (written_with_layout(file, layout)) return {};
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
