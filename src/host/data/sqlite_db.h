// A thin move-only layer over SQLite's C API. Every return code goes through
// check(), which keeps SQLite's code and message in the Error it makes.
#pragma once

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace host::sql {

class Db;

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
    std::string column_name(int i) const;

private:
    friend class Db;
    Stmt(sqlite3_stmt* s, sqlite3* db) : stmt_(s), db_(db) {}
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

class Db {
public:
    enum class Mode { ReadOnly, ReadWrite, Create };

    Db() = default;
    Db(Db&& o) noexcept;
    Db& operator=(Db&& o) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    // Opens the file; with ReadOnly or ReadWrite the file must exist already.
    static Result<Db> open(const std::filesystem::path& file, Mode mode);
    // A private in-memory database, to attach table files to.
    static Result<Db> memory();

    Status exec(std::string_view sql);
    Result<Stmt> prepare(std::string_view sql);
    std::int64_t changes() const;
    sqlite3* handle() const { return db_; }
    const std::filesystem::path& file() const { return file_; }

    // Turns a SQLite return code into an Error carrying SQLite's message.
    Error error(int rc, std::string_view what) const;

private:
    sqlite3* db_ = nullptr;
    std::filesystem::path file_;
};

// Quotes an identifier for SQL: "a""b". Table and field names are never spliced
// into SQL any other way.
std::string quote_ident(std::string_view name);

}  // namespace host::sql
