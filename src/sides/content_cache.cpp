// The content-hash cache. Each entry carries an HMAC over its own fields, so
// that a damaged entry is noticed even where SQLite's pages are sound, and an
// entry written without the user's key (copied from another row, or made up)
// never makes two files agree.
#include "content_cache.h"

#include <cstdlib>
#include <cstring>
#include <nettle/hmac.h>

#include "host/os/os.h"
#include "host/tables/paths.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// "dcch": marks the file as this program's content cache.
constexpr std::int64_t k_application_id = 0x64636368;
// 2: the entries' check is keyed (m1, m2) instead of an XXH3-64 anyone could
// recompute.
constexpr std::int64_t k_version = 2;

// Bytes of the key; and of the HMAC kept, in two integers (half of
// HMAC-SHA256, as RFC 2104 allows).
constexpr std::size_t k_key_size = 32;
constexpr std::size_t k_mac_size = 16;

const char* k_schema =
    "CREATE TABLE hashes (device INTEGER NOT NULL, inode INTEGER NOT NULL, size INTEGER NOT "
    "NULL, mtime_ns INTEGER NOT NULL, ctime_ns INTEGER NOT NULL, h1 INTEGER NOT NULL, h2 "
    "INTEGER NOT NULL, m1 INTEGER NOT NULL, m2 INTEGER NOT NULL, PRIMARY KEY (device, inode)) "
    "WITHOUT ROWID";

const char* const k_sidecars[] = {"-journal", "-wal", "-shm"};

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

std::uint64_t half(const Hash128& h, int which) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | h[static_cast<size_t>(which) * 8 + static_cast<size_t>(i)];
    return v;
}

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

// The key of this user's entries, made when there is none yet. A key that
// others may read is no secret: a new one is made, and the entries kept under
// the old one no longer hold (the cache is then started afresh).
Result<std::string> cache_key(const fs::path& key_dir) {
    const std::string what = "Cannot keep the key of the content cache";
    if (key_dir.empty()) return Error{what, "there is no home folder"};
    auto folder = os::PrivateFolder::open(key_dir);
    if (!folder) return folder.status();
    const std::string name = ContentCache::k_key_file_name;
    // Again when another process puts its key in place meanwhile.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto access = folder->own_file(name, false);
        if (!access) return access.status();
        if (access.value() == os::PrivateFolder::FileAccess::Private) {
            auto key = folder->read_private_file(name, k_key_size);
            if (!key) return key.status();
            if (key->size() == k_key_size) return key;
        }
        if (access.value() != os::PrivateFolder::FileAccess::Missing) folder->remove(name);
        auto fresh = os::random_bytes(k_key_size);
        if (!fresh) return fresh.status();
        auto put = folder->publish_file(name, fresh.value());
        if (!put) return put.status();
        if (put.value()) return fresh;
    }
    return Error{what, "it keeps changing"};
}

void put_le(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i, v >>= 8) p[i] = static_cast<std::uint8_t>(v & 0xff);
}

std::int64_t get_le(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return as_int(v);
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
    if (auto x = xdg_base_directory("XDG_CACHE_HOME"); !x.empty()) return x / "dircomp";
    if (auto h = home_directory(); !h.empty()) return h / ".cache" / "dircomp";
    // Without a home, a folder of this user's own: the runtime directory is
    // theirs alone; in the shared temporary directory the name carries the
    // user, and the cache is used only when the folder is theirs.
    if (auto r = xdg_base_directory("XDG_RUNTIME_DIR"); !r.empty()) return r / "dircomp-cache";
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) tmp = "/tmp";
    return tmp / ("dircomp-cache-" + std::to_string(os::user_id()));
}

fs::path ContentCache::default_key_dir() {
    if (auto x = xdg_base_directory("XDG_CONFIG_HOME"); !x.empty()) return x / "dircomp";
    if (auto h = home_directory(); !h.empty()) return h / ".config" / "dircomp";
    return {};
}

ContentCache::ContentCache(ContentCache&&) noexcept = default;
ContentCache& ContentCache::operator=(ContentCache&&) noexcept = default;
ContentCache::~ContentCache() = default;

