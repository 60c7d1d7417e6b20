// The cache of content hashes, in $XDG_CACHE_HOME/dircomp/ (else
// ~/.cache/dircomp/): one SQLite file mapping a file's device and inode to the
// hash it had at a given size, modification time and change time. Each entry
// carries a keyed check (HMAC-SHA256) under a secret kept in the user's
// config folder, so that an entry nobody wrote with the key is never used. A
// cache that is not ours, of another version, or damaged anywhere is removed
// and started afresh; one in a folder or file that another user owns or may
// write is not used at all. Losing the cache costs only time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/os/os_content.h"
#include "host/os/result.h"
#include "host/tables/sqlite_db.h"

struct hmac_sha256_ctx;

namespace host {

using Hash128 = std::array<std::uint8_t, 16>;

class ContentCache {
  public:
    // $XDG_CACHE_HOME/dircomp when that is an absolute path, else ~/.cache/dircomp.
    static std::filesystem::path default_dir();
    // Where the key of the entries is kept: $XDG_CONFIG_HOME/dircomp when that
    // is an absolute path, else ~/.config/dircomp; empty without a home.
    static std::filesystem::path default_key_dir();
    static constexpr const char* k_file_name = "content-hashes.sqlite";
    static constexpr const char* k_key_file_name = "content-cache.key";

    // Opens (creating when missing) the cache in `dir`, its entries keyed by
    // the key in `key_dir` (made there when missing, or when others may read
    // it). A file there that is not a sound cache of this version is replaced
    // by an empty one. Fails, with the reason, when the cache cannot be kept
    // or must not be trusted: its folder or file belongs to another user or
    // others may write to it, a link or anything but a file is in its place,
    // or the key cannot be had. Callers then go on without. With
    // `preload_limit`, a cache of at most that many entries is read into
    // memory at once, so that finds cost no query each.
    static Result<ContentCache> open(const std::filesystem::path& dir,
                                     const std::filesystem::path& key_dir,
                                     std::size_t preload_limit = 0);

    ContentCache(ContentCache&&) noexcept;
    ContentCache& operator=(ContentCache&&) noexcept;
    ~ContentCache();

    // The hash stored for exactly this stamp. An entry whose keyed check does
    // not hold is never returned: the whole cache is then started afresh.
    std::optional<Hash128> find(const os::FileStamp& s);

    // Finds in between hold one read transaction instead of one each (each
    // takes and drops the file's locks). Ends by itself when the cache is
    // started afresh.
    void begin_reading();
    void end_reading();

    // Stores the hashes in one transaction (an earlier entry for the same file
    // is replaced). Failure leaves the cache as it was.
    Status store(const std::vector<std::pair<os::FileStamp, Hash128>>& entries);

    // True when the cache was found damaged or foreign and started afresh.
    bool was_rebuilt() const { return rebuilt_; }

  private:
    using Mac = std::array<std::int64_t, 2>;
    ContentCache() = default;
    Status open_file(bool create, std::size_t preload_limit);
    // Every entry into memory_, when there are at most `limit`: false when
    // there are more, an error when a page is damaged.
    Result<bool> load_all(std::size_t limit);
    Status start_afresh();
    Mac mac_of(const os::FileStamp& s, const Hash128& h);

    std::optional<os::PrivateFolder> folder_;
    std::unique_ptr<hmac_sha256_ctx> key_;
    sql::Db db_;
    sql::Stmt find_;
    std::filesystem::path file_;
    bool rebuilt_ = false;
    bool reading_ = false;
    // An entry as stored; its check is tested when it is about to be used.
    struct Kept {
        os::FileStamp stamp;
        Hash128 hash;
        Mac mac;
    };
    struct InodeHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
            return std::hash<std::uint64_t>()(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
        }
    };
    bool preloaded_ = false;
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Kept, InodeHash> memory_;
};

}  // namespace host
