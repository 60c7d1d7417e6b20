// The POSIX (Linux) walk: getdents64 on descriptors opened with openat
// relative to their parent's, statx on the pool's threads, per-directory sorts,
// and one pass in byte order that joins the directories into the listing.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "exclusions.h"
#include "os.h"
#include "os_posix_entry.h"
#include "trouble.h"
#include "work_pool.h"

namespace host::os {

namespace fs = std::filesystem;

namespace {

// Flags of the walk's own, cleared before the listing is handed out.
constexpr std::uint8_t k_drop = 0x08;        // vanished or excluded: in no list
constexpr std::uint8_t k_dt_unknown = 0x10;  // getdents64 did not tell the type
constexpr std::uint8_t k_dt_dir = 0x20;      // getdents64 said directory
constexpr std::uint8_t k_private = k_drop | k_dt_unknown | k_dt_dir;

constexpr std::size_t k_chunk = 256;            // entries examined per task
constexpr std::size_t k_read_buffer = 1 << 18;  // bytes per getdents64 call
constexpr std::size_t k_progress_step = 8192;

constexpr const char* k_other_file_system =
    "it is on another file system, so it was not entered (one file system)";

// The names of one getdents64 call and their entries.
struct Batch {
    std::vector<char> names;
    std::vector<EntryInfo> entries;
    std::string_view name(const EntryInfo& e) const { return {names.data() + e.name, e.name_len}; }
    const char* c_name(const EntryInfo& e) const { return names.data() + e.name; }
};

struct Dir {
    Dir* parent = nullptr;
    std::string name;             // its own name ("" for the top)
    std::size_t path_len = 0;     // length of its relative path ("" for the top)
    EntryInfo* record = nullptr;  // its entry in the parent's listing
    dev_t dev = 0;
    ino_t ino = 0;

    // Guarded by Walk::fds_.
    int fd = -1;
    int pins = 0;         // tasks using fd
    int unopened = 0;     // sub-directories still to be opened relative to fd
    bool reading = true;  // its own read task has not finished
    bool idle = false;    // open and unused: in Walk::idle_
    std::list<Dir*>::iterator idle_at;

    // Written by its read task only; read once the walk is done.
    std::vector<std::unique_ptr<Batch>> batches;
    struct Ref {
        std::uint32_t batch, index;
    };
    std::vector<Ref> order;

    std::mutex kids_mutex;
    std::vector<Dir*> kids;  // the sub-directories entered

    // Entries that could not be examined, guarded by kids_mutex: how many,
    // the first by name and why, told once the walk is done.
    std::size_t unexamined = 0;
    std::string unexamined_first, unexamined_reason;

    EntryInfo& entry(const Ref& r) const { return batches[r.batch]->entries[r.index]; }
    std::string_view entry_name(const Ref& r) const {
        return batches[r.batch]->name(batches[r.batch]->entries[r.index]);
    }
};

// a < b + "/", byte by byte.
bool before_subtree(std::string_view a, std::string_view b) {
    std::size_t m = std::min(a.size(), b.size());
    int c = m ? std::memcmp(a.data(), b.data(), m) : 0;
    if (c != 0) return c < 0;
    if (a.size() <= b.size()) return true;
    return static_cast<unsigned char>(a[b.size()]) < '/';
}

// a + "/" < b + "/".
bool subtree_less(std::string_view a, std::string_view b) {
    std::size_t m = std::min(a.size(), b.size());
    int c = m ? std::memcmp(a.data(), b.data(), m) : 0;
    if (c != 0) return c < 0;
    if (a.size() == b.size()) return false;
    if (a.size() < b.size()) return '/' < static_cast<unsigned char>(b[a.size()]);
    return static_cast<unsigned char>(a[b.size()]) < '/';
}

// Examines one entry; returns 0, or the errno of the failure (ENOENT: it is
// gone). `itself`: whole trees, where a link is listed as a link.
int examine(int dirfd, const char* name, bool itself, unsigned mask, EntryInfo& e, dev_t& dev) {
    struct statx sx {};
    if (!itself && (e.flags & k_dt_unknown)) {
        // Without a type from getdents64, only this tells that it is a link.
        if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &sx) == 0 &&
            S_ISLNK(sx.stx_mode))
            e.flags |= EntryInfo::k_link;
    }
    if (const int err = examine_entry(dirfd, name, itself, mask, e, sx); err != 0)
        return err;  // cannot be examined: stays Unknown
    dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    return 0;
}

}  // namespace