ContentCache::Mac ContentCache::mac_of(const os::FileStamp& s, const Hash128& h) {
    std::uint8_t fields[5 * 8 + 16];
    put_le(fields, s.device);
    put_le(fields + 8, s.inode);
    put_le(fields + 16, s.size);
    put_le(fields + 24, as_uint(s.mtime_ns));
    put_le(fields + 32, as_uint(s.ctime_ns));
    std::memcpy(fields + 40, h.data(), h.size());
    std::uint8_t mac[k_mac_size];
    // The digest leaves the context keyed for the next entry.
    hmac_sha256_update(key_.get(), sizeof fields, fields);
    hmac_sha256_digest(key_.get(), sizeof mac, mac);
    return {get_le(mac), get_le(mac + 8)};
}

Result<ContentCache> ContentCache::open(const fs::path& dir, const fs::path& key_dir,
                                        std::size_t preload_limit) {
    // The hashes tell what the user's files hold, and a forged one would make
    // two files agree: the folder is the user's alone, as the XDG folders are.
    auto folder = os::PrivateFolder::open(dir);
    if (!folder) return folder.status();
    auto key = cache_key(key_dir);
    if (!key) return key.status();
    ContentCache c;
    c.key_ = std::make_unique<hmac_sha256_ctx>();
    hmac_sha256_set_key(c.key_.get(), key->size(),
                        reinterpret_cast<const std::uint8_t*>(key->data()));
    c.file_ = dir / k_file_name;
    c.folder_.emplace(std::move(folder.value()));
    // A link in the file's place is neither followed (nor is what it names
    // made) nor replaced; a file of another user is not trusted.
    auto access = c.folder_->own_file(k_file_name, true);
    if (!access) return access.status();
    if (access.value() == os::PrivateFolder::FileAccess::Missing)
        if (auto made = c.folder_->create_file(k_file_name); !made) return made.status();
    if (c.open_file(false, preload_limit)) return c;
    // Not a sound cache of ours: start afresh.
    if (auto s = c.start_afresh(); !s) return s.error();
    return c;
}

Status ContentCache::open_file(bool create, std::size_t preload_limit) {
    find_ = sql::Stmt();
    db_ = sql::Db();
    // Change: SQLite itself refuses a link in the file's place too.
    auto db = sql::Db::open(file_, sql::Db::Mode::Change);
    if (!db) return db.status();
    db_ = std::move(db.value());
    auto id = pragma(db_, "application_id");
    if (!id) return id.status();
    auto pages = pragma(db_, "page_count");
    if (!pages) return pages.status();
    if (pages.value() == 0 || create) {
        // A new file (or one another process is creating this moment): the
        // transaction makes one of them create it and the other see it made.
        if (auto s = db_.exec("BEGIN IMMEDIATE"); !s) return s;
        auto again = pragma(db_, "application_id");
        Status s = again ? Status::ok() : again.status();
        if (s && again.value() == 0) {
            s = db_.exec(k_schema);
            if (s) s = db_.exec("PRAGMA application_id = " + std::to_string(k_application_id));
            if (s) s = db_.exec("PRAGMA user_version = " + std::to_string(k_version));
        }
        if (s) s = db_.exec("COMMIT");
        if (!s) {
            (void)db_.exec("ROLLBACK");
            return s;
        }
        id = pragma(db_, "application_id");
        if (!id) return id.status();
    }
    if (id.value() != k_application_id) return Error{"Not a content cache", file_.string()};
    auto version = pragma(db_, "user_version");
    if (!version) return version.status();
    if (version.value() != k_version)
        return Error{"Another version of the content cache", file_.string()};
    {
        auto st = db_.prepare(
            "SELECT (SELECT count(*) FROM sqlite_schema), (SELECT sql FROM sqlite_schema WHERE "
            "type = 'table' AND name = 'hashes')");
        if (!st) return st.status();
        auto r = st->step();
        if (!r) return r.status();
        if (!r.value() || st->column_int(0) != 1 || st->column_text(1) != k_schema)
            return Error{"The content cache is not as this version keeps it", file_.string()};
    }
    // Read whole, every page is read; a cache too big for that has SQLite
    // check its pages.
    auto loaded = preload_limit > 0 ? load_all(preload_limit) : Result<bool>(false);
    if (!loaded) return loaded.status();
    if (!loaded.value()) {
        auto st = db_.prepare("PRAGMA quick_check");
        if (!st) return st.status();
        auto r = st->step();
        if (!r) return r.status();
        if (!r.value() || st->column_text(0) != "ok")
            return Error{"The content cache is damaged", file_.string()};
    }
    auto find = db_.prepare(
        "SELECT size, mtime_ns, ctime_ns, h1, h2, m1, m2 FROM hashes WHERE device = ? AND inode = "
        "?");
    if (!find) return find.status();
    find_ = std::move(find.value());
    return {};
}

