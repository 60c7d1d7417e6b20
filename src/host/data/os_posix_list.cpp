// The one-level listing of a directory, pipelined: each batch of names that
// getdents64 gives is examined on the shared pool while the next one is read,
// the task that finishes a batch sorts it, and the sorted batches are merged
// into name order at the end, handing back their memory as the merge goes.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "os.h"
#include "os_posix_entry.h"
#include "work_pool.h"

namespace host::os {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t k_read_buffer = 1 << 18;  // bytes per getdents64 call, at most
constexpr std::size_t k_first_read = 1 << 15;   // and at first, for a small directory
constexpr std::size_t k_chunk = 512;            // entries examined per task
constexpr std::size_t k_progress_step = 8192;
constexpr std::size_t k_release_step = 512;  // entries merged between hand-backs

std::size_t page_size() {
    static const std::size_t p = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return p;
}

// An entry's fields without the padding at its end: a block holds entries
// packed at this stride, an eighth less memory for a large listing.
constexpr std::size_t k_packed = offsetof(EntryInfo, flags) + sizeof(EntryInfo::flags);
static_assert(k_packed < sizeof(EntryInfo));

// The entries of one batch, in memory mapped for them alone: the pages that
// the merge has passed are given back to the system at once, which the heap
// would keep.
class EntryBlock {
  public:
    EntryBlock() = default;
    EntryBlock(const EntryBlock&) = delete;
    EntryBlock& operator=(const EntryBlock&) = delete;
    ~EntryBlock() { reset(); }

    bool allocate(std::size_t n) {
        const std::size_t p = page_size();
        bytes_ = (n * k_packed + p - 1) / p * p;
        void* m =
            ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED) return false;
        data_ = static_cast<char*>(m);
        return true;
    }
    EntryInfo get(std::size_t i) const {
        EntryInfo e;
        std::memcpy(static_cast<void*>(&e), data_ + i * k_packed, k_packed);
        return e;
    }
    void put(std::size_t i, const EntryInfo& e) {
        std::memcpy(data_ + i * k_packed, static_cast<const void*>(&e), k_packed);
    }
    void reset() {
        if (data_) ::munmap(data_, bytes_);
        data_ = nullptr;
        bytes_ = released_ = 0;
    }

    // Gives back the whole pages that hold only entries before `upto`.
    void release_before(std::size_t upto) {
        const std::size_t p = page_size();
        const std::size_t end = upto * k_packed / p * p;
        if (end <= released_) return;
        ::madvise(data_ + released_, end - released_, MADV_DONTNEED);
        released_ = end;
    }

  private:
    char* data_ = nullptr;
    std::size_t bytes_ = 0;
    std::size_t released_ = 0;
};

// One getdents64 call's entries. Their `name` offsets are into the listing's
// name store, which `text` points to: it only moves once no task runs.
struct Batch {
    EntryBlock block;
    std::size_t count = 0;
    const char* text = nullptr;
    std::atomic<std::size_t> chunks_left{0};
    std::size_t merged = 0;  // entries handed on by the merge
    std::size_t released = 0;

    const char* c_name(const EntryInfo& e) const { return text + e.name; }
    std::string_view name(const EntryInfo& e) const { return {c_name(e), e.name_len}; }
};

// Set on an entry gone before it was examined: it is in no list, as in a walk.
constexpr std::uint8_t k_gone = 0x08;

// Returns false when the entry is gone.
bool examine(int dirfd, const char* name, EntryInfo& e) {
    struct statx sx {};
    const int err = examine_entry(dirfd, name, false, e, sx);
    if (err == ENOENT) {
        e.flags |= k_gone;
        return false;
    }
    if (err != 0) e.size = static_cast<std::uint64_t>(err);  // cannot be examined: stays Unknown
    return true;
}

std::uint64_t prefix_of(const char* s, std::size_t len) {
    std::uint64_t p = 0;
    for (std::size_t k = 0; k < 8; ++k)
        p = p << 8 | (k < len ? static_cast<unsigned char>(s[k]) : 0);
    return p;
}

// Puts the batch's entries in name order where they are, through an 8-byte
// prefix so that most comparisons touch no name.
void sort_batch(Batch& b) {
    struct Key {
        std::uint64_t prefix;
        std::uint32_t index;
    };
    struct Named {
        const char* p;
        std::uint16_t n;
    };
    std::vector<Key> keys(b.count);
    std::vector<Named> names(b.count);
    for (std::uint32_t i = 0; i < b.count; ++i) {
        const EntryInfo e = b.block.get(i);
        names[i] = {b.c_name(e), e.name_len};
        keys[i] = {prefix_of(names[i].p, e.name_len), i};
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
        if (x.prefix != y.prefix) return x.prefix < y.prefix;
        return std::string_view(names[x.index].p, names[x.index].n) <
               std::string_view(names[y.index].p, names[y.index].n);
    });
    std::vector<Named>().swap(names);
    // Entry i takes the place of entry keys[i].index, cycle by cycle, with
    // no second copy of the entries.
    constexpr std::uint32_t k_done = UINT32_MAX;
    for (std::uint32_t i = 0; i < b.count; ++i) {
        if (keys[i].index == k_done) continue;
        const EntryInfo first = b.block.get(i);
        for (std::uint32_t j = i;;) {
            const std::uint32_t from = keys[j].index;
            keys[j].index = k_done;
            if (from == i) {
                b.block.put(j, first);
                break;
            }
            b.block.put(j, b.block.get(from));
            j = from;
        }
    }
}

}  // namespace