class Walk {
  public:
    Walk(const WalkOptions& o, WorkPool& pool) : o_(o), pool_(pool) {}
    ~Walk() {
        for (auto& d : dirs_)
            if (d.fd >= 0) ::close(d.fd);
    }

    Status run(const fs::path& dir);
    std::size_t entries() const { return examined_.load(std::memory_order_relaxed); }
    std::size_t name_bytes() const {
        return static_cast<std::size_t>(name_bytes_.load(std::memory_order_relaxed));
    }
    Status drain(Listing& into, std::size_t chunk, const std::function<bool()>& f);

  private:
    void submit(std::function<void()> f);
    void read_dir(Dir* d);
    Dir* read_one(Dir* d);
    bool open_dir(Dir* d);
    void stat_chunk(Dir* d, int fd, Batch* b, std::size_t begin, std::size_t end,
                    Dir** keep = nullptr);
    void sort_dir(Dir* d);

    // Descriptors: all under fds_.
    int acquire(Dir* d, std::string& why);
    void pin(Dir* d);
    void unpin(Dir* d);
    void settle(Dir* d);
    void close_fd(Dir* d);

    bool contains_itself(Dir* d);
    std::string path_of(const Dir* d) const;
    void tell(std::string name, std::string reason);

    const WalkOptions o_;
    const unsigned mask_ = statx_mask(o_.needs);
    WorkPool& pool_;
    std::atomic<std::size_t> pending_{0};
    std::atomic<std::size_t> examined_{0};
    std::atomic<std::uint64_t> name_bytes_{0};
    std::string top_error_;  // written by the top's read task only
    fs::path top_path_;
    Dir* top_ = nullptr;
    dev_t top_dev_ = 0;

    std::mutex dirs_mutex_;
    std::deque<Dir> dirs_;

    std::mutex fds_;
    std::list<Dir*> idle_;  // least recently used first
    std::size_t open_ = 0;

    std::mutex seen_mutex_;
    std::unordered_multimap<std::uint64_t, Dir*> seen_;  // directories entered, by inode
};

void Walk::submit(std::function<void()> f) {
    pending_.fetch_add(1, std::memory_order_relaxed);
    // Nothing of the walk is touched after the count drops: the walk may be
    // gone by then.
    WorkPool* pool = &pool_;
    std::atomic<std::size_t>* pending = &pending_;
    pool_.submit([f = std::move(f), pool, pending] {
        f();
        if (pending->fetch_sub(1, std::memory_order_acq_rel) == 1) pool->wake();
    });
}

Status Walk::run(const fs::path& dir) {
    top_path_ = dir;
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error{"Cannot read the directory " + dir.string(), std::strerror(errno)};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Error{"Cannot read the directory " + dir.string(), std::strerror(err)};
    }
    Dir* top = top_ = &dirs_.emplace_back();
    top->dev = st.st_dev;
    top->ino = st.st_ino;
    top_dev_ = st.st_dev;
    seen_.emplace(static_cast<std::uint64_t>(st.st_ino), top);
    {
        std::lock_guard lock(fds_);
        top->fd = fd;
        top->pins = 1;  // the walk's own, until the end
        ++open_;
    }
    // The top is read on this thread: a small directory (one chunk of
    // entries, no sub-directory) is listed without starting the pool.
    read_dir(top);
    std::size_t told = 0;
    pool_.help_until([this] { return pending_.load(std::memory_order_acquire) == 0; },
                     [&] {
                         std::size_t n = examined_.load(std::memory_order_relaxed);
                         if (o_.progress && n - told >= k_progress_step) {
                             told = n;
                             o_.progress(n);
                         }
                     });
    {
        std::lock_guard lock(fds_);
        unpin(top);
    }
    if (!top_error_.empty()) return Error{"Cannot read the directory " + dir.string(), top_error_};
    for (const Dir& d : dirs_) {
        if (d.unexamined == 0 || !o_.trouble) continue;
        o_.trouble->add({o_.side, path_of(&d),
                         "cannot examine " + std::to_string(d.unexamined) +
                             (d.unexamined == 1 ? " of its entries (" : " of its entries (first ") +
                             d.unexamined_first + "): " + d.unexamined_reason,
                         false});
    }
    return {};
}

