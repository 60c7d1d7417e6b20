// The host's tables: one SQLite 3 file per table, holding exactly one table.
// Field types and widths live in the declared column types (VARCHAR(n) for
// alphanumeric, NUMERIC for number, INTEGER for whole numbers), so text keeps
// text affinity, a whole number in a number field stays an exact integer, and
// any SQLite tool reads the layout back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/os/os.h"
#include "host/os/result.h"
#include "replace_file.h"
#include "sqlite_db.h"

namespace host {

class MemoCollector;

enum class FieldType { Alpha, Number, Integer };

struct Field {
    std::string name;
    FieldType type = FieldType::Alpha;
    int width = 0;  // characters, for Alpha; 0 otherwise

    bool operator==(const Field&) const = default;
};

using Layout = std::vector<Field>;

// A field's value: blank, a number, or a text (bytes kept exactly as given).
using Value = std::variant<std::monostate, double, std::string>;
using Row = std::vector<Value>;

inline bool is_blank(const Value& v) { return std::holds_alternative<std::monostate>(v); }

std::string declared_type(const Field& f);
// The host field a declared column type stands for; Alpha 255 for an unknown type.
Field field_from_declared(std::string name, std::string_view declared);

// The layout of FILES1.DB, FILES2.DB, FILE0.DB and the script's tables: the
// listed fields of the fields' table (fields.h).
const Layout& file_list_layout();
// The layout of DIRCOMP.DB.
const Layout& dircomp_layout();

// Binds a row's values to parameters first..first+n-1 of an INSERT. Without
// `copy`, texts are bound in place: the row must outlive the step.
Status bind_row(sql::Stmt& st, const Row& row, int first = 1, bool copy = true);
// Reads columns 0..n-1 of the current row.
Row read_row(const sql::Stmt& st, int n);

// Inserts records k_batch at a time through one INSERT of many rows, which
// costs SQLite far less per record than one INSERT each; fewer than k_batch go
// in one by one. Binding is left to the caller, which knows its values.
class BatchInsert {
  public:
    static constexpr std::size_t k_batch = 32;
    // Binds the values of record `record` (0-based among those inserted
    // together) to parameters `first`, `first` + 1, ...
    using Binder = std::function<Status(sql::Stmt& st, std::size_t record, int first)>;

    BatchInsert() = default;
    // `table` as it stands in the SQL (quoted, with its schema when needed),
    // which takes `columns` values per record, in its column order.
    static Result<BatchInsert> prepare(sql::Db& db, const std::string& table, int columns);

    // Inserts `records` records (at most k_batch); on failure none of them is
    // known to be in.
    Status insert(std::size_t records, const Binder& bind);
    bool prepared() const { return single_.valid(); }

  private:
    sql::Stmt single_;
    // Prepared at the first whole batch (a small table never needs it);
    // invalid when SQLite cannot take so many parameters.
    sql::Stmt batch_;
    std::string batch_sql_;
    int columns_ = 0;
};

// True when `table` in the attached database `schema` is defined exactly as
// `main_table` in the main database (same definition, the same name, and
// nothing else beside it: no index, no trigger), so that the one can replace
// the other.
Result<bool> defined_alike(sql::Db& db, const std::string& schema, const std::string& table,
                           const std::string& main_table);

class Table {
  public:
    // Opens an existing table file. Fails, naming the file, when it is missing,
    // is not an SQLite database, or does not hold exactly one table.
    static Result<Table> open(const std::filesystem::path& file, bool writable = false);

    const std::filesystem::path& file() const { return file_; }
    const std::string& sql_name() const { return sql_name_; }
    const Layout& layout() const { return layout_; }
    // The field the table is keyed on, when it has a primary key.
    const std::optional<std::string>& key() const { return key_; }
    // Index of the field named `name` whatever the letter case, or -1.
    int field_index(std::string_view name) const;