Status list_directory(const fs::path& dir, const std::function<bool(std::string_view)>& keep,
                      WorkPool& pool, const std::function<void(std::size_t)>& progress,
                      const ListSink& sink) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error{"Cannot read the directory " + dir.string(), std::strerror(errno)};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    Listing names;
    // Room for the names the directory's size suggests (at least their bytes,
    // on tmpfs and on disk), so that a large listing's names are not copied as
    // they grow; room reserved and not used is never taken from the system.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0)
        names.names.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), 1u << 28));

    std::vector<std::unique_ptr<Batch>> batches;
    std::atomic<std::size_t> pending{0};
    std::atomic<std::size_t> examined{0};
    std::atomic<std::size_t> gone{0};
    auto examine_chunk = [fd, &examined, &gone](Batch* b, std::size_t begin, std::size_t end) {
        std::size_t left = 0;
        for (std::size_t i = begin; i < end; ++i) {
            EntryInfo e = b->block.get(i);
            if (!examine(fd, b->c_name(e), e)) ++left;
            b->block.put(i, e);
        }
        if (left) gone.fetch_add(left, std::memory_order_relaxed);
        examined.fetch_add(end - begin, std::memory_order_relaxed);
        if (b->chunks_left.fetch_sub(1, std::memory_order_acq_rel) == 1) sort_batch(*b);
    };
    auto post = [&](Batch* b, std::size_t begin, std::size_t end) {
        pending.fetch_add(1, std::memory_order_relaxed);
        // Nothing of this listing is touched once the count drops: the
        // listing may be gone by then.
        WorkPool* p = &pool;
        std::atomic<std::size_t>* left = &pending;
        pool.submit([examine_chunk, b, begin, end, p, left] {
            examine_chunk(b, begin, end);
            if (left->fetch_sub(1, std::memory_order_acq_rel) == 1) p->wake();
        });
    };
    std::size_t told = 0;
    auto tell = [&] {
        const std::size_t n = examined.load(std::memory_order_relaxed);
        if (progress && n - told >= k_progress_step) {
            told = n;
            progress(n);
        }
    };
    auto wait_for_tasks = [&] {
        pool.help_until([&] { return pending.load(std::memory_order_acquire) == 0; }, tell);
    };

    // The last chunk read waits for the next read: if that is the end, this
    // thread examines it itself, and a small directory never involves the pool.
    struct Deferred {
        Batch* b = nullptr;
        std::size_t begin = 0, end = 0;
    } deferred;
    // A small directory is read whole by a small buffer: the large one cost
    // a small run most of its page faults. A read that fills more than half
    // of it tells of a large directory, read from then on in large reads.
    // The kernel writes the buffer before it is read: it is never cleared.
    std::size_t buf_size = std::clamp<std::size_t>(
        2 * static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)), k_first_read, k_read_buffer);
    auto buf = std::make_unique_for_overwrite<char[]>(buf_size);
    std::vector<EntryInfo> scratch;
    std::vector<char> scratch_names;
    std::string failure;
    bool grow = false;
    for (;;) {
        if (grow) {
            buf_size = k_read_buffer;
            buf = std::make_unique_for_overwrite<char[]>(buf_size);
            grow = false;
        }
        long n = ::syscall(SYS_getdents64, fd, buf.get(), buf_size);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = std::strerror(errno);
            break;
        }
        if (n == 0) break;
        const auto filled = static_cast<std::size_t>(n);
        grow = buf_size < k_read_buffer && filled > buf_size / 2;
        scratch.clear();
        scratch_names.clear();
        const std::size_t base = names.names.size();
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<LinuxDirent64*>(buf.get() + off);
            off += d->d_reclen;
            std::string_view name(d->d_name);
            if (name == "." || name == "..") continue;
            if (keep && !keep(name)) continue;
            if (base + scratch_names.size() + name.size() + 1 > UINT32_MAX) {
                failure = "it holds too many names";
                break;
            }
            EntryInfo& e = scratch.emplace_back();
            e.name = static_cast<std::uint32_t>(base + scratch_names.size());
            e.name_len = static_cast<std::uint16_t>(name.size());
            if (d->d_type == DT_LNK) e.flags |= EntryInfo::k_link;
            e.size = d->d_ino;  // until it is examined
            scratch_names.insert(scratch_names.end(), name.begin(), name.end());
            scratch_names.push_back('\0');
        }
        if (!failure.empty()) break;
        if (scratch.empty()) continue;
        // Examined in the order of their inodes: on a cold cache the threads
        // then read each file system's inode tables front to back, where
        // readahead serves most of them, instead of all over.
        std::sort(scratch.begin(), scratch.end(),
                  [](const EntryInfo& x, const EntryInfo& y) { return x.size < y.size; });
        auto b = std::make_unique<Batch>();
        if (!b->block.allocate(scratch.size())) {
            failure = std::strerror(ENOMEM);
            break;
        }
        b->count = scratch.size();
        for (std::size_t i = 0; i < scratch.size(); ++i) b->block.put(i, scratch[i]);
        std::vector<char>& all = names.names;
        if (all.size() + scratch_names.size() > all.capacity()) {
            // More names than the directory's size foretold: the store moves,
            // so every task reading it finishes first.
            if (deferred.b) examine_chunk(deferred.b, deferred.begin, deferred.end);
            deferred = {};
            wait_for_tasks();
            all.reserve(std::max(2 * all.capacity(), all.size() + scratch_names.size()));
        }
        all.insert(all.end(), scratch_names.begin(), scratch_names.end());
        b->text = all.data();
        b->chunks_left.store((b->count + k_chunk - 1) / k_chunk, std::memory_order_relaxed);
        Batch* bp = b.get();
        batches.push_back(std::move(b));
        for (std::size_t i = 0; i < bp->count; i += k_chunk) {
            if (deferred.b) post(deferred.b, deferred.begin, deferred.end);
            deferred = {bp, i, std::min(bp->count, i + k_chunk)};
        }
        tell();
    }
    if (deferred.b) {
        if (failure.empty())
            examine_chunk(deferred.b, deferred.begin, deferred.end);
        else
            post(deferred.b, deferred.begin, deferred.end);  // to let the tasks finish alike
    }
    wait_for_tasks();
    if (!failure.empty()) return Error{"Cannot read the directory " + dir.string(), failure};

    std::size_t total = 0;
    for (const auto& b : batches) total += b->count;
    total -= gone.load(std::memory_order_relaxed);
    if (sink.start && !sink.start(names, total)) return {};
    struct Ender {
        const ListSink& sink;
        ~Ender() {
            if (sink.end) sink.end();
        }
    } ender{sink};
    if (!sink.entry) return {};

    // Merges the sorted batches: a heap of their next entries, by prefix and
    // then by name.
    struct Head {
        std::uint64_t prefix;
        std::uint32_t batch;
    };
    const std::vector<char>& all = names.names;
    auto name_at = [&](const Head& h) {
        const Batch& b = *batches[h.batch];
        const EntryInfo e = b.block.get(b.merged);
        return std::string_view(all.data() + e.name, e.name_len);
    };
    auto head_of = [&](std::uint32_t bi) {
        const Batch& b = *batches[bi];
        const EntryInfo e = b.block.get(b.merged);
        return Head{prefix_of(all.data() + e.name, e.name_len), bi};
    };
    // True when `x` goes after `y`.
    auto after = [&](const Head& x, const Head& y) {
        if (x.prefix != y.prefix) return x.prefix > y.prefix;
        const int c = name_at(x).compare(name_at(y));
        return c != 0 ? c > 0 : x.batch > y.batch;
    };
    std::vector<Head> heap;
    heap.reserve(batches.size());
    for (std::uint32_t bi = 0; bi < batches.size(); ++bi) heap.push_back(head_of(bi));
    std::make_heap(heap.begin(), heap.end(), after);
    // The top replaced by its batch's next entry (or the last head) and sifted
    // down once: half the comparisons of a pop and a push.
    auto sift_top = [&] {
        const std::size_t n = heap.size();
        const Head h = heap[0];
        std::size_t i = 0;
        for (;;) {
            std::size_t c = 2 * i + 1;
            if (c >= n) break;
            if (c + 1 < n && after(heap[c], heap[c + 1])) ++c;
            if (!after(h, heap[c])) break;
            heap[i] = heap[c];
            i = c;
        }
        heap[i] = h;
    };
    while (!heap.empty()) {
        const std::uint32_t bi = heap[0].batch;
        Batch& b = *batches[bi];
        // A copy: the page it lies in may be given back before the sink is
        // done with it.
        const EntryInfo e = b.block.get(b.merged++);
        if (!(e.flags & k_gone) && !sink.entry(e)) break;
        if (b.merged == b.count) {
            heap[0] = heap.back();
            heap.pop_back();
            b.block.reset();
        } else {
            if (b.merged - b.released >= k_release_step) {
                b.block.release_before(b.merged);
                b.released = b.merged;
            }
            heap[0] = head_of(bi);
        }
        if (!heap.empty()) sift_top();
    }
    return {};
}

}  // namespace host::os
