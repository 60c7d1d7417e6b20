// The content-hash cache. Each entry carries a check over its own fields, so a
// damaged entry is noticed even where SQLite's pages are sound.
#include "content_cache.h"

#include <cstdlib>
#include <cstring>
#include <system_error>

#include <xxhash.h>

namespace host {

namespace fs = std::filesystem;

namespace {

// "dcch": marks the file as this program's content cache.
constexpr std::int64_t k_application_id = 0x64636368;
// Written to user_version by open_file, which rejects a file holding another number. A change in
// what the columns mean needs a new one, since the schema comparison cannot notice it.
constexpr std::int64_t k_version = 1;

// open_file compares this text with the one SQLite keeps in sqlite_schema, so even a changed space
// makes existing caches count as foreign and be replaced.
const char* k_schema =
    "CREATE TABLE hashes (device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT "
    "NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, h1 INTEGER NOT NULL, h2 "
    "INTEGER NOT NULL, chk INTEGER NOT NULL, PRIMARY KEY (device, inode)) WITHOUT ROWID";

// SQLite integers are signed, so unsigned values are stored by their bit pattern: 2^64 - 1 goes in
// as -1, and as_uint turns it back.
std::int64_t as_int(std::uint64_t v) {
    std::int64_t i;
    std::memcpy(&i, &v, sizeof i);
    return i;
}
std::uint64_t as_uint(std::int64_t v) {
    std::uint64_t u;
    std::memcpy(&u, &v, sizeof u);
    return u;
}

// Takes bytes 0 to 7 (which = 0) or 8 to 15 (which = 1), the first being the most significant: six
// zero bytes, then 01 02, give 258. join must keep the same order.
std::uint64_t half(const Hash128& h, int which) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | h[static_cast<size_t>(which) * 8 + static_cast<size_t>(i)];
    return v;
}

// The inverse of half: works from the last byte back, so the lowest byte of a lands in h[7] and
// that of b in h[15].
Hash128 join(std::uint64_t a, std::uint64_t b) {
    Hash128 h{};
    for (int i = 7; i >= 0; --i) {
        h[static_cast<size_t>(i)] = static_cast<std::uint8_t>(a & 0xff);
        h[8 + static_cast<size_t>(i)] = static_cast<std::uint8_t>(b & 0xff);
        a >>= 8;
        b >>= 8;
    }
    return h;
}

// Covers the device and inode too, so a row that ends up under another file's key fails as well.
// The order of the words is part of the format: changing it makes stored entries look damaged.
std::int64_t check_of(const os::FileStamp& s, const Hash128& h) {
    std::uint64_t words[7] = {
        s.device,   s.inode,   s.size, as_uint(s.mtime_ns), as_uint(s.ctime_ns),
        half(h, 0), half(h, 1)};
    return as_int(XXH3_64bits(words, sizeof words));
}

Result<std::int64_t> pragma(sql::Db& db, const char* name) {
    auto st = db.prepare(std::string("PRAGMA ") + name);
    if (!st) return st.status();
    auto r = st->step();
    if (!r) return r.status();
    if (!r.value()) return std::int64_t{0};
    return st->column_int(0);
}

}  // namespace

fs::path ContentCache::default_dir() {
    if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/')
        return fs::path(x) / "dircomp";
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h) / ".cache" / "dircomp";
    return fs::temp_directory_path() / "dircomp-cache";
}

// Tries the existing file first, then a new one. Whatever error open_file returns on the first
// try, the file is deleted, so a new error return there also means losing the cache.
Result<ContentCache> ContentCache::open(const fs::path& dir, std::size_t preload_limit) {
    std::error_code ec;
    // The hashes tell what the user's files hold: a directory made here is the
    // user's alone, as the XDG directories are.
    if (!fs::exists(dir, ec)) {
        fs::create_directories(dir.parent_path(), ec);
        // False when the directory already exists, for instance because another process has just
        // made it; its permissions are then left alone. The parents made above keep the default
        // ones.
        if (fs::create_directory(dir, ec)) fs::permissions(dir, fs::perms::owner_all, ec);
    }
    if (!fs::is_directory(dir, ec))
        return Error{"Cannot keep the content cache in " + dir.string(),
                     ec ? ec.message() : "it is not a directory"};
    const fs::path file = dir / k_file_name;
    auto c = open_file(file, false, preload_limit);
    if (c) return c;
    // Not a sound cache of ours: start afresh.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fs::remove(file.string() + suffix, ec);
    auto fresh = open_file(file, true, 0);
    if (fresh) {
        fresh->rebuilt_ = true;
        fresh->preloaded_ = true;  // empty
    }
    return fresh;
}

