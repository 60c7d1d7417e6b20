// Snapshots in their two forms.
#include "snapshot.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "content_hash.h"
#include "host/listing/filesystem.h"
#include "host/os/exclusions.h"
#include "host/os/os.h"
#include "host/os/trouble.h"
#include "host/os/work_pool.h"
#include "host/tables/field_text.h"
#include "host/tables/fields.h"
#include "host/tables/replace_file.h"
#include "host/tables/sqlite_db.h"
#include "snapshot_values.h"

namespace host {

namespace {

// All sixteen bytes count, the closing NUL included. The array is no C string, so it is compared
// by its sizeof and never with a string function.
const char k_sqlite_magic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
// The SQLite file's application id: "DCSN".
constexpr std::int64_t k_application_id = 0x4443534e;

// ---- the SQLite form ----

using namespace snapshot_values;

// The tables, as their text stands in the file's schema: a reader takes a
// file whose schema is one of these exactly, and nothing beside them. The
// entries table is the fields' (host::snapshot_entries_table). Before sizes
// were kept as integers, Size was DOUBLE and there was no Mtime_ns_text.
constexpr const char* k_header_table =
    "CREATE TABLE snapshot (key TEXT PRIMARY KEY, value) WITHOUT ROWID";
// Kept to recognise older files: read_sqlite compares this text with the schema stored in the file
// character by character, so even a changed space here would make it refuse them. It has seven
// columns where the present table has eight.
constexpr const char* k_entries_table_double =
    "CREATE TABLE entries (Name VARCHAR(255) PRIMARY KEY, Size DOUBLE,"
    " Attributes VARCHAR(10), Date VARCHAR(10), Time VARCHAR(10),"
    " Mtime_ns INTEGER, Hash TEXT) WITHOUT ROWID";
// A reader of version 2 reads Size as a double: exact up to 2^53.
constexpr std::uint64_t k_exact_double = std::uint64_t{1} << 53;

// Writes the SQLite form into a temporary file that takes its final name only in finish(). The
// order is open(), begin(), add() for each entry, then finish(). The header is only held by
// begin(), because its entry count and perhaps its version are not known until the last entry has
// been added.
class SqliteWriter : public SnapshotWriter {
  public:
    explicit SqliteWriter(const std::filesystem::path& file) : out_(file) {}

    // Creates the two tables and prepares the insert that add() reuses. Journal and syncing are
    // off, so SQLite can roll nothing back; that is acceptable because the database is a temporary
    // file which a failed run never commits.
    Status open() {
        if (!out_.ready()) return out_.ready();
        auto db = sql::Db::open(out_.temp(), sql::Db::Mode::Create);
        if (!db) return db.status();
        db_ = std::move(db.value());
        Status s = db_.exec(
            "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
            "PRAGMA application_id=" +
            std::to_string(k_application_id));
        // The trailing BEGIN opens the one transaction that finish() commits; without it each
        // insert would be a transaction of its own.
        if (s)
            s = db_.exec(std::string(k_header_table) + ";" + snapshot_entries_table() + ";BEGIN");
        if (!s) return s;
        std::string values;
        // One placeholder for each column, as in "?,?,?" for three. add() binds by fixed numbers
        // from 1 to 8, so a change in the order or number of the columns must be followed there
        // and in entry_from().
        for (std::size_t k = 0; k < snapshot_column_names().size(); ++k) values += k ? ",?" : "?";
        auto ins = db_.prepare("INSERT INTO entries VALUES (" + values + ")");
        if (!ins) return ins.status();
        insert_ = std::move(ins.value());
        return {};
    }

    Status begin(const SnapshotHeader& h) override {
        header_ = h;
        return {};
    }