std::string Walk::path_of(const Dir* d) const {
    std::string p(d->path_len, '\0');
    for (std::size_t end = d->path_len; d->parent; d = d->parent) {
        end -= d->name.size();
        std::memcpy(p.data() + end, d->name.data(), d->name.size());
        if (end > 0) p[--end] = '/';
    }
    return p;
}

void Walk::tell(std::string name, std::string reason) {
    if (o_.trouble) o_.trouble->add({o_.side, std::move(name), std::move(reason), true});
}

bool Walk::contains_itself(Dir* d) {
    std::lock_guard lock(seen_mutex_);
    auto range = seen_.equal_range(static_cast<std::uint64_t>(d->ino));
    for (auto it = range.first; it != range.second; ++it) {
        const Dir* o = it->second;
        if (o->dev != d->dev) continue;
        for (const Dir* p = d->parent; p; p = p->parent)
            if (p == o) return true;
    }
    seen_.emplace(static_cast<std::uint64_t>(d->ino), d);
    return false;
}

void Walk::pin(Dir* d) {
    if (d->idle) {
        idle_.erase(d->idle_at);
        d->idle = false;
    }
    ++d->pins;
}

void Walk::close_fd(Dir* d) {
    if (d->idle) {
        idle_.erase(d->idle_at);
        d->idle = false;
    }
    ::close(d->fd);
    d->fd = -1;
    --open_;
}

// Closes the descriptor once nothing will use it again; otherwise keeps it for
// later, closing the least recently used ones beyond the allowance.
void Walk::settle(Dir* d) {
    if (d->fd >= 0 && d->pins == 0) {
        if (!d->reading && d->unopened == 0) {
            close_fd(d);
        } else if (!d->idle) {
            idle_.push_back(d);
            d->idle_at = std::prev(idle_.end());
            d->idle = true;
        }
    }
    while (open_ > o_.max_open_dirs + 1 && !idle_.empty()) close_fd(idle_.front());
}

void Walk::unpin(Dir* d) {
    --d->pins;
    settle(d);
}

// A pinned descriptor of `d`, reopening it (and the ancestors it takes) from
// the nearest ancestor still open when it was closed to save descriptors. Each
// reopened directory must be the one read before.
int Walk::acquire(Dir* d, std::string& why) {
    std::unique_lock lock(fds_);
    std::vector<Dir*> chain;
    Dir* a = d;
    while (a->fd < 0) {  // the top stays open throughout
        chain.push_back(a);
        a = a->parent;
    }
    pin(a);
    int afd = a->fd;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Dir* x = *it;
        lock.unlock();
        int fd = ::openat(afd, x->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            why = std::strerror(errno);
        } else {
            struct stat st {};
            if (::fstat(fd, &st) != 0 || st.st_dev != x->dev || st.st_ino != x->ino) {
                ::close(fd);
                fd = -1;
                why = "it was replaced during the walk";
            }
        }
        lock.lock();
        if (fd >= 0) {
            if (x->fd >= 0) {
                ::close(fd);  // another task reopened it meanwhile
            } else {
                x->fd = fd;
                ++open_;
            }
            pin(x);
        }
        unpin(a);
        if (fd < 0) return -1;
        a = x;
        afd = x->fd;
    }
    return afd;
}

