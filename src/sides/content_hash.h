// Content hashes of directory entries: XXH3-128 of a regular file's bytes, of
// a link's target text, and fixed texts for what has no bytes to compare, for
// the Content field of the file-list tables. Files are read on a pool of
// threads, each in one sequential pass through a fixed buffer, and hashes are
// kept in the content cache so that unchanged files are not read again.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "content_cache.h"
#include "host/os/os_content.h"
#include "host/os/result.h"
#include "host/tables/fields.h"

namespace host {

// The Content field (fields.h): alphanumeric, its width the 32 hex digits of
// a hash.
inline constexpr const char* k_content_field = field_info(FieldId::Content).name;

// A hash as 32 lower-case hex digits, most significant byte first (the text
// `xxhsum -H2` prints for the same bytes).
std::string hash_hex(const Hash128& h);
Hash128 hash_bytes(const void* data, std::size_t n);

// The Content text of an entry that could be examined, by its kind: the hash
// for a regular file, "link " and the hash of its target text for a link, and
// "directory", "fifo", "socket", "character device", "block device" (so that
// two entries of the same kind agree and their other fields decide).
std::string content_text(os::NodeKind kind, const Hash128& h = {});

// The Content text of an entry of side 1 or 2 that could not be read. It can
// equal no hash, no other text above, and no other entry's: two unreadable
// files never agree, as two blanks would.
std::string unreadable_text(int side, std::string_view name);

struct ContentProgress {
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;  // of the files that have to be read
    double seconds_left = -1;       // -1 until there is enough to estimate from
};

// "1.2 GB of 8.0 GB, about 12 s left" (bytes in decimal units; the time left
// once it can be estimated).
std::string progress_text(const ContentProgress& p);

// What a regular file's bytes and a link's target text are hashed with:
// XXH3-128 (32 hex digits) always, unless the other side of a comparison can
// give nothing but SHA-256 (64 hex digits), SHA-1 (40) or MD5 (32, as
// another machine's tools print them); those are never cached.
enum class ContentAlgorithm { Xxh128, Sha256, Sha1, Md5 };

// The digest text of some bytes by the algorithm.
std::string digest_text(ContentAlgorithm a, const void* data, std::size_t n);

struct ContentOptions {
    ContentAlgorithm algorithm = ContentAlgorithm::Xxh128;
    bool use_cache = true;
    std::filesystem::path cache_dir = ContentCache::default_dir();
    std::filesystem::path key_dir = ContentCache::default_key_dir();
    int threads = 0;  // 0: one per processor
    // Called on the calling thread, a few times a second while files are read.
    std::function<void(const ContentProgress&)> progress;
    // Set from any thread to stop: hashing ends soon after, with k_stopped.
    const std::atomic<bool>* stop = nullptr;
};

struct ContentResult {
    // For each item, its Content text; empty when it could not be read.
    std::vector<std::string> texts;
    // For each item, why it could not be read; empty when it was.
    std::vector<std::string> failures;
    // For each item that could not be examined because of a directory on its
    // way (removed, replaced, not searchable since it was listed, or the root
    // itself that could not be opened), that directory, relative to the
    // item's root ("" for the root): the one fault of a sub-tree, not one of
    // each of its entries. None for an entry's own fault.
    std::vector<std::optional<std::string>> faulty_dirs;
    std::uint64_t files_read = 0;  // files whose bytes were read (cache misses)
    std::uint64_t bytes_read = 0;
    std::uint64_t cache_hits = 0;
    bool cache_rebuilt = false;  // a damaged or foreign cache was started afresh
    // Why the cache was asked for and not used ("Cannot use the folder F: it
    // belongs to another user"); empty when it was used or not asked for.
    std::string cache_unused;
};

inline constexpr const char* k_stopped = "the comparison was stopped";

// An entry to hash: its name relative to one of the roots ("photo.jpg",
// "2024/photo.jpg").
struct ContentItem {
    std::size_t root = 0;
    std::string name;
};

// Hashes every item (each examined without following links; FIFOs, sockets and
// devices are never opened), in the order given. A file whose size,
// modification time or change time moves while it is read, or whose name no
// longer gives it after the read, is read once more; changing again, it
// counts as unreadable. A root that cannot be opened makes each of its items
// unreadable. Fails only when stopped (why = k_stopped); the hashes of the
// files read whole until then are kept in the cache all the same.
Result<ContentResult> hash_contents(const std::vector<std::filesystem::path>& roots,
                                    const std::vector<ContentItem>& items,
                                    const ContentOptions& options);
// The same for whole paths.
Result<ContentResult> hash_contents(const std::vector<std::filesystem::path>& paths,
                                    const ContentOptions& options);

}  // namespace host
