// Content hashing: examine every entry, answer what the cache knows, read the
// rest on a pool of threads (largest first, so that no thread is left with a
// big file at the end), then store the new hashes in the cache.
#include "content_hash.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <nettle/nettle-meta.h>
#include <numeric>
#include <thread>
#include <unordered_map>

#include <xxhash.h>

#include "host/os/os.h"

namespace host {

namespace fs = std::filesystem;

namespace {

// Pieces a file is read in: large enough that a read costs little beside the
// hashing, small enough to stay in the processor's cache.
constexpr std::size_t k_buffer = std::size_t{256} * 1024;

// A file changed less than this before it was read may change again within the
// same tick of its file system's clock without its stamp moving (some keep
// times to the second or two), so its hash is used but not cached.
constexpr std::int64_t k_racy_ns = 2'000'000'000;

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int thread_count(const ContentOptions& o, std::size_t jobs) {
    int n = o.threads > 0 ? o.threads : static_cast<int>(std::thread::hardware_concurrency());
    n = std::max(n, 1);
    return static_cast<int>(
        std::min<std::size_t>(static_cast<std::size_t>(n), std::max<std::size_t>(jobs, 1)));
}

bool stopped(const ContentOptions& o) { return o.stop && o.stop->load(std::memory_order_relaxed); }

// Runs f(t, i) for i in [0, n) on `threads` threads, t being the thread's
// number; the calling thread calls `tick` every tenth of a second until all
// are done, and returns as soon as they are.
template <class F>
void parallel_for(std::size_t n, int threads, F f, const std::function<void()>& tick = {}) {
    std::atomic<std::size_t> next{0};
    std::mutex m;
    std::condition_variable cv;
    int running = threads;
    {
        std::vector<std::jthread> pool;
        pool.reserve(static_cast<std::size_t>(threads));
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (std::size_t i; (i = next.fetch_add(1)) < n;) f(t, i);
                std::lock_guard lock(m);
                if (--running == 0) cv.notify_all();
            });
        std::unique_lock lock(m);
        // `running` is counted down by the workers, under `m`.
        while (running > 0) {  // NOLINT(bugprone-infinite-loop)
            if (cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return running == 0; }))
                break;
            if (tick) {
                lock.unlock();
                tick();
                lock.lock();
            }
        }
    }
}

struct Hasher {
    Hasher() : state(XXH3_createState()) {}
    ~Hasher() { XXH3_freeState(state); }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    XXH3_state_t* state;
};

// Lower-case hex digits, most significant byte first.
std::string hex_digits(const std::uint8_t* d, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s(2 * n, '0');
    for (std::size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[d[i] >> 4];
        s[2 * i + 1] = digits[d[i] & 15];
    }
    return s;
}

// The algorithms other than XXH3-128, through nettle's common interface.
const nettle_hash* nettle_of(ContentAlgorithm a) {
    switch (a) {
        case ContentAlgorithm::Sha256:
            return &nettle_sha256;
        case ContentAlgorithm::Sha1:
            return &nettle_sha1;
        case ContentAlgorithm::Md5:
            return &nettle_md5;
        case ContentAlgorithm::Xxh128:
            break;
    }
    return nullptr;
}

// A hash state of one of them, and its digest as sha256sum, sha1sum or
// md5sum print it.
class OtherHash {
  public:
    explicit OtherHash(const nettle_hash* h)
        : h_(h), ctx_((h->context_size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)) {
        init();
    }
    void init() { h_->init(ctx_.data()); }
    void update(const void* d, std::size_t n) {
        h_->update(ctx_.data(), n, static_cast<const std::uint8_t*>(d));
    }
    std::string hex() {
        std::uint8_t d[64];  // the longest digest of the three
        h_->digest(ctx_.data(), h_->digest_size, d);
        return hex_digits(d, h_->digest_size);
    }

  private:
    const nettle_hash* h_;
    std::vector<std::max_align_t> ctx_;
};

Hash128 canonical(XXH128_hash_t h) {
    XXH128_canonical_t c;
    XXH128_canonicalFromHash(&c, h);
    Hash128 out;
    std::memcpy(out.data(), c.digest, out.size());
    return out;
}

}  // namespace