// Opens a sub-directory relative to its parent; false when it is not to be read.
bool Walk::open_dir(Dir* d) {
    std::string why;
    Dir* p = d->parent;
    int pfd = acquire(p, why);
    int fd = -1, err = 0;
    if (pfd >= 0) {
        // O_NOFOLLOW: a directory replaced by a link since it was examined is
        // not followed either.
        fd = ::openat(pfd, d->name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        err = errno;
    }
    {
        std::lock_guard lock(fds_);
        --p->unopened;
        if (pfd >= 0)
            unpin(p);
        else
            settle(p);
    }
    if (pfd < 0) {
        tell(path_of(d), why);
        return false;
    }
    if (fd < 0) {
        if (err == ENOENT) {
            d->record->flags |= k_drop;  // gone since it was examined
            return false;
        }
        tell(path_of(d), err == ELOOP || err == ENOTDIR ? "it was replaced during the walk"
                                                        : std::strerror(err));
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        tell(path_of(d), std::strerror(errno));
        ::close(fd);
        return false;
    }
    d->dev = st.st_dev;
    d->ino = st.st_ino;
    if (contains_itself(d)) {
        ::close(fd);
        tell(path_of(d), "it contains itself (a directory loop), so it was not entered");
        return false;
    }
    std::lock_guard lock(fds_);
    d->fd = fd;
    d->pins = 1;
    ++open_;
    return true;
}

// Reads a directory and then, in the same task, one of the sub-directories it
// found: a deep chain of directories goes down on one thread instead of
// passing from thread to thread at every level.
void Walk::read_dir(Dir* d) {
    while (d) d = read_one(d);
}

Dir* Walk::read_one(Dir* d) {
    if (d->parent) {
        if (!open_dir(d)) {
            std::lock_guard lock(fds_);
            d->reading = false;
            return nullptr;
        }
    } else {
        std::lock_guard lock(fds_);
        pin(d);
    }
    const int fd = d->fd;  // pinned until the end of this task
    thread_local std::vector<char> buf(k_read_buffer);
    struct Chunk {
        Batch* b = nullptr;
        std::size_t begin = 0, end = 0;
    } deferred;
    auto post = [&](const Chunk& c) {
        {
            std::lock_guard lock(fds_);
            pin(d);
        }
        submit([this, d, fd, c] {
            stat_chunk(d, fd, c.b, c.begin, c.end);
            std::lock_guard lock(fds_);
            unpin(d);
        });
    };
    const bool top = d->parent == nullptr;
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            if (top)
                top_error_ = std::strerror(errno);
            else
                tell(path_of(d), std::strerror(errno));
            break;
        }
        if (n == 0) break;
        // Gathered in this thread's scratch space, then kept in blocks of
        // just the right size: a tree of millions of entries is mostly small
        // directories, where growth by doubling would waste a third.
        thread_local Batch scratch;
        scratch.names.clear();
        scratch.entries.clear();
        for (long off = 0; off < n;) {
            auto* de = reinterpret_cast<LinuxDirent64*>(buf.data() + off);
            off += de->d_reclen;
            std::string_view name(de->d_name);
            if (name == "." || name == "..") continue;
            if (top && o_.keep_top && !o_.keep_top(name)) continue;
            EntryInfo& e = scratch.entries.emplace_back();
            e.name = static_cast<std::uint32_t>(scratch.names.size());
            e.name_len = static_cast<std::uint16_t>(name.size());
            if (de->d_type == DT_LNK) e.flags |= EntryInfo::k_link;
            if (de->d_type == DT_UNKNOWN) e.flags |= k_dt_unknown;
            if (de->d_type == DT_DIR) e.flags |= k_dt_dir;
            scratch.names.insert(scratch.names.end(), name.begin(), name.end());
            scratch.names.push_back('\0');
        }
        auto b = std::make_unique<Batch>();
        b->names.assign(scratch.names.begin(), scratch.names.end());
        b->entries.assign(scratch.entries.begin(), scratch.entries.end());
        if (b->entries.empty()) continue;
        if (d->batches.size() >= UINT32_MAX) {
            tell(path_of(d), "it holds too many names");
            break;
        }
        Batch* bp = b.get();
        d->batches.push_back(std::move(b));
        // Examined as it arrives; the last chunk stays with this task, which
        // saves small directories a trip through the pool.
        for (std::size_t i = 0; i < bp->entries.size(); i += k_chunk) {
            if (deferred.b) post(deferred);
            deferred = {bp, i, std::min(bp->entries.size(), i + k_chunk)};
        }
    }
    // Sorted while the pool still examines the entries.
    sort_dir(d);
    Dir* next = nullptr;
    if (deferred.b) stat_chunk(d, fd, deferred.b, deferred.begin, deferred.end, &next);
    std::lock_guard lock(fds_);
    d->reading = false;
    unpin(d);
    return next;
}