Result<ContentCache> ContentCache::open_file(const fs::path& file, bool create,
                                             std::size_t preload_limit) {
    ContentCache c;
    c.file_ = file;
    auto db = sql::Db::open(file, sql::Db::Mode::Create);
    if (!db) return db.status();
    c.db_ = std::move(db.value());
    auto id = pragma(c.db_, "application_id");
    if (!id) return id.status();
    auto pages = pragma(c.db_, "page_count");
    if (!pages) return pages.status();
    // A file without pages is new. After open has removed a bad file, `create` leads here too.
    if (pages.value() == 0 || create) {
        // A new file (or one another process is creating this moment): the
        // transaction makes one of them create it and the other see it made.
        if (auto s = c.db_.exec("BEGIN IMMEDIATE"); !s) return s;
        // Another process may have created the cache between the first look and the lock. A
        // non-zero id here skips the creation, and the checks below decide whose file it is.
        auto again = pragma(c.db_, "application_id");
        Status s = again ? Status::ok() : again.status();
        if (s && again.value() == 0) {
            s = c.db_.exec(k_schema);
            if (s) s = c.db_.exec("PRAGMA application_id = " + std::to_string(k_application_id));
            if (s) s = c.db_.exec("PRAGMA user_version = " + std::to_string(k_version));
        }
        if (s) s = c.db_.exec("COMMIT");
        if (!s) {
            (void)c.db_.exec("ROLLBACK");
            return s;
        }
        // The id read before the transaction is out of date once the file has been created.
        id = pragma(c.db_, "application_id");
        if (!id) return id.status();
    }
    if (id.value() != k_application_id) return Error{"Not a content cache", file.string()};
    auto version = pragma(c.db_, "user_version");
    if (!version) return version.status();
    if (version.value() != k_version)
        return Error{"Another version of the content cache", file.string()};
    {
        // The count must be exactly 1: a WITHOUT ROWID table adds no row for its primary key, so a
        // second one means an index, view or table that is not ours.
        auto st = c.db_.prepare(
            "SELECT (SELECT count(*) FROM sqlite_schema), (SELECT sql FROM sqlite_schema WHERE "
            "type = 'table' AND name = 'hashes')");
        if (!st) return st.status();
        auto r = st->step();
        if (!r) return r.status();
        if (!r.value() || st->column_int(0) != 1 || st->column_text(1) != k_schema)
            return Error{"The content cache is not as this version keeps it", file.string()};
    }
    // Read whole, every entry's check is seen and every page read; a cache
    // too big for that has SQLite check its pages.
    auto loaded = preload_limit > 0 ? c.load_all(preload_limit) : Result<bool>(false);
    if (!loaded) return loaded.status();
    // Reached with a limit of 0 or with more entries than the limit. quick_check looks at SQLite's
    // structures, not at our chk column; find checks that entry by entry.
    if (!loaded.value()) {
        auto st = c.db_.prepare("PRAGMA quick_check");
        if (!st) return st.status();
        auto r = st->step();
        if (!r) return r.status();
        if (!r.value() || st->column_text(0) != "ok")
            return Error{"The content cache is damaged", file.string()};
    }
    // Prepared last, once every check has passed: a valid find_ is how the other methods tell that
    // there is a usable cache.
    auto find = c.db_.prepare(
        "SELECT size, mtime_ns, ctime_ns, h1, h2, chk FROM hashes WHERE device = ? AND inode = ?");
    if (!find) return find.status();
    c.find_ = std::move(find.value());
    return c;
}

// When BEGIN fails, reading_ stays false: each find then has its own transaction, and end_reading
// sends no COMMIT.
void ContentCache::begin_reading() {
    if (!reading_ && find_.valid()) reading_ = db_.exec("BEGIN").is_ok();
}

void ContentCache::end_reading() {
    if (reading_) (void)db_.exec("COMMIT");
    reading_ = false;
}