std::string hash_hex(const Hash128& h) { return hex_digits(h.data(), h.size()); }

Hash128 hash_bytes(const void* data, std::size_t n) { return canonical(XXH3_128bits(data, n)); }

std::string digest_text(ContentAlgorithm a, const void* data, std::size_t n) {
    if (a == ContentAlgorithm::Xxh128) return hash_hex(hash_bytes(data, n));
    OtherHash h(nettle_of(a));
    h.update(data, n);
    return h.hex();
}

std::string content_text(os::NodeKind kind, const Hash128& h) {
    switch (kind) {
        case os::NodeKind::Regular:
            return hash_hex(h);
        case os::NodeKind::Symlink:
            return "link " + hash_hex(h);
        case os::NodeKind::Directory:
            return "directory";
        case os::NodeKind::Fifo:
            return "fifo";
        case os::NodeKind::Socket:
            return "socket";
        case os::NodeKind::CharDevice:
            return "character device";
        case os::NodeKind::BlockDevice:
            return "block device";
        case os::NodeKind::Other:
            break;
    }
    return "other";
}

std::string unreadable_text(int side, std::string_view name) {
    return "unreadable " + std::to_string(side) + " " + std::string(name);
}

namespace {

std::string amount(std::uint64_t bytes, double unit, const char* name) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f %s", static_cast<double>(bytes) / unit, name);
    return b;
}

}  // namespace

std::string progress_text(const ContentProgress& p) {
    // Both amounts in the unit of the total, so that they read side by side.
    const std::uint64_t t = p.bytes_total;
    const double unit = t >= 1e9 ? 1e9 : t >= 1e6 ? 1e6 : 1e3;
    const char* name = t >= 1e9 ? "GB" : t >= 1e6 ? "MB" : "kB";
    std::string s = amount(p.bytes_done, unit, name) + " of " + amount(t, unit, name);
    if (p.seconds_left >= 0) {
        const auto secs = std::lround(p.seconds_left);
        char b[48];
        if (secs < 60)
            std::snprintf(b, sizeof b, ", about %ld s left", secs);
        else if (secs < 3600)
            std::snprintf(b, sizeof b, ", about %ld min %02ld s left", secs / 60, secs % 60);
        else
            std::snprintf(b, sizeof b, ", about %ld h %02ld min left", secs / 3600, secs / 60 % 60);
        s += b;
    }
    return s;
}

namespace {

// Finds, for entries that could not be examined, the directory on their way
// at fault, examining each such directory once. The fault lies in the
// highest directory on the way that is gone or is no longer a directory, or
// else in the deepest one that can be examined (it cannot be searched, or
// reading it fails); an entry that is gone from a directory that is still
// there is its own fault.
class FaultFinder {
  public:
    explicit FaultFinder(const os::OpenDirectory& dir) : dir_(dir) {}

    std::optional<std::string> find(const std::string& name, int err) {
        if (!dir_.opened()) return std::string();
        const auto slash = name.rfind('/');
        if (slash == std::string::npos)
            return err == ENOENT ? std::nullopt : std::optional(std::string());
        const std::string parent = name.substr(0, slash);
        const Dir& d = examine(parent);
        if (d.examinable) return err == ENOENT ? std::nullopt : std::optional(parent);
        return d.fault;
    }

  private:
    struct Dir {
        bool examinable = false;
        std::string fault;  // when not examinable: where the fault of its entries lies
    };

