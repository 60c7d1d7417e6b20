// The cache of content hashes, in $XDG_CACHE_HOME/dircomp/ (else
// ~/.cache/dircomp/): one SQLite file mapping a file's device and inode to the
// hash it had at a given size, modification time and change time. A cache
// that is not ours, of another version, or damaged anywhere is removed and
// started afresh: it is never trusted, and losing it costs only time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "os_content.h"
#include "result.h"
#include "sqlite_db.h"

namespace host {

using Hash128 = std::array<std::uint8_t, 16>;

class ContentCache {
  public:
    // $XDG_CACHE_HOME/dircomp when that is an absolute path, else ~/.cache/dircomp.
    static std::filesystem::path default_dir();
    static constexpr const char* k_file_name = "content-hashes.sqlite";

    // Opens (creating when missing) the cache in `dir`. A file there that is
    // not a sound cache of this version is replaced by an empty one. Fails
    // only when no cache can be kept there at all; callers then go on without.
    // With `preload_limit`, a cache of at most that many entries is read into
    // memory at once, so that finds cost no query each.
    static Result<ContentCache> open(const std::filesystem::path& dir,
                                     std::size_t preload_limit = 0);

    ContentCache(ContentCache&&) noexcept = default;
    ContentCache& operator=(ContentCache&&) noexcept = default;

    // The hash stored for exactly this stamp. An entry whose own check does not
    // hold is never returned: the whole cache is then started afresh.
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
    ContentCache() = default;
    static Result<ContentCache> open_file(const std::filesystem::path& file, bool create,
                                          std::size_t preload_limit);
    // Every entry into memory_, when there are at most `limit`: false when
    // there are more, an error when an entry or a page is damaged.
    Result<bool> load_all(std::size_t limit);
    Status start_afresh();

    sql::Db db_;
    sql::Stmt find_;
    std::filesystem::path file_;
    bool rebuilt_ = false;
    bool reading_ = false;
    struct Kept {
        os::FileStamp stamp;
        Hash128 hash;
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
