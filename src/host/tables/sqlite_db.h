// A thin move-only layer over SQLite's C API. Every return code goes through
// one private check, which keeps SQLite's code and message in the Error it
// makes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/os/result.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_context;
struct sqlite3_value;

namespace host::sql {

class Db;

// The storage class of a value, as SQLite keeps it.
enum class Type { Null, Integer, Real, Text, Blob };

// A value of a statement's current row, or one to bind: `i` for Integer, `d`
// for Real, `bytes` for Text and Blob. Read from a row, the bytes stay valid
// until the statement's next step or reset.
struct Cell {
    Type type = Type::Null;
    std::int64_t i = 0;
    double d = 0;
    std::string_view bytes;
};

class Stmt {
  public:
    Stmt() = default;
    Stmt(Stmt&& o) noexcept;
    Stmt& operator=(Stmt&& o) noexcept;
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    ~Stmt();

    bool valid() const { return stmt_ != nullptr; }

    // Parameters are 1-based, as in SQLite.
    Status bind_null(int i);
    Status bind_text(int i, std::string_view s);
    // Binds without copying: `s` must stay valid until the statement is stepped
    // and reset.
    Status bind_text_nocopy(int i, std::string_view s);
    Status bind_double(int i, double d);
    Status bind_int(int i, std::int64_t v);
    // Binds a value of any storage class; without `copy`, its bytes must stay
    // valid until the statement is stepped and reset.
    Status bind_cell(int i, const Cell& c, bool copy = true);
    // The statement for SQLite's own binding calls, where records are bound
    // by the thousand: their codes are or-ed together and checked once by
    // bound() (SQLITE_OK is 0).
    sqlite3_stmt* handle() const { return stmt_; }
    Status bound(int rc) const;

    // One step: true while a row is ready, false when done.
    Result<bool> step();
    // Runs to completion, ignoring any rows.
    Status run();
    Status reset();

    int column_count() const;
    int column_type(int i) const;  // SQLITE_NULL, SQLITE_TEXT, ... (0-based column)
    bool column_is_null(int i) const;
    std::string column_text(int i) const;
    std::string_view column_text_view(int i) const;  // valid until the next step
    double column_double(int i) const;
    std::int64_t column_int(int i) const;
    // The value as SQLite holds it, of whatever storage class.
    Cell column(int i) const;

    // Prepares another statement on this statement's connection.
    Result<Stmt> prepare_beside(std::string_view sql) const;

  private:
    friend class Db;  // Db::prepare makes statements through the constructor below
    Stmt(sqlite3_stmt* s, sqlite3* db) : stmt_(s), db_(db) {}
    Status check(int rc, std::string_view what) const;
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

class Db {
  public:
    // Create and Change are for files the program writes: a symbolic link in
    // the file's own place is refused ("it is a symbolic link"), never
    // followed to its target, nor made to create one. The directories on the
    // way to it may be links.
    enum class Mode { ReadOnly, ReadWrite, Create, Change };

    Db() = default;
    Db(Db&& o) noexcept;
    Db& operator=(Db&& o) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    // Opens the file; with ReadOnly, ReadWrite or Change the file must exist
    // already.
    static Result<Db> open(const std::filesystem::path& file, Mode mode);
    // Opens a database named by an SQLite URI ("file:PATH?mode=ro&..."), for
    // the settings only a URI gives (immutable).
    static Result<Db> open_uri(const std::string& uri);
    // A private in-memory database, to attach table files to.
    static Result<Db> memory();

    Status exec(std::string_view sql);
    // Fails, with SQLite's message, when the text is not one statement it can
    // prepare; then no statement is made.
    Result<Stmt> prepare(std::string_view sql);
    std::int64_t changes() const;
    // Adds a deterministic SQL function of `args` arguments, written in C++, to
    // this connection only.
    using ScalarFn = void (*)(sqlite3_context*, int, sqlite3_value**);
    Status define_function(const std::string& name, int args, ScalarFn fn);
    // The same for a function that keeps state in `data` (which must outlive
    // the statements that call it): SQLite calls it once for every row it
    // evaluates, never folding it into a constant.
    Status define_stateful_function(const std::string& name, int args, ScalarFn fn, void* data);
    const std::filesystem::path& file() const { return file_; }

    // True when the attached (or main) database `schema` cannot be written.
    bool read_only(const std::string& schema) const;
    // The collation of a column of a table in `schema`.
    Result<std::string> collation(const std::string& schema, const std::string& table,
                                  const std::string& column) const;

  private:
    sqlite3* db_ = nullptr;
    std::filesystem::path file_;
};

// A transaction on one database, rolled back when it is destroyed without
// commit(): a failure on any path leaves the database as it was.
class Transaction {
  public:
    // BEGIN IMMEDIATE: takes the write lock at once, so that a change never
    // fails half way on a lock taken by another writer.
    static Result<Transaction> begin(Db& db);
    Transaction(Transaction&& o) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();

    Status commit();

  private:
    explicit Transaction(Db& db) : db_(&db) {}
    Db* db_ = nullptr;  // null once committed or moved from
};

// Quotes an identifier for SQL: "a""b". Table and field names are never spliced
// into SQL any other way.
std::string quote_ident(std::string_view name);

}  // namespace host::sql