    // Climbs to the nearest directory known or examinable, then settles each
    // on the way down (no recursion: trees may be thousands deep).
    const Dir& examine(const std::string& name) {
        std::vector<std::pair<std::string, int>> climbed;  // not examinable, and why
        std::string at = name;
        for (;;) {
            if (known_.contains(at)) break;
            auto p = dir_.probe(at);
            if (p && p->kind == os::NodeKind::Directory) {
                known_[at] = {true, {}};
                break;
            }
            climbed.emplace_back(at, p ? ENOTDIR : p.error().code);
            const auto slash = at.rfind('/');
            if (slash == std::string::npos) {
                at.clear();  // the root, which is open
                break;
            }
            at.resize(slash);
        }
        for (auto it = climbed.rbegin(); it != climbed.rend(); ++it) {
            const auto& [d, err] = *it;
            const auto slash = d.rfind('/');
            const std::string parent =
                slash == std::string::npos ? std::string() : d.substr(0, slash);
            const bool parent_examinable = parent.empty() || known_.at(parent).examinable;
            Dir settled;
            if (!parent_examinable)
                settled.fault = known_.at(parent).fault;
            else if (err == ENOENT || err == ENOTDIR)
                settled.fault = d;  // gone, or something else in its place
            else
                settled.fault = parent;  // it cannot be reached from there
            known_[d] = settled;
        }
        return known_.at(name);
    }

    const os::OpenDirectory& dir_;
    std::unordered_map<std::string, Dir> known_;
};

}  // namespace

Result<ContentResult> hash_contents(const std::vector<fs::path>& paths, const ContentOptions& o) {
    std::vector<ContentItem> items;
    items.reserve(paths.size());
    for (const auto& p : paths) items.push_back({0, p.string()});
    return hash_contents({}, items, o);
}

