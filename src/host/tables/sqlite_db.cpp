// SQLite RAII wrappers.
#include "sqlite_db.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <tuple>
#include <utility>

#include <sqlite3.h>

namespace host::sql {

namespace {

// For a failure of the disk or the file system, the system's own reason
// ("No space left on device") says more than SQLite's. SQLite keeps the
// system's error of a failed read, write or open. A full disk it reports as
// SQLITE_FULL alone (these tables set no page limit, the other cause), and by
// then errno may be another call's; a quota still shows in it.
std::string with_system_reason(sqlite3* db, int rc, int last_errno, std::string why) {
    const int primary = rc & 0xff;
    int sys = 0;
    if (db && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN))
        sys = sqlite3_system_errno(db);
    if (primary == SQLITE_FULL) sys = last_errno == EDQUOT ? EDQUOT : ENOSPC;
    if (sys != 0) why += " (" + std::string(std::strerror(sys)) + ")";
    return why;
}

// SQLite's memory statistics take a global lock on every allocation; nothing
// here reads them. Nor does a connection fill a block of page slots when it
// opens (twenty pages, written into one by one: a run's tables, most of them
// a page or two, paid a hundred page faults for them); its pages are taken as
// they are used. Set once, before SQLite first initializes itself.
void configure_once() {
    static const bool done = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        (void)sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
        return true;
    }();
    (void)done;
}

constexpr std::string_view k_bind = "Cannot bind a value";
constexpr std::string_view k_access = "Cannot read or write the table";

// "Cannot read or write the table FILE": the file the connection is on.
std::string access_what(sqlite3* db) {
    std::string what(k_access);
    const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
    if (file && *file) what += std::string(" ") + file;
    return what;
}

// The one place a return code becomes an error: SQLite's code, and its
// message for the connection when there is one.
[[gnu::noinline]] Status failure(sqlite3* db, int rc, std::string_view what) {
    const int last_errno = errno;
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (why.empty()) why = sqlite3_errstr(rc);
    return Error{what == k_access ? access_what(db) : std::string(what),
                 with_system_reason(db, rc, last_errno, why), 0, 0, rc};
}

// Inline, as most calls pass: binding and stepping check every value.
inline Status check(sqlite3* db, int rc, std::string_view what) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) [[likely]]
        return {};
    return failure(db, rc, what);
}

}  // namespace

Stmt::Stmt(Stmt&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)), db_(o.db_) {}
Stmt& Stmt::operator=(Stmt&& o) noexcept {
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = std::exchange(o.stmt_, nullptr);
        db_ = o.db_;
    }
    return *this;
}
Stmt::~Stmt() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Status Stmt::check(int rc, std::string_view what) const { return sql::check(db_, rc, what); }

Status Stmt::bound(int rc) const {
    if (rc == SQLITE_OK) return {};
    // Or-ed codes are no code: SQLite's message for the connection says which.
    return check(sqlite3_errcode(db_) != SQLITE_OK ? sqlite3_errcode(db_) : SQLITE_ERROR, k_bind);
}