    // A full pass binds all eight parameters, nulls included, since resetting an SQLite statement
    // does not by itself clear its bindings: one left out could carry over the value of the row
    // before.
    Status add(const SnapshotEntry& e) override {
        Status s = insert_.bind_text(1, e.name);
        if (s)
            s = e.known ? insert_.bind_int(2, static_cast<std::int64_t>(e.size))
                        : insert_.bind_null(2);
        // 2^53 itself is still exact as a double, so only larger sizes count: 2^53 + 1 would be
        // read back as 2^53. The mark makes finish() raise the version.
        if (e.known && e.size > k_exact_double) wide_ = true;
        // An entry with no attribute letters and one that was not examined both get null here. The
        // Size column tells them apart: it is null only for the second.
        if (s)
            s = e.known && !e.attributes.empty() ? insert_.bind_text(3, e.attributes)
                                                 : insert_.bind_null(3);
        if (s && e.timed) {
            // Neither array has room for a terminator, which is why the lengths are given when the
            // texts are bound.
            char date[10], time[8];
            clock_.format(e.mtime, date, time);
            s = insert_.bind_text(4, std::string_view(date, 10));
            if (s) s = insert_.bind_text(5, std::string_view(time, 8));
            // A time that 64 bits of nanoseconds do not hold is kept exactly
            // as the digits of its count.
            const auto ns = ns_count(e.mtime, e.mtime_nsec);
            // Of columns 6 and 8 exactly one is filled for a timed entry, and the reader refuses a
            // row with both. A signed 64-bit count of nanoseconds reaches about 292 years to
            // either side of its zero, so a time 300 years away goes into column 8 as digits.
            if (s) s = ns ? insert_.bind_int(6, *ns) : insert_.bind_null(6);
            if (s)
                s = ns ? insert_.bind_null(8)
                       : insert_.bind_text(8, ns_digits(e.mtime, e.mtime_nsec));
            if (!ns) wide_ = true;
        } else if (s) {
            for (int k : {4, 5, 6, 8})
                if (s) s = insert_.bind_null(k);
        }
        if (s) s = e.hash.empty() ? insert_.bind_null(7) : insert_.bind_text(7, e.hash);
        if (s) s = insert_.run();
        if (s) s = insert_.reset();
        // Counted only once the row is in, so the count that finish() records is the number of
        // rows inserted.
        if (s) ++count_;
        return s;
    }

    // Settles the version first, because it is written in three places (the header's JSON, the
    // version row and user_version) and read_sqlite refuses a file in which they differ. The max
    // only ever raises it: a header already at a higher version keeps its own.
    Status finish() override {
        if (wide_) header_.version = std::max(header_.version, k_snapshot_version_trouble);
        auto put = db_.prepare("INSERT INTO snapshot VALUES (?, ?)");
        if (!put) return put.status();
        // Inserts one key and value through the shared statement. An std::int64_t is bound as an
        // integer and everything else as text; the reader checks these types, so the callers
        // convert their numbers to exactly that type.
        auto row = [&](const char* key, auto value) -> Status {
            Status s = put->bind_text(1, key);
            if constexpr (std::is_same_v<decltype(value), std::int64_t>) {
                if (s) s = put->bind_int(2, value);
            } else {
                if (s) s = put->bind_text(2, value);
            }
            if (s) s = put->run();
            if (s) s = put->reset();
            return s;
        };
        Status s = row("header", header_json(header_, count_, true));
        if (s) s = row("version", std::int64_t{header_.version});
        if (s) s = row("entries", static_cast<std::int64_t>(count_));
        // Both statements are released before the database is closed, as SQLite wants, and the
        // database is closed before the file is put in place. This happens after a failure too;
        // only the commit of the file depends on success.
        insert_ = {};
        put.value() = {};
        if (s) s = db_.exec("PRAGMA user_version=" + std::to_string(header_.version));
        if (s) s = db_.exec("COMMIT");
        db_ = {};
        if (!s) return s;
        return out_.commit();
    }