    Result<std::int64_t> count();
    // Rows in table order (key order for a keyed table), from `offset`, at most
    // `limit` of them (all with -1).
    Result<std::vector<Row>> rows(std::int64_t offset = 0, std::int64_t limit = -1);
    // Calls f for every row in table order until it returns false.
    Status for_each(const std::function<bool(const Row&)>& f);

    Status append(const std::vector<Row>& rows);
    // Replaces the row at position `index` (table order).
    Status update_row(std::int64_t index, const Row& row);
    Status delete_row(std::int64_t index);
    Status delete_all();

    sql::Db& db() { return db_; }

  private:
    Result<std::string> row_locator(std::int64_t index, std::vector<Value>& keyvals);

    sql::Db db_;
    std::filesystem::path file_;
    std::string sql_name_;
    Layout layout_;
    std::optional<std::string> key_;
};

// Builds a new table in a temporary file beside its final path; commit() puts it
// in place with one rename, so a reader sees the old table or the new one and a
// crash leaves the old one intact. Without commit() the temporary file is removed.
class TableBuilder {
  public:
    // With `key`, the table is keyed (stored WITHOUT ROWID in key order) on that
    // field, which must be one of the layout's.
    static Result<TableBuilder> create(const std::filesystem::path& file, const Layout& layout,
                                       const std::optional<std::string>& key = std::nullopt);
    TableBuilder(TableBuilder&&) noexcept;
    TableBuilder& operator=(TableBuilder&&) noexcept;
    ~TableBuilder();

    // Rows are kept and written BatchInsert::k_batch at a time, the rest at
    // commit(); so an error such as a duplicate key may be reported by a later
    // add() or by commit(). Do not mix add() with writes through db().
    Status add(const Row& row);
    // The database of the new table, named sql_name() in it.
    sql::Db& db() { return db_; }
    const std::string& sql_name() const { return sql_name_; }

    // Keeps the records added (through add(), or given to memo() by a caller
    // that binds them itself) in memory, so that the query engine can use
    // them without reading the table back (table_memo.h).
    void keep_in_memory();
    MemoCollector* memo() { return memo_.get(); }

    // Puts the table in place (table_writes.h: inside a batch, later).
    Status commit();
    // Finishes the temporary file without putting it in place: its path, now
    // the caller's to rename or remove.
    Result<std::filesystem::path> finish();
    // The temporary file being built.
    const std::filesystem::path& temp_file() const { return out_->temp(); }

  private:
    TableBuilder() = default;
    void discard();
    Status flush_pending();

    sql::Db db_;
    BatchInsert insert_;
    std::vector<Row> pending_;
    int columns_ = 0;
    std::filesystem::path final_;
    std::optional<FileReplacement> out_;
    std::string sql_name_;
    std::optional<std::string> key_;
    Layout layout_;
    std::shared_ptr<MemoCollector> memo_;
    bool done_ = false;
};

// Whether a table of `layout` may replace `file`: yes when it is missing, empty,
// a table whose first fields are those of `layout`, or a damaged table file; a
// file that is not a table, or a table of another layout, is refused and must
// be kept.
Status check_replaceable(const std::filesystem::path& file, const Layout& layout);

// Whether `file` already holds, as SQLite reads it, the empty table
// TableBuilder makes for `layout` and `key`: the one table, defined by the
// builder's own text, no record in it, in a regular file of one name with no
// journal or log of SQLite's beside it. With `keep`, the file is left open for
// reading when it holds the table: *keep is its descriptor, the caller's.
bool holds_empty_table(const std::filesystem::path& file, const Layout& layout,
                       const std::optional<std::string>& key = std::nullopt,
                       os::Fd* keep = nullptr);

// Writes a whole table at once (replacing any table at `file`).
Status write_table(const std::filesystem::path& file, const Layout& layout,
                   const std::vector<Row>& rows,
                   const std::optional<std::string>& key = std::nullopt);

// The SQL name used for the table inside a table file: the file name without
// its extension.
std::string table_sql_name(const std::filesystem::path& file);

}  // namespace host