Status Stmt::bind_null(int i) { return check(sqlite3_bind_null(stmt_, i), k_bind); }
Status Stmt::bind_text(int i, std::string_view s) {
    return check(sqlite3_bind_text64(stmt_, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
                 k_bind);
}
Status Stmt::bind_text_nocopy(int i, std::string_view s) {
    return check(sqlite3_bind_text64(stmt_, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8),
                 k_bind);
}
Status Stmt::bind_double(int i, double d) {
    return check(sqlite3_bind_double(stmt_, i, d), k_bind);
}
Status Stmt::bind_int(int i, std::int64_t v) {
    return check(sqlite3_bind_int64(stmt_, i, v), k_bind);
}

Status Stmt::bind_cell(int i, const Cell& c, bool copy) {
    auto keep = copy ? SQLITE_TRANSIENT : SQLITE_STATIC;
    switch (c.type) {
        case Type::Null:
            return bind_null(i);
        case Type::Integer:
            return bind_int(i, c.i);
        case Type::Real:
            return bind_double(i, c.d);
        case Type::Text:
            return check(
                sqlite3_bind_text64(stmt_, i, c.bytes.data(), c.bytes.size(), keep, SQLITE_UTF8),
                k_bind);
        case Type::Blob:
            // A zero-length blob is a blob, not a blank: never bind a null pointer.
            return check(sqlite3_bind_blob64(stmt_, i, c.bytes.empty() ? "" : c.bytes.data(),
                                             c.bytes.size(), keep),
                         k_bind);
    }
    return bind_null(i);
}

Result<bool> Stmt::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return check(rc, k_access).error();
}
Status Stmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return r.status();
        if (!r.value()) return {};
    }
}
Status Stmt::reset() { return check(sqlite3_reset(stmt_), k_access); }

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }
int Stmt::column_type(int i) const { return sqlite3_column_type(stmt_, i); }
bool Stmt::column_is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
std::string Stmt::column_text(int i) const { return std::string(column_text_view(i)); }
std::string_view Stmt::column_text_view(int i) const {
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}
double Stmt::column_double(int i) const { return sqlite3_column_double(stmt_, i); }
std::int64_t Stmt::column_int(int i) const { return sqlite3_column_int64(stmt_, i); }

Cell Stmt::column(int i) const {
    Cell c;
    switch (sqlite3_column_type(stmt_, i)) {
        case SQLITE_INTEGER:
            c.type = Type::Integer;
            c.i = sqlite3_column_int64(stmt_, i);
            break;
        case SQLITE_FLOAT:
            c.type = Type::Real;
            c.d = sqlite3_column_double(stmt_, i);
            break;
        case SQLITE_TEXT:
            c.type = Type::Text;
            c.bytes = column_text_view(i);
            break;
        case SQLITE_BLOB: {
            c.type = Type::Blob;
            auto p = static_cast<const char*>(sqlite3_column_blob(stmt_, i));
            int n = sqlite3_column_bytes(stmt_, i);
            if (p) c.bytes = std::string_view(p, static_cast<size_t>(n));
            break;
        }
        default:
            break;
    }
    return c;
}

Db::Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)), file_(std::move(o.file_)) {}
Db& Db::operator=(Db&& o) noexcept {
    if (this != &o) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(o.db_, nullptr);
        file_ = std::move(o.file_);
    }
    return *this;
}
Db::~Db() {
    if (db_) sqlite3_close_v2(db_);
}

Result<Db> Db::open(const std::filesystem::path& file, Mode mode) {
    configure_once();
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case Mode::ReadOnly:
            flags |= SQLITE_OPEN_READONLY;
            break;
        case Mode::ReadWrite:
            flags |= SQLITE_OPEN_READWRITE;
            break;
        case Mode::Create:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
            break;
        case Mode::Change:
            flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW;
            break;
    }
    // SQLite resolves every link on the way to the file itself and then opens
    // it with O_NOFOLLOW; told not to follow, it refuses a link anywhere on
    // the path. The directories are the user's to link as they like, so they
    // are resolved here, and only the file's own name is left to refuse.
    std::string path = file.string();
    if (flags & SQLITE_OPEN_NOFOLLOW) {
        const std::filesystem::path dir = file.parent_path();
        std::error_code ec;
        const auto real = std::filesystem::canonical(dir.empty() ? "." : dir, ec);
        if (!ec) path = (real / file.filename()).string();
    }
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
    Db db;
    db.db_ = h;
    db.file_ = file;
    std::error_code ec;
    if ((rc & 0xff) == SQLITE_CANTOPEN && (flags & SQLITE_OPEN_NOFOLLOW) &&
        std::filesystem::is_symlink(std::filesystem::symlink_status(file, ec)))
        return Error{"Cannot open " + file.string(),
                     "it is a symbolic link, which this program does not write through; "
                     "remove it",
                     0, 0, SQLITE_CANTOPEN_SYMLINK};
    if (auto s = check(h, rc, "Cannot open " + file.string()); !s) return s.error();
    sqlite3_extended_result_codes(h, 1);
    sqlite3_busy_timeout(h, 10000);
    return db;
}