  private:
    FileReplacement out_;
    sql::Db db_;
    sql::Stmt insert_;
    SnapshotHeader header_;
    std::uint64_t count_ = 0;
    bool wide_ = false;  // a value that a reader of version 2 would read wrong
    os::LocalTimeFormatter clock_;
};

// The whole number `c` holds; false for anything else. With the old schema,
// Size is a double, whole and exact.
bool whole_size(const sql::Cell& c, bool doubles, std::uint64_t& size) {
    // A negative integer falls through to the refusal below; cast to unsigned it would become a
    // huge size.
    if (c.type == sql::Type::Integer && c.i >= 0) {
        size = static_cast<std::uint64_t>(c.i);
        return true;
    }
    // The negated comparison also refuses NaN. The upper bound is tested before the cast because
    // converting a double that the integer type cannot hold is undefined. The cast then finds
    // fractions: 1.5 becomes 1, which differs from 1.5.
    if (!doubles || c.type != sql::Type::Real || !(c.d >= 0) ||
        c.d > static_cast<double>(k_exact_double) ||
        c.d != static_cast<double>(static_cast<std::int64_t>(c.d)))
        return false;
    size = static_cast<std::uint64_t>(c.d);
    return true;
}

bool null_or_text(const sql::Cell& c) {
    return c.type == sql::Type::Null || c.type == sql::Type::Text;
}

// One row of entries, checked value by value; `why` says what is wrong.
bool entry_from(const sql::Stmt& rows, bool doubles, bool recursive, SnapshotEntry& e,
                std::string& why) {
    auto fail = [&](std::string w) {
        why = std::move(w);
        return false;
    };
    // The columns are taken by position, in the order of the SELECT in read_sqlite. Each index is
    // one less than the parameter number in SqliteWriter::add, so Hash is column 6 here and
    // parameter 7 there.
    const sql::Cell name = rows.column(0), size = rows.column(1), attrs = rows.column(2),
                    date = rows.column(3), time = rows.column(4), ns = rows.column(5),
                    hash = rows.column(6);
    // A table of the old schema has no eighth column to ask for, so an empty cell takes its place.
    const sql::Cell ns_text = doubles ? sql::Cell{} : rows.column(7);
    if (name.type != sql::Type::Text) return fail("an entry's name is not text");
    e.name.assign(name.bytes);
    if (auto bad = bad_entry_name(e.name, recursive)) return fail("an entry has " + *bad);
    e.known = size.type != sql::Type::Null;
    // The caller passes the same entry for each row, so fields that a row may leave unset are put
    // back to zero first; otherwise an unexamined entry would keep the size of the one before.
    e.size = 0;
    if (e.known && !whole_size(size, doubles, e.size))
        return fail("an entry's size is not a whole number from 0 to 2^63-1");
    if (!null_or_text(attrs) || !attributes_form(attrs.bytes))
        return fail("an entry's attributes are not some of the letters drhsl");
    e.attributes.assign(attrs.bytes);
    // Either column makes the entry timed, but then exactly one of them must hold a value of its
    // right type. A row with the integer 5 and also the text "5" is timed, matches neither of the
    // first two branches and is refused by the third.
    e.timed = ns.type != sql::Type::Null || ns_text.type != sql::Type::Null;
    e.mtime = 0;
    e.mtime_nsec = 0;
    if (ns.type == sql::Type::Integer && ns_text.type == sql::Type::Null) {
        snapshot_values::from_ns_count(ns.i, e.mtime, e.mtime_nsec);
    } else if (ns.type == sql::Type::Null && ns_text.type == sql::Type::Text) {
        if (!parse_ns_digits(ns_text.bytes, e.mtime, e.mtime_nsec))
            return fail("an entry's time is not a whole number of nanoseconds");
    } else if (e.timed) {
        return fail("an entry's time is not a whole number of nanoseconds");
    }
    // Date and Time are for a person reading the file; a comparison makes
    // its own. They still have to be what the writer puts there.
    const bool dated = date.type == sql::Type::Text && time.type == sql::Type::Text &&
                       date_form(date.bytes) && time_form(time.bytes);
    const bool undated = date.type == sql::Type::Null && time.type == sql::Type::Null;
    // A row with only one of Date and Time is neither dated nor undated, so it is refused whether
    // or not the entry has a time.
    if (e.timed ? !dated : !undated)
        return fail("an entry's Date and Time are not those of its time");
    if (!e.known && (!e.attributes.empty() || e.timed))
        return fail("an entry that was not examined has attributes or a time");
    if (!null_or_text(hash) || (hash.type == sql::Type::Text && !hash_form(hash.bytes)))
        return fail("an entry's hash is not a content text");
    e.hash.assign(hash.bytes);
    return true;
}

// The file's URI for SQLite: opened read-only as immutable, SQLite neither
// locks it nor makes anything beside it (no -journal, -wal or -shm).
std::string immutable_uri(const std::filesystem::path& file) {
    // A '?' or '#' in the path would end the path part of the URI, and a '%' would start an
    // escape, so every byte outside a small set is escaped: "/tmp/a b" becomes "/tmp/a%20b". The
    // loop variable is unsigned because a byte above 127 could otherwise be negative, which
    // neither isalnum nor the index into k_hex allows.
    static const char k_hex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : std::filesystem::absolute(file).string()) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += k_hex[c >> 4];
            uri += k_hex[c & 15];
        }
    }
    return uri + "?mode=ro&immutable=1";
}

