// SQLite RAII wrappers.
#include "sqlite_db.h"

#include <sqlite3.h>

#include <utility>

namespace host::sql {

namespace {

// SQLite's memory statistics take a global lock on every allocation; nothing
// here reads them. Set once, before SQLite first initializes itself.
void configure_once() {
    // The initializer of a function-local static runs once, even when several threads arrive
    // together. The result is discarded because sqlite3_config only refuses once SQLite is
    // initialized, which leaves the statistics on and does no other harm. Both ways of opening a
    // database call this first.
    static const bool done = [] {
        (void)sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        return true;
    }();
    (void)done;
}

// Must run before another call on the same connection, since sqlite3_errmsg describes the latest
// one. Without a handle, the text comes from the code alone.
Error make_error(sqlite3* db, int rc, std::string_view what) {
    std::string why = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (why.empty()) why = sqlite3_errstr(rc);
    return Error{std::string(what), why};
}
}  // namespace

// Only the statement is owned, so it is taken and the source left null; the connection pointer is
// merely borrowed and copied.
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

Status Stmt::bind_null(int i) {
    int rc = sqlite3_bind_null(stmt_, i);
    return rc == SQLITE_OK ? Status() : Status(make_error(db_, rc, "Cannot bind a value"));
}
Status Stmt::bind_text(int i, std::string_view s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so `s` may be a temporary.
    int rc = sqlite3_bind_text64(stmt_, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    return rc == SQLITE_OK ? Status() : Status(make_error(db_, rc, "Cannot bind a value"));
}
Status Stmt::bind_text_nocopy(int i, std::string_view s) {
    // SQLITE_STATIC keeps only the pointer. TableBuilder::flush_pending relies on this: it binds
    // the texts of its pending rows in place and clears them after the insert has run.
    int rc = sqlite3_bind_text64(stmt_, i, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
    return rc == SQLITE_OK ? Status() : Status(make_error(db_, rc, "Cannot bind a value"));
}
Status Stmt::bind_double(int i, double d) {
    int rc = sqlite3_bind_double(stmt_, i, d);
    return rc == SQLITE_OK ? Status() : Status(make_error(db_, rc, "Cannot bind a value"));
}
Status Stmt::bind_int(int i, std::int64_t v) {
    int rc = sqlite3_bind_int64(stmt_, i, v);
    return rc == SQLITE_OK ? Status() : Status(make_error(db_, rc, "Cannot bind a value"));
}

Result<bool> Stmt::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return make_error(db_, rc, "Cannot read or write the table");
}
// Leaves the statement un-reset: call reset() before binding or running it again, as SQLite
// refuses to bind to a statement that is still stepped.
Status Stmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return r.status();
        if (!r.value()) return {};
    }
}
Status Stmt::reset() {
    // Bindings survive a reset. If the last step failed, SQLite returns that failure again here,
    // which is why BatchInsert::insert keeps an earlier error over this one.
    int rc = sqlite3_reset(stmt_);
    return rc == SQLITE_OK ? Status() : Status(make_error(db_, rc, "Cannot read or write the table"));
}

int Stmt::column_count() const { return sqlite3_column_count(stmt_); }
int Stmt::column_type(int i) const { return sqlite3_column_type(stmt_, i); }
bool Stmt::column_is_null(int i) const { return sqlite3_column_type(stmt_, i) == SQLITE_NULL; }
std::string Stmt::column_text(int i) const { return std::string(column_text_view(i)); }
std::string_view Stmt::column_text_view(int i) const {
    // The text is fetched before its length: the fetch may convert the value to UTF-8, and the
    // byte count has to be that of the converted text. NULL gives an empty view, so only
    // column_is_null() tells it from an empty text.
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
    int n = sqlite3_column_bytes(stmt_, i);
    return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}
double Stmt::column_double(int i) const { return sqlite3_column_double(stmt_, i); }
std::int64_t Stmt::column_int(int i) const { return sqlite3_column_int64(stmt_, i); }
std::string Stmt::column_name(int i) const {
    const char* n = sqlite3_column_name(stmt_, i);
    return n ? n : "";
}

Db::Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)), file_(std::move(o.file_)) {}
Db& Db::operator=(Db&& o) noexcept {
    if (this != &o) {
        // The v2 close tolerates statements not yet finalized: the connection lingers until the
        // last of them is gone, so a Stmt may be destroyed after its Db.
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
    // SQLite takes no lock of its own on such a connection, so two threads must not use it at the
    // same time.
    int flags = SQLITE_OPEN_NOMUTEX;
    switch (mode) {
        case Mode::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
        case Mode::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
        case Mode::Create: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
    }
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &h, flags, nullptr);
    Db db;
    // Owned before `rc` is checked, because SQLite usually hands back a handle even when opening
    // fails. The error below copies its message from that handle, then `db` closes it.
    db.db_ = h;
    db.file_ = file;
    if (rc != SQLITE_OK) return make_error(h, rc, "Cannot open " + file.string());
    sqlite3_extended_result_codes(h, 1);
    // Waits up to 10000 ms (ten seconds) for another connection's lock before a call fails as
    // busy.
    sqlite3_busy_timeout(h, 10000);
    return db;
}

Result<Db> Db::memory() {
    configure_once();
    sqlite3* h = nullptr;
    int rc = sqlite3_open_v2(":memory:", &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Db db;
    db.db_ = h;
    if (rc != SQLITE_OK) return make_error(h, rc, "Cannot open a database in memory");
    return db;
}

Status Db::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise. The text may
    // hold several statements, run in order until one fails.
    std::string s(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
    if (rc == SQLITE_OK) return {};
    Error e{"Cannot read or write the table", msg ? msg : sqlite3_errstr(rc)};
    // SQLite allocated the message, so SQLite frees it, after the Error has copied it; a null
    // pointer is accepted.
    sqlite3_free(msg);
    return e;
}

Result<Stmt> Db::prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    // Only the first statement in `sql` is compiled, and the rest is ignored. Empty text or a lone
    // comment succeeds with a null statement, which valid() reports.
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
    if (rc != SQLITE_OK) return make_error(db_, rc, "Cannot read or write the table");
    return Stmt(s, db_);
}

std::int64_t Db::changes() const { return sqlite3_changes64(db_); }

Error Db::error(int rc, std::string_view what) const { return make_error(db_, rc, what); }

std::string quote_ident(std::string_view name) {
    std::string s = "\"";
    for (char c : name) {
        // A quote inside the name is doubled so that it cannot end the identifier: the three
        // characters x"y become the six characters "x""y".
        if (c == '"') s += '"';
        s += c;
    }
    s += '"';
    return s;
}

}  // namespace host::sql