void ContentCache::begin_reading() {
    if (!reading_ && find_.valid()) reading_ = db_.exec("BEGIN").is_ok();
}

void ContentCache::end_reading() {
    if (reading_) (void)db_.exec("COMMIT");
    reading_ = false;
}

Result<bool> ContentCache::load_all(std::size_t limit) {
    auto all = db_.prepare(
        "SELECT device, inode, size, mtime_ns, ctime_ns, h1, h2, m1, m2 FROM hashes LIMIT ?");
    if (!all) return all.status();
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
        k.mac = {all->column_int(7), all->column_int(8)};
        memory.emplace(std::pair(k.stamp.device, k.stamp.inode), k);
    }
    memory_ = std::move(memory);
    preloaded_ = true;
    return true;
}

Status ContentCache::start_afresh() {
    reading_ = false;
    // The fresh cache is empty: nothing to look up.
    memory_.clear();
    preloaded_ = true;
    find_ = sql::Stmt();
    db_ = sql::Db();
    folder_->remove(k_file_name);
    for (const char* suffix : k_sidecars) folder_->remove(std::string(k_file_name) + suffix);
    if (auto made = folder_->create_file(k_file_name); !made) return made.status();
    if (auto s = open_file(true, 0); !s) {
        find_ = sql::Stmt();
        db_ = sql::Db();
        return s;
    }
    rebuilt_ = true;
    return {};
}

std::optional<Hash128> ContentCache::find(const os::FileStamp& s) {
    if (!find_.valid()) return std::nullopt;
    if (preloaded_) {
        auto it = memory_.find(std::pair(s.device, s.inode));
        if (it == memory_.end() || !(it->second.stamp == s)) return std::nullopt;
        if (mac_of(s, it->second.hash) == it->second.mac) return it->second.hash;
        (void)start_afresh();
        return std::nullopt;
    }
    std::optional<Hash128> out;
    bool damaged = false;
    Status b = find_.bind_int(1, as_int(s.device));
    if (b) b = find_.bind_int(2, as_int(s.inode));
    auto r = b ? find_.step() : Result<bool>(b.error());
    if (!r) {
        damaged = true;  // SQLite found a page it cannot read
    } else if (r.value()) {
        os::FileStamp kept = s;
        kept.size = as_uint(find_.column_int(0));
        kept.mtime_ns = find_.column_int(1);
        kept.ctime_ns = find_.column_int(2);
        const Hash128 h = join(as_uint(find_.column_int(3)), as_uint(find_.column_int(4)));
        if (kept == s) {
            if (mac_of(kept, h) == Mac{find_.column_int(5), find_.column_int(6)})
                out = h;
            else
                damaged = true;
        }
    }
    (void)find_.reset();
    if (damaged) {
        (void)start_afresh();
        return std::nullopt;
    }
    return out;
}

Status ContentCache::store(const std::vector<std::pair<os::FileStamp, Hash128>>& entries) {
    if (entries.empty()) return {};
    if (!find_.valid()) return Error{"Cannot store content hashes", "no cache"};
    auto ins = db_.prepare("INSERT OR REPLACE INTO hashes VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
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
        const Mac mac = mac_of(stamp, h);
        if (s) s = ins->bind_int(8, mac[0]);
        if (s) s = ins->bind_int(9, mac[1]);
        if (s) s = ins->run();
        if (s) s = ins->reset();
        if (!s) return s;
    }
    return tx->commit();
}

}  // namespace host