// Checks the file from the outside in: raw header bytes, page structure, application id, version,
// schema, then the header with its counts. Only after all that does the sink hear anything. The
// entries are checked one at a time as they are handed over, so a failure can come after the sink
// has taken some of them, and the caller must not use what it collected unless the result is good.
Status read_sqlite(const std::filesystem::path& file, const std::string& shown,
                   const SnapshotSink& sink, std::string_view first) {
    auto damaged = [&](const std::string& why) {
        return Error{shown + ": not a usable snapshot", why};
    };
    auto broken = [&](const std::string& why) {
        return damaged("the file is damaged or cut short (" + why + ")");
    };
    // Bytes 18 and 19 of the file's header: 1 for the rollback journal the
    // writer leaves, 2 for a file in WAL mode.
    if (first.size() < 20 || first[18] != 1 || first[19] != 1)
        return damaged("it is not an SQLite file as dircomp writes it (WAL mode, or cut short)");
    auto db = sql::Db::open_uri(immutable_uri(file));
    if (!db) return broken(db.error().why);
    auto one = [&](const char* pragma) -> Result<sql::Cell> {
        auto q = db->prepare(pragma);
        if (!q) return q.error();
        auto r = q->step();
        if (!r) return r.error();
        return r.value() ? q->column(0) : sql::Cell{};
    };
    {
        // A sound database answers with the single row "ok", any other with descriptions of its
        // problems, so the first row is enough. It runs before the ids and tables are read, so
        // that page damage is reported as such and not as a wrong schema.
        auto check = db->prepare("PRAGMA quick_check");
        if (!check) return broken(check.error().why);
        auto step = check->step();
        if (!step || !step.value() || check->column_text(0) != "ok")
            return damaged("the file is damaged or cut short");
    }
    auto app = one("PRAGMA application_id");
    if (!app) return broken(app.error().why);
    // SQLite files have application id 0 unless a program sets one, so an ordinary database is
    // turned away here.
    if (app->type != sql::Type::Integer || app->i != k_application_id)
        return damaged("it is an SQLite file of another program (application id " +
                       std::to_string(app->i) + ")");
    auto user_version = one("PRAGMA user_version");
    if (!user_version) return broken(user_version.error().why);
    const std::int64_t file_version = user_version->i;
    // Tested before the schema: a newer format may have other tables, and its reader should be
    // told to get a newer program, not that the tables are wrong.
    if (file_version > k_snapshot_version)
        return damaged("it is of format version " + std::to_string(file_version) +
                       ", newer than this dircomp reads (" + std::to_string(k_snapshot_version) +
                       "); use a newer dircomp");
    // This catches 0, the value SQLite gives a file in which user_version was never set.
    if (file_version < 1) return damaged("its file has no valid format version");
    // The schema, exactly: two tables, no view, trigger, index or other
    // table, no other collation.
    bool doubles = false;
    {
        // Sorting by name puts entries before snapshot, which the fixed indexes below rely on. The
        // primary key of a WITHOUT ROWID table adds no index row of its own, so a proper file
        // gives exactly two rows.
        auto q = db->prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name");
        if (!q) return broken(q.error().why);
        std::vector<std::string> rows;
        for (;;) {
            auto r = q->step();
            if (!r) return broken(r.error().why);
            if (!r.value()) break;
            rows.push_back(q->column_text(0) + "|" + q->column_text(1) + "|" + q->column_text(2) +
                           "|" + q->column_text(3));
        }
        const std::string header = std::string("table|snapshot|snapshot|") + k_header_table;
        const std::string entries = "table|entries|entries|" + snapshot_entries_table();
        const std::string old = std::string("table|entries|entries|") + k_entries_table_double;
        // The answer decides more than acceptance: it also selects the seven or eight columns to
        // read and whether a size may be a double.
        doubles = rows.size() == 2 && rows[0] == old;
        if (rows.size() != 2 || (rows[0] != entries && !doubles) || rows[1] != header)
            return damaged("its tables are not those of a snapshot");
    }
    std::string header_text;
    std::optional<std::int64_t> count, version_row;
    {
        // A value of the wrong type is passed over like an unknown key. What it should have filled
        // stays empty, and the checks after the loop refuse the file for that.
        auto q = db->prepare("SELECT key, value FROM snapshot");
        if (!q) return broken(q.error().why);
        for (;;) {
            auto r = q->step();
            if (!r) return broken(r.error().why);
            if (!r.value()) break;
            const std::string key = q->column_text(0);
            const sql::Cell v = q->column(1);
            if (key == "header" && v.type == sql::Type::Text) header_text = v.bytes;
            if ((key == "entries" || key == "version") && v.type == sql::Type::Integer)
                (key == "entries" ? count : version_row) = v.i;
        }
    }
    if (header_text.empty()) return damaged("it holds no snapshot header");
    std::string why;
    std::optional<std::uint64_t> header_count;
    auto h = header_from_json(header_text, why, header_count);
    if (!h) return damaged(why);
    // The count stands both in the header's JSON and in a row of its own; one missing, negative or
    // different means that the file cannot be relied on to be whole.
    if (!count || *count < 0 || !header_count ||
        *header_count != static_cast<std::uint64_t>(*count))
        return damaged("its header lacks the entry count, or its two counts disagree");
    if (!version_row || *version_row != h->version || file_version != h->version)
        return damaged("its format versions disagree");
    // A sink may end the reading here by returning an error, before any entry is read;
    // read_snapshot_header does so.
    if (Status s = sink.header(*h); !s) return s;
    std::string columns;
    for (const auto& c : snapshot_column_names(!doubles))
        columns += (columns.empty() ? "" : ", ") + c;
    auto rows = db->prepare("SELECT " + columns + " FROM entries ORDER BY Name");
    if (!rows) return broken(rows.error().why);
    std::int64_t n = 0;
    // The same entry is filled again for each row, so a sink that wants to keep one has to copy
    // it.
    SnapshotEntry e;
    for (;;) {
        auto r = rows->step();
        if (!r) return broken(r.error().why);
        if (!r.value()) break;
        // Never more than the header says, whatever the table holds.
        if (++n > *count)
            return damaged("it holds more entries than its header says (" + std::to_string(*count) +
                           ")");
        if (!entry_from(rows.value(), doubles, h->recursive, e, why))
            return damaged(why + " (entry " + std::to_string(n) + ")");
        if (Status s = sink.entry(e); !s) return s;
    }
    // More rows than promised were refused inside the loop, so what remains to be caught here is
    // too few.
    if (n != *count)
        return damaged("it holds " + std::to_string(n) + " entries where its header says " +
                       std::to_string(*count));
    return {};
}