// Collects into a local map and hands it over only at the end, so a damaged entry or too many of
// them leaves memory_ and preloaded_ untouched.
Result<bool> ContentCache::load_all(std::size_t limit) {
    auto all = db_.prepare(
        "SELECT device, inode, size, mtime_ns, ctime_ns, h1, h2, chk FROM hashes LIMIT ?");
    if (!all) return all.status();
    // One row more than the limit tells a full cache from one too big: with a limit of 10000, a
    // 10001st row finds 10000 entries in the map and gives false.
    if (auto b = all->bind_int(1, static_cast<std::int64_t>(limit) + 1); !b) return b;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Kept, InodeHash> memory;
    for (;;) {
        auto r = all->step();
        if (!r) return r.status();  // a page SQLite cannot read
        if (!r.value()) break;
        if (memory.size() >= limit) return false;
        Kept k;
        k.stamp.device = as_uint(all->column_int(0));
        k.stamp.inode = as_uint(all->column_int(1));
        k.stamp.size = as_uint(all->column_int(2));
        k.stamp.mtime_ns = all->column_int(3);
        k.stamp.ctime_ns = all->column_int(4);
        k.hash = join(as_uint(all->column_int(5)), as_uint(all->column_int(6)));
        if (check_of(k.stamp, k.hash) != all->column_int(7))
            return Error{"The content cache is damaged", file_.string()};
        memory.emplace(std::pair(k.stamp.device, k.stamp.inode), k);
    }
    memory_ = std::move(memory);
    preloaded_ = true;
    return true;
}

// If no new file can be opened, find_ stays invalid: find then answers nothing and store gives an
// error, but neither breaks.
Status ContentCache::start_afresh() {
    reading_ = false;
    // The fresh cache is empty: nothing to look up.
    memory_.clear();
    preloaded_ = true;
    // The statement goes before the connection it was prepared on, and both go before the files
    // are removed.
    find_ = sql::Stmt();
    db_ = sql::Db();
    std::error_code ec;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        fs::remove(file_.string() + suffix, ec);
    auto fresh = open_file(file_, true, 0);
    if (!fresh) return fresh.status();
    db_ = std::move(fresh->db_);
    find_ = std::move(fresh->find_);
    rebuilt_ = true;
    return {};
}

std::optional<Hash128> ContentCache::find(const os::FileStamp& s) {
    if (!find_.valid()) return std::nullopt;
    if (preloaded_) {
        auto it = memory_.find(std::pair(s.device, s.inode));
        if (it == memory_.end() || !(it->second.stamp == s)) return std::nullopt;
        return it->second.hash;
    }
    std::optional<Hash128> out;
    bool damaged = false;
    Status b = find_.bind_int(1, as_int(s.device));
    if (b) b = find_.bind_int(2, as_int(s.inode));
    auto r = b ? find_.step() : Result<bool>(b.error());
    if (!r) {
        damaged = true;  // SQLite found a page it cannot read
    } else if (r.value()) {
        // Device and inode come from s, as the query matched on them; the other fields come from
        // the row, so that the check is computed over what is stored.
        os::FileStamp kept = s;
        kept.size = as_uint(find_.column_int(0));
        kept.mtime_ns = find_.column_int(1);
        kept.ctime_ns = find_.column_int(2);
        const Hash128 h = join(as_uint(find_.column_int(3)), as_uint(find_.column_int(4)));
        // The check comes before the comparison with s, so a damaged row is noticed even when it
        // is out of date.
        if (check_of(kept, h) != find_.column_int(5))
            damaged = true;
        else if (kept == s)
            out = h;
    }
    (void)find_.reset();
    // Waits until find_ has been read and reset, because start_afresh replaces both the statement
    // and the connection.
    if (damaged) {
        (void)start_afresh();
        return std::nullopt;
    }
    return out;
}

// Writes to the file only. memory_ is not updated, so a preloaded cache answers with these entries
// from its next opening on.
Status ContentCache::store(const std::vector<std::pair<os::FileStamp, Hash128>>& entries) {
    if (entries.empty()) return {};
    if (!find_.valid()) return Error{"Cannot store content hashes", "no cache"};
    auto ins = db_.prepare("INSERT OR REPLACE INTO hashes VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    if (!ins) return ins.status();
    auto tx = sql::Transaction::begin(db_);
    if (!tx) return tx.status();
    Status s;
    for (const auto& [stamp, h] : entries) {
        s = ins->bind_int(1, as_int(stamp.device));
        if (s) s = ins->bind_int(2, as_int(stamp.inode));
        if (s) s = ins->bind_int(3, as_int(stamp.size));
        if (s) s = ins->bind_int(4, stamp.mtime_ns);
        if (s) s = ins->bind_int(5, stamp.ctime_ns);
        if (s) s = ins->bind_int(6, as_int(half(h, 0)));
        if (s) s = ins->bind_int(7, as_int(half(h, 1)));
        if (s) s = ins->bind_int(8, check_of(stamp, h));
        if (s) s = ins->run();
        if (s) s = ins->reset();
        // Leaves without commit(), on which the promise to keep the old cache after a failure
        // rests.
        if (!s) return s;
    }
    return tx->commit();
}

}  // namespace host