Result<Db> Db::open_uri(const std::string& uri) {
    configure_once();
    sqlite3* h = nullptr;
    const int rc = sqlite3_open_v2(
        uri.c_str(), &h, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    Db db;
    db.db_ = h;
    if (auto s = check(h, rc, "Cannot open " + uri); !s) return s.error();
    sqlite3_extended_result_codes(h, 1);
    return db;
}

Result<Db> Db::memory() {
    configure_once();
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(":memory:", &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Db db;
    db.db_ = h;
    if (auto s = check(h, rc, "Cannot open a database in memory"); !s) return s.error();
    return db;
}

Status Db::define_function(const std::string& name, int args, ScalarFn fn) {
    const int rc = sqlite3_create_function(
        db_, name.c_str(), args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, fn, nullptr, nullptr);
    return check(db_, rc, "Cannot define the SQL function " + name);
}

Status Db::define_stateful_function(const std::string& name, int args, ScalarFn fn, void* data) {
    const int rc =
        sqlite3_create_function(db_, name.c_str(), args, SQLITE_UTF8, data, fn, nullptr, nullptr);
    return check(db_, rc, "Cannot define the SQL function " + name);
}

Status Db::exec(std::string_view sql) {
    std::string s(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return {};
    const int last_errno = errno;
    // sqlite3_exec's own message names the statement that failed.
    Error e{access_what(db_),
            with_system_reason(db_, rc, last_errno, msg ? msg : sqlite3_errstr(rc)), 0, 0, rc};
    sqlite3_free(msg);
    return e;
}

Result<Stmt> Db::prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (auto st = check(db_, rc, k_access); !st) return st.error();
    return Stmt(s, db_);
}

Result<Stmt> Stmt::prepare_beside(std::string_view sql) const {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (auto st = host::sql::check(db_, rc, k_access); !st) return st.error();
    return Stmt(s, db_);
}

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }

bool Db::read_only(const std::string& schema) const {
    return sqlite3_db_readonly(db_, schema.c_str()) != 0;
}

Result<std::string> Db::collation(const std::string& schema, const std::string& table,
                                  const std::string& column) const {
    const char* coll = nullptr;
    int rc = sqlite3_table_column_metadata(db_, schema.c_str(), table.c_str(), column.c_str(),
                                           nullptr, &coll, nullptr, nullptr, nullptr);
    if (auto s = check(db_, rc, "Cannot read the layout of " + table); !s) return s.error();
    return std::string(coll ? coll : "");
}

Result<Transaction> Transaction::begin(Db& db) {
    if (auto s = db.exec("BEGIN IMMEDIATE"); !s) return s.error();
    return Transaction(db);
}

Transaction::Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Transaction::~Transaction() {
    // The failure already being reported is the one that matters; a rollback
    // that fails as well leaves SQLite to roll back when the file is next opened.
    if (db_) std::ignore = db_->exec("ROLLBACK");
}

Status Transaction::commit() {
    Db* db = std::exchange(db_, nullptr);
    if (!db) return Error{std::string(k_access), "the change was already committed"};
    Status s = db->exec("COMMIT");
    // The caller hears of the failed commit; the rollback only ends the transaction.
    if (!s) std::ignore = db->exec("ROLLBACK");
    return s;
}

std::string quote_ident(std::string_view name) {
    std::string s = "\"";
    for (char c : name) {
        if (c == '"') s += '"';
        s += c;
    }
    s += '"';
    return s;
}

}  // namespace host::sql