// ---- the JSON Lines form ----

bool write_all(std::FILE* out, std::string_view s) {
    return std::fwrite(s.data(), 1, s.size(), out) == s.size();
}

// Writes one JSON object to a line: the header, the entries, and a last line with the count. The
// count comes last because a pipe cannot be gone back to, unlike the SQLite form, whose header is
// written at the end. The stream belongs to the caller and is not closed here.
class JsonLinesWriter : public SnapshotWriter {
  public:
    explicit JsonLinesWriter(std::FILE* out) : out_(out) {}

    Status begin(const SnapshotHeader& h) override {
        buf_ = header_json(h, 0, false) + "\n";
        return flush(false);
    }
    Status add(const SnapshotEntry& e) override {
        // Each field's member (host::FieldInfo::snapshot_member), in its order.
        member('{', FieldId::Name);
        buf_ += json_string(e.name);
        member(',', FieldId::Size);
        // An unexamined entry has null for both size and attributes, while an examined one without
        // attribute letters has an empty string. This form therefore shows in the attributes too
        // what the SQLite form shows by Size alone.
        buf_ += e.known ? std::to_string(e.size) : "null";
        member(',', FieldId::Attributes);
        buf_ += e.known ? json_string(e.attributes) : "null";
        member(',', FieldId::Time);
        if (!e.timed)
            buf_ += "null";
        else if (auto ns = ns_count(e.mtime, e.mtime_nsec))
            buf_ += std::to_string(*ns);
        else  // past what a JSON reader may hold exactly: the count's digits
            buf_ += "\"" + ns_digits(e.mtime, e.mtime_nsec) + "\"";
        // An entry without a hash has no such member at all, rather than a null one.
        if (!e.hash.empty()) {
            member(',', FieldId::Content);
            buf_ += json_string(e.hash);
        }
        buf_ += "}\n";
        ++count_;
        return flush(false);
    }
    Status finish() override {
        buf_ += "{\"end\":true,\"entries\":" + std::to_string(count_) + "}\n";
        return flush(true);
    }

  private:
    // Writes the separator, the quoted member name and the colon. The caller passes '{' for the
    // first member and ',' for the others, and adds the value itself.
    void member(char before, FieldId f) {
        buf_ += before;
        buf_ += '"';
        buf_ += field_info(f).snapshot_member;
        buf_ += "\":";
    }