Result<ContentResult> hash_contents(const std::vector<fs::path>& roots,
                                    const std::vector<ContentItem>& items,
                                    const ContentOptions& o) {
    const std::size_t n = items.size();
    ContentResult out;
    out.texts.resize(n);
    out.failures.resize(n);

    std::vector<os::OpenDirectory> dirs;
    if (roots.empty()) dirs.emplace_back();  // names are whole paths
    for (const auto& r : roots) dirs.emplace_back(r);
    auto dir = [&](std::size_t i) -> const os::OpenDirectory& { return dirs[items[i].root]; };

    // The cache is opened (and, when small, read whole) while the entries are
    // examined.
    std::future<Result<ContentCache>> cache_opened;
    const nettle_hash* other_algorithm = nettle_of(o.algorithm);
    const bool use_cache = o.use_cache && !other_algorithm;
    if (use_cache)
        cache_opened = std::async(std::launch::async, [&] {
            // A cache a few times the size of the lookups is quicker read whole.
            return ContentCache::open(o.cache_dir, o.key_dir, 4 * n + 10000);
        });
    std::vector<std::optional<os::NodeInfo>> nodes(n);
    std::vector<int> probe_errors(n);
    parallel_for(n, std::min(thread_count(o, n), os::stat_threads_for(n)), [&](int, std::size_t i) {
        if (stopped(o)) return;
        auto p = dir(i).probe(items[i].name);
        if (p) {
            nodes[i] = p.value();
        } else {
            out.failures[i] = p.error().why;
            probe_errors[i] = p.error().code;
        }
    });
    out.faulty_dirs.resize(n);
    {
        std::vector<FaultFinder> finders(dirs.begin(), dirs.end());
        for (std::size_t i = 0; i < n; ++i)
            if (probe_errors[i] != 0)
                out.faulty_dirs[i] = finders[items[i].root].find(items[i].name, probe_errors[i]);
    }
    std::optional<ContentCache> cache;
    if (use_cache) {
        auto c = cache_opened.get();
        if (c)
            cache.emplace(std::move(c.value()));
        else
            out.cache_unused = c.error().text();
    }
    if (stopped(o)) return Error{"Cannot compare file contents", k_stopped};

    std::vector<std::size_t> to_read;
    std::atomic<std::uint64_t> total{0};
    if (cache) cache->begin_reading();
    for (std::size_t i = 0; i < n; ++i) {
        if (!nodes[i]) continue;
        const os::NodeInfo& node = *nodes[i];
        if (node.kind == os::NodeKind::Symlink) {
            auto target = dir(i).read_link_text(items[i].name);
            if (target)
                out.texts[i] = "link " + digest_text(o.algorithm, target->data(), target->size());
            else
                out.failures[i] = target.error().why;
        } else if (node.kind != os::NodeKind::Regular) {
            out.texts[i] = content_text(node.kind);
        } else if (auto h = cache ? cache->find(node.stamp) : std::nullopt) {
            out.texts[i] = content_text(node.kind, *h);
            ++out.cache_hits;
        } else {
            to_read.push_back(i);
            total += node.stamp.size;
        }
    }
    if (cache) {
        cache->end_reading();
        out.cache_rebuilt = cache->was_rebuilt();
    }
    std::stable_sort(to_read.begin(), to_read.end(), [&](std::size_t a, std::size_t b) {
        return nodes[a]->stamp.size > nodes[b]->stamp.size;
    });

    if (to_read.empty()) return out;

    std::atomic<std::uint64_t> done{0}, files{0}, bytes{0};
    std::mutex kept_mutex;
    std::vector<std::pair<os::FileStamp, Hash128>> kept;
    const int threads = thread_count(o, to_read.size());
    // One buffer and one hash state per thread, for all its files.
    std::vector<std::unique_ptr<std::byte[]>> buffers;
    std::vector<std::unique_ptr<Hasher>> hashers;
    std::vector<OtherHash> others;
    for (int t = 0; t < threads; ++t) {
        buffers.push_back(std::make_unique<std::byte[]>(k_buffer));
        hashers.push_back(std::make_unique<Hasher>());
        if (other_algorithm) others.emplace_back(other_algorithm);
    }
    const std::int64_t started = now_ns();
    const auto clock_start = std::chrono::steady_clock::now();

    auto read_one = [&](int t, std::size_t k) {
        if (stopped(o)) return;
        std::byte* buffer = buffers[static_cast<std::size_t>(t)].get();
        Hasher& hasher = *hashers[static_cast<std::size_t>(t)];
        const std::size_t i = to_read[k];
        OtherHash* other = other_algorithm ? &others[static_cast<std::size_t>(t)] : nullptr;
        for (int attempt = 0; attempt < 2; ++attempt) {
            XXH3_128bits_reset(hasher.state);
            if (other) other->init();
            auto pass =
                dir(i).read_regular_file(items[i].name, std::span<std::byte>(buffer, k_buffer),
                                         [&](const std::byte* d, std::size_t len) {
                                             if (other)
                                                 other->update(d, len);
                                             else
                                                 XXH3_128bits_update(hasher.state, d, len);
                                             done.fetch_add(len, std::memory_order_relaxed);
                                             return !stopped(o);
                                         });
            if (!pass) {
                out.failures[i] = pass.error().why;
                return;
            }
            files.fetch_add(1);
            bytes.fetch_add(pass->bytes);
            if (pass->stopped) return;
            if (pass->changed()) {
                total.fetch_add(pass->after.size);
                continue;
            }
            if (other) {
                out.texts[i] = other->hex();
                return;
            }
            const Hash128 h = canonical(XXH3_128bits_digest(hasher.state));
            out.texts[i] = content_text(os::NodeKind::Regular, h);
            const os::FileStamp& s = pass->after;
            if (std::max(s.mtime_ns, s.ctime_ns) < started - k_racy_ns) {
                std::lock_guard lock(kept_mutex);
                kept.emplace_back(s, h);
            }
            return;
        }
        out.failures[i] = "It changed while it was read";
    };
    auto tick = [&] {
        if (!o.progress) return;
        ContentProgress p;
        p.bytes_done = done.load();
        p.bytes_total = std::max(total.load(), p.bytes_done);
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - clock_start).count();
        if (secs >= 0.5 && p.bytes_done > 0)
            p.seconds_left = static_cast<double>(p.bytes_total - p.bytes_done) /
                             (static_cast<double>(p.bytes_done) / secs);
        o.progress(p);
    };
    parallel_for(to_read.size(), threads, read_one, tick);
    out.files_read = files.load();
    out.bytes_read = bytes.load();
    // Kept even when stopped: every hash here is of a file read whole, and the
    // next run need not read it again.
    if (cache) (void)cache->store(kept);
    if (stopped(o)) return Error{"Cannot compare file contents", k_stopped};
    return out;
}

}  // namespace host