namespace {

// Eight bytes of a name from `at` on, as a number that orders as they do
// (past its end, zeros: a name holds no zero byte).
std::uint64_t eight_at(std::string_view s, std::size_t at) {
    std::uint64_t p = 0;
    for (std::size_t k = at; k < at + 8; ++k)
        p = p << 8 | (k < s.size() ? static_cast<unsigned char>(s[k]) : 0);
    return p;
}

}  // namespace

void Walk::sort_dir(Dir* d) {
    struct Key {
        std::uint64_t eight;  // the name's bytes at the depth being sorted
        Dir::Ref ref;
    };
    std::vector<Key> keys;
    std::size_t n = 0;
    for (const auto& b : d->batches) n += b->entries.size();
    keys.reserve(n);
    for (std::uint32_t bi = 0; bi < d->batches.size(); ++bi) {
        const Batch& b = *d->batches[bi];
        for (std::uint32_t i = 0; i < b.entries.size(); ++i)
            keys.push_back({eight_at(b.name(b.entries[i]), 0), {bi, i}});
    }
    // Eight bytes at a time: the names that agree in theirs are sorted by the
    // next eight, so that the long starts names share (IMG_0000..., a date)
    // are compared as numbers once, not byte by byte at every comparison.
    struct Run {
        std::size_t begin, end, at;
    };
    std::vector<Run> runs{{0, keys.size(), 0}};
    while (!runs.empty()) {
        const Run r = runs.back();
        runs.pop_back();
        const auto first = keys.begin() + static_cast<std::ptrdiff_t>(r.begin);
        const auto last = keys.begin() + static_cast<std::ptrdiff_t>(r.end);
        if (r.end - r.begin <= 16) {
            std::sort(first, last, [d, at = r.at](const Key& a, const Key& b) {
                const std::string_view x = d->entry_name(a.ref), y = d->entry_name(b.ref);
                return x.substr(std::min(at, x.size())) < y.substr(std::min(at, y.size()));
            });
            continue;
        }
        std::sort(first, last, [](const Key& a, const Key& b) { return a.eight < b.eight; });
        for (std::size_t i = r.begin; i < r.end;) {
            std::size_t j = i + 1;
            while (j < r.end && keys[j].eight == keys[i].eight) ++j;
            if (j - i > 1) {
                // Names agree up to at + 8: what follows orders them (one
                // that ends there comes first, its next eight bytes zero).
                for (std::size_t k = i; k < j; ++k)
                    keys[k].eight = eight_at(d->entry_name(keys[k].ref), r.at + 8);
                runs.push_back({i, j, r.at + 8});
            }
            i = j;
        }
    }
    d->order.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) d->order[i] = keys[i].ref;
}