    // Lines gather until there are 65536 bytes of them, so an error returned by add() may concern
    // earlier entries. Only the last call flushes the stream as well: a full disk may show itself
    // only then, and without that check finish() would report success.
    Status flush(bool all) {
        if (!all && buf_.size() < (1 << 16)) return {};
        if (!write_all(out_, buf_) || (all && std::fflush(out_) != 0))
            return Error{"Cannot write the snapshot", std::strerror(errno)};
        buf_.clear();
        return {};
    }

    std::FILE* out_;
    std::string buf_;
    std::uint64_t count_ = 0;
};

// The length is tested first, so a file shorter than the magic is not read past its end.
bool starts_with_sqlite(std::string_view first) {
    return first.size() >= sizeof k_sqlite_magic &&
           std::memcmp(first.data(), k_sqlite_magic, sizeof k_sqlite_magic) == 0;
}

// Hands the stream on in pieces; each view is good only during the call. A short read means the
// end or an error, and ferror tells which, after the bytes that did arrive have been passed on. An
// input of exactly 65536 bytes takes a second read of 0 bytes, for which f is not called.
Status read_stream_into(std::FILE* in, const std::function<Status(std::string_view)>& f,
                        const std::string& shown) {
    char buf[1 << 16];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n > 0)
            if (Status s = f(std::string_view(buf, n)); !s) return s;
        if (n < sizeof buf) {
            if (std::ferror(in)) return Error{"Cannot read " + shown, std::strerror(errno)};
            return {};
        }
    }
}

// The first bytes of a stream: as many as tell the two forms apart, and the
// SQLite file header's fields that are checked before SQLite opens it.
std::string first_bytes(std::FILE* in) {
    // These bytes are now gone from the stream, so the callers pass them on before the rest. An
    // empty input gives an empty string, which is not the SQLite form and so goes to the JSON
    // Lines reader.
    char buf[100];
    size_t n = std::fread(buf, 1, sizeof buf, in);
    return std::string(buf, n);
}

}  // namespace

Result<std::unique_ptr<SnapshotWriter>> sqlite_snapshot_writer(const std::filesystem::path& file) {
    // What a snapshot to the same file left when it was killed goes first:
    // its temporary files, and only those no live snapshot is writing.
    os::remove_stale_temps(file.parent_path(), file.filename().string());
    auto w = std::make_unique<SqliteWriter>(file);
    if (Status s = w->open(); !s)
        return Error{"Cannot write the snapshot " + file.string(), s.error().why};
    return std::unique_ptr<SnapshotWriter>(std::move(w));
}

// The stream must stay open until finish() has returned; closing it is left to the caller.
std::unique_ptr<SnapshotWriter> json_lines_snapshot_writer(std::FILE* out) {
    return std::make_unique<JsonLinesWriter>(out);
}

namespace {

// Fills the caller's entry and returns it, so that the call can stand inside queue.add(). Each
// field is set anew because the entry is reused, and one of unknown kind gets no size, attributes
// or time, which is the combination entry_from() insists on. The hash is left empty for EntryQueue
// to fill.
SnapshotEntry& entry_of(const os::Listing& l, const os::EntryInfo& info, SnapshotEntry& e) {
    e.name = std::string(l.name(info));
    e.known = info.kind != os::EntryKind::Unknown;
    e.size = e.known ? info.size : 0;
    e.attributes = e.known ? entry_attributes(l, info) : std::string();
    e.timed = e.known && info.has_time();
    e.mtime = e.timed ? info.mtime : 0;
    e.mtime_nsec = e.timed ? info.mtime_nsec : 0;
    e.hash.clear();
    return e;
}

SnapshotHeader header_for(const std::filesystem::path& dir, const std::string& producer,
                          const ListingOptions& options, const SnapshotContent& content,
                          std::vector<Trouble> trouble = {}) {
    SnapshotHeader h;
    h.path = dir.string();
    h.host = os::host_name();
    h.producer = producer;
    h.taken_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
    h.recursive = options.whole_trees;
    h.exclude = options.exclusions;
    // The version is the lowest one that covers what the snapshot holds, so that older readers can
    // take what they understand. Trouble is tested last and so decides when there are content
    // hashes too; SqliteWriter may still raise it for wide values.
    h.version = k_snapshot_version_plain;
    if (content.hashes) {
        h.content = k_snapshot_content;
        h.version = k_snapshot_version_content;
    }
    h.trouble = std::move(trouble);
    if (!h.trouble.empty()) h.version = k_snapshot_version_trouble;
    return h;
}

// Entries on their way to the writer. With content hashes they are held
// until the end, hashed together on the content step's pool, and written in
// name order; without, each is written at once.
class EntryQueue {
  public:
    EntryQueue(const std::filesystem::path& dir, SnapshotWriter& out,
               const SnapshotContent& content)
        : dir_(dir), out_(out), content_(content) {}

    Status add(const SnapshotEntry& e) {
        if (!content_.hashes) return out_.add(e);
        // The copy is needed because the caller overwrites its entry for the next one. With hashes
        // the whole listing is thus held in memory until finish().
        held_.push_back(e);
        return {};
    }

    Status finish() {
        if (content_.hashes && !held_.empty()) {
            std::vector<ContentItem> items;
            items.reserve(held_.size());
            // The 0 is the index into the list of directories given to hash_contents, which here
            // has one. The items keep the order of held_, so result k belongs to entry k below.
            for (const auto& e : held_) items.push_back({0, e.name});
            ContentOptions o;
            o.use_cache = content_.use_cache;
            o.progress = content_.progress;
            auto r = hash_contents({dir_}, items, o);
            // The closing call with an empty value comes before the error check, so the progress
            // receiver gets it after a failure as well.
            if (content_.progress) content_.progress({});
            if (!r) return Error{"Cannot read the contents of " + dir_.string(), r.error().why};
            if (content_.read) {
                content_.read->files_read = r->files_read;
                content_.read->bytes_read = r->bytes_read;
                content_.read->cache_hits = r->cache_hits;
                content_.read->cache_rebuilt = r->cache_rebuilt;
                content_.read->cache_unused = r->cache_unused;
            }
            for (std::size_t k = 0; k < held_.size(); ++k) {
                // A file that could not be read does not fail the snapshot: its entry is written
                // with a text that says so in place of a hash.
                SnapshotEntry& e = held_[k];
                // The side is the comparison's to give: a reader makes its own.
                e.hash = r->failures[k].empty() ? r->texts[k] : unreadable_text(1, e.name);
                if (Status s = out_.add(e); !s) return s;
            }
        }
        return out_.finish();
    }

  private:
    // These are references, so the directory, the writer and the content options must outlive the
    // queue.
    const std::filesystem::path& dir_;
    SnapshotWriter& out_;
    const SnapshotContent& content_;
    std::vector<SnapshotEntry> held_;
};

// Through the walk (one level is depth 0), drained in name order.
Status take_walked(const std::filesystem::path& dir, SnapshotWriter& out,
                   const std::string& producer, const ListingOptions& options,
                   const SnapshotContent& content, std::vector<Trouble>* told) {
    // Declared before the walk's options, which hold only pointers to the exclusions and the
    // trouble list. A pattern that cannot be used ends the snapshot here, before anything is
    // listed or written.
    Exclusions excluding;
    for (const auto& g : options.exclusions)
        if (Status s = excluding.add(g); !s) return s;
    TroubleList trouble;
    os::WalkOptions o;
    o.recursive = options.whole_trees;
    o.one_file_system = options.one_file_system;
    o.exclusions = &excluding;
    o.trouble = &trouble;
    o.needs = listed_needs();
    WorkPool pool;
    auto tree = os::walk_tree(dir, o, pool);
    if (!tree) return Error{"Cannot list " + dir.string(), tree.error().why};
    // What could not be read goes into the header, so that a comparison with
    // the snapshot leaves it out on both sides and says so.
    std::vector<Trouble> missing = trouble.items();
    // Copied for the caller before the list is moved into the header. Both are taken after the
    // walk and before the first entry, since the header goes out ahead of the entries.
    if (told) *told = missing;
    if (Status s = out.begin(header_for(dir, producer, options, content, std::move(missing))); !s)
        return s;
    EntryQueue queue(dir, out, content);
    // Holds the writer's failure apart from the drain's. The callback returns false to stop the
    // drain once a write has failed, and this status is looked at first, so that a full disk is
    // not reported as a directory that cannot be listed.
    Status written;
    SnapshotEntry e;
    os::Listing chunk;
    Status drained = tree->drain(chunk, 4096, [&] {
        for (auto i : chunk.order)
            if (written) written = queue.add(entry_of(chunk, chunk.entries[i], e));
        return written.is_ok();
    });
    if (!written) return written;
    if (!drained) return Error{"Cannot list " + dir.string(), drained.error().why};
    return queue.finish();
}

}  // namespace