void Walk::stat_chunk(Dir* d, int fd, Batch* b, std::size_t begin, std::size_t end, Dir** keep) {
    const Exclusions* ex = o_.exclusions && !o_.exclusions->empty() ? o_.exclusions : nullptr;
    std::string dir_path;
    bool have_path = false;
    auto dir_path_of = [&]() -> const std::string& {
        if (!have_path) {
            dir_path = path_of(d);
            have_path = true;
        }
        return dir_path;
    };
    std::string path;
    auto path_with = [&](std::string_view name) -> const std::string& {
        const std::string& dp = dir_path_of();
        path.assign(dp);
        if (!dp.empty()) path += '/';
        path += name;
        return path;
    };
    const std::size_t prefix = d->path_len ? d->path_len + 1 : 0;
    std::size_t kept = 0;
    std::uint64_t bytes = 0;
    std::size_t unexamined = 0;
    std::string_view unexamined_first;
    int unexamined_err = 0;
    for (std::size_t i = begin; i < end; ++i) {
        EntryInfo& e = b->entries[i];
        const char* name = b->c_name(e);
        if (!o_.left_out.empty() && prefix + b->name(e).size() == o_.left_out.size() &&
            path_with(b->name(e)) == o_.left_out) {
            e.flags |= k_drop;
            continue;
        }
        dev_t dev = 0;
        int err = examine(fd, name, o_.recursive, mask_, e, dev);
        if (err == ENOENT) {
            e.flags |= k_drop;  // vanished during the walk
            continue;
        }
        if (err != 0 && (!o_.recursive || !(e.flags & k_dt_dir))) {
            // Listed with values that agree with nothing; its directory is
            // named once the walk is done.
            std::string_view nm = b->name(e);
            if (unexamined++ == 0 || nm < unexamined_first) {
                unexamined_first = nm;
                unexamined_err = err;
            }
        }
        const bool is_dir = e.kind == EntryKind::Directory ||
                            (e.kind == EntryKind::Unknown && (e.flags & k_dt_dir));
        if (ex) {
            std::string_view nm = b->name(e);
            if (ex->excludes(ex->needs_path() ? std::string_view(path_with(nm)) : nm, is_dir)) {
                e.flags |= k_drop;
                continue;
            }
        }
        ++kept;
        bytes += prefix + e.name_len + 1;
        if (!o_.recursive || !is_dir || e.is_link()) continue;
        if (e.kind == EntryKind::Unknown) {
            // A directory that cannot even be examined cannot be read either.
            tell(path_with(b->name(e)), std::strerror(err));
            continue;
        }
        if (o_.one_file_system && dev != top_dev_) {
            // Listed, not entered: the other side's entries beneath it are
            // struck too, so that they do not pass for entries only it has.
            tell(path_with(b->name(e)), k_other_file_system);
            continue;
        }
        Dir* kid;
        {
            std::lock_guard lock(dirs_mutex_);
            kid = &dirs_.emplace_back();
        }
        kid->parent = d;
        kid->name.assign(b->name(e));
        kid->path_len = prefix + e.name_len;
        kid->record = &e;
        {
            std::lock_guard lock(d->kids_mutex);
            d->kids.push_back(kid);
        }
        {
            std::lock_guard lock(fds_);
            ++d->unopened;
        }
        if (keep && !*keep)
            *keep = kid;  // read next by the calling task
        else
            submit([this, kid] { read_dir(kid); });
    }
    if (unexamined > 0) {
        std::lock_guard lock(d->kids_mutex);
        if (d->unexamined == 0 || unexamined_first < d->unexamined_first) {
            d->unexamined_first.assign(unexamined_first);
            d->unexamined_reason = std::strerror(unexamined_err);
        }
        d->unexamined += unexamined;
    }
    examined_.fetch_add(kept, std::memory_order_relaxed);
    name_bytes_.fetch_add(bytes, std::memory_order_relaxed);
}