Status take_snapshot(const std::filesystem::path& dir, SnapshotWriter& out,
                     const std::string& producer, const ListingOptions& options,
                     const SnapshotContent& content, std::vector<Trouble>* trouble) {
    // Emptied first, so that a failure before the walk ends does not leave the caller with the
    // troubles of an earlier snapshot.
    if (trouble) trouble->clear();
    return take_walked(dir, out, producer, options, content, trouble);
}

Result<SnapshotHeader> read_snapshot_header(const std::filesystem::path& file,
                                            const std::string& shown) {
    // The sink keeps the header and then returns an error on purpose to stop before the entries.
    // That is why `got` is looked at before the status: once a header has arrived, the error is
    // the expected end. For the SQLite form all the checks ahead of the header have still been
    // made.
    std::optional<SnapshotHeader> got;
    SnapshotSink sink;
    sink.header = [&](const SnapshotHeader& h) -> Status {
        got = h;
        return Error{"", "enough"};  // stops the reading here
    };
    sink.entry = [](const SnapshotEntry&) { return Status(); };
    Status s = read_snapshot_file(file, shown, sink);
    if (got) return *got;
    if (!s) return s.error();
    return Error{shown + ": not a usable snapshot", "it has no header"};
}

// Judges by the opening bytes alone, so true does not mean that the file can be read as a
// snapshot. Sixteen bytes are enough for either form, the JSON opening being twelve characters
// long. A file that cannot be opened gives false.
bool looks_like_snapshot(const std::filesystem::path& file) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return false;
    char first[16];
    size_t n = std::fread(first, 1, sizeof first, in);
    std::fclose(in);
    std::string_view s(first, n);
    return starts_with_sqlite(s) || s.rfind("{\"snapshot\":", 0) == 0;
}

namespace {

// The JSON Lines form from the rest of the stream, after its first bytes.
Status read_json_lines(std::FILE* in, const std::string& first, const std::string& shown,
                       const SnapshotSink& sink) {
    // The bytes already taken go in first, then the rest. finish() is called only if the stream
    // was read to its end without error, so a read error is reported as itself and not as an
    // incomplete snapshot.
    JsonLinesReader r(shown, sink);
    Status s = r.feed(first);
    if (s)
        s = read_stream_into(
            in, [&](std::string_view c) { return r.feed(c); }, shown);
    if (s) s = r.finish();
    return s;
}

}  // namespace

Status read_snapshot_file(const std::filesystem::path& file, const std::string& shown,
                          const SnapshotSink& sink) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (!in) return Error{"Cannot open " + shown, std::strerror(errno)};
    const std::string first = first_bytes(in);
    if (starts_with_sqlite(first)) {
        // The stream served only to tell the form; SQLite opens the file again by its path, and
        // the first bytes are handed over for the check of the journal fields.
        std::fclose(in);
        return read_sqlite(file, shown, sink, first);
    }
    Status s = read_json_lines(in, first, shown, sink);
    std::fclose(in);
    return s;
}

Status read_snapshot_stream(std::FILE* in, const std::string& shown,
                            const std::filesystem::path& spool_dir, const SnapshotSink& sink) {
    const std::string first = first_bytes(in);
    if (!starts_with_sqlite(first)) return read_json_lines(in, first, shown, sink);
    // SQLite needs a file it can seek in.
    // Written through the descriptor it was made with, never by its name.
    FileReplacement spool(spool_dir / "stdin-snapshot.db");
    if (!spool.ready()) return Error{"Cannot keep " + shown, spool.ready().error().why};
    Status kept = spool.write(first);
    // The callback reports success even when the spool cannot be written, so the input is still
    // read to its end and whoever feeds it is not cut off. The write error waits in `kept`, and an
    // error in reading the input comes before it.
    Status s = read_stream_into(
        in,
        [&](std::string_view c) -> Status {
            if (kept) kept = spool.write(c);
            return {};
        },
        shown);
    if (s && !kept) s = Error{"Cannot keep " + shown, kept.error().why};
    if (s) s = read_sqlite(spool.temp(), shown, sink, first);
    // The spool is never committed, so no file stdin-snapshot.db is put in place. It is dropped
    // only after read_sqlite has returned, since the reading is done from its temporary file.
    spool.abandon();
    return s;
}

}  // namespace host