// Joins the directories into one listing in the byte order of the relative
// names: within a directory its entries by name, with the sub-tree of each
// sub-directory "x" placed where "x/" sorts among them.
Status Walk::drain(Listing& out, std::size_t chunk, const std::function<bool()>& f) {
    if (name_bytes_.load() > UINT32_MAX)
        return Error{"Cannot read the directory " + top_path_.string(), "it holds too many names"};
    if (!top_) return {};
    struct Frame {
        Dir* d;
        std::vector<Dir*> kids;
        std::size_t ei = 0, ki = 0;
        std::size_t path_before = 0;
    };
    auto frame_of = [](Dir* d, std::size_t before) {
        Frame f{d, std::move(d->kids), 0, 0, before};
        std::sort(f.kids.begin(), f.kids.end(),
                  [](const Dir* a, const Dir* b) { return subtree_less(a->name, b->name); });
        return f;
    };
    auto start = [&] {
        out.names.clear();
        out.entries.clear();
        out.order.clear();
    };
    auto hand_over = [&] {
        out.order.resize(out.entries.size());
        for (std::uint32_t i = 0; i < out.order.size(); ++i) out.order[i] = i;
        return f();
    };
    std::string path;  // the current directory's relative path with a '/' after it
    std::vector<Frame> stack;
    stack.push_back(frame_of(top_, 0));
    top_ = nullptr;
    start();
    while (!stack.empty()) {
        Frame& fr = stack.back();
        Dir* d = fr.d;
        while (fr.ei < d->order.size() && (d->entry(d->order[fr.ei]).flags & k_drop)) ++fr.ei;
        const bool has_entry = fr.ei < d->order.size(), has_kid = fr.ki < fr.kids.size();
        if (!has_entry && !has_kid) {
            path.resize(fr.path_before);
            std::vector<std::unique_ptr<Batch>>().swap(d->batches);
            std::vector<Dir::Ref>().swap(d->order);
            stack.pop_back();
            continue;
        }
        if (has_entry &&
            (!has_kid || before_subtree(d->entry_name(d->order[fr.ei]), fr.kids[fr.ki]->name))) {
            const Dir::Ref r = d->order[fr.ei++];
            EntryInfo e = d->entry(r);
            std::string_view name = d->entry_name(r);
            const std::size_t len = path.size() + name.size();
            e.name = static_cast<std::uint32_t>(out.names.size());
            e.name_len = len < EntryInfo::k_long_name ? static_cast<std::uint16_t>(len)
                                                      : EntryInfo::k_long_name;
            e.flags &= static_cast<std::uint8_t>(~k_private);
            out.names.insert(out.names.end(), path.begin(), path.end());
            out.names.insert(out.names.end(), name.begin(), name.end());
            out.names.push_back('\0');
            out.entries.push_back(e);
            if (out.entries.size() >= chunk) {
                if (!hand_over()) return {};
                start();
            }
        } else {
            Dir* kid = fr.kids[fr.ki++];
            const std::size_t before = path.size();
            path += kid->name;
            path += '/';
            stack.push_back(frame_of(kid, before));  // fr is not used after this
        }
    }
    if (!out.entries.empty()) hand_over();
    return {};
}

TreeListing::TreeListing(std::unique_ptr<Walk> w) : walk_(std::move(w)) {}
TreeListing::TreeListing(TreeListing&&) noexcept = default;
TreeListing& TreeListing::operator=(TreeListing&&) noexcept = default;
TreeListing::~TreeListing() = default;

Status TreeListing::drain(Listing& into, std::size_t chunk, const std::function<bool()>& f) {
    if (!walk_) return {};
    Status s = walk_->drain(into, std::max<std::size_t>(chunk, 1), f);
    walk_.reset();
    return s;
}

std::size_t TreeListing::entries() const { return walk_ ? walk_->entries() : 0; }
std::size_t TreeListing::name_bytes() const { return walk_ ? walk_->name_bytes() : 0; }

Result<TreeListing> walk_tree(const fs::path& dir, const WalkOptions& options, WorkPool& pool) {
    auto w = std::make_unique<Walk>(options, pool);
    if (Status s = w->run(dir); !s) return s.error();
    return TreeListing(std::move(w));
}

Result<Listing> walk(const fs::path& dir, const WalkOptions& options, WorkPool& pool) {
    auto tree = walk_tree(dir, options, pool);
    if (!tree) return tree.error();
    Listing all, part;
    Status s = tree->drain(part, 1 << 16, [&] {
        for (const auto& e : part.entries) {
            EntryInfo c = e;
            c.name = static_cast<std::uint32_t>(all.names.size());
            const std::string_view n = part.name(e);
            all.names.insert(all.names.end(), n.begin(), n.end());
            all.names.push_back('\0');
            all.entries.push_back(c);
        }
        return true;
    });
    if (!s) return s.error();
    all.order.resize(all.entries.size());
    for (std::uint32_t i = 0; i < all.order.size(); ++i) all.order[i] = i;
    return all;
}

}  // namespace host::os
