// The POSIX (Linux) side of the host: reading directories, examining entries,
// renaming over files and flushing them to the disk.
#include "os.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace host::os {

namespace fs = std::filesystem;

// Lists directories, examines their entries, formats local times, and locks, renames and flushes
// files. A listing is built in steps: read_directory stores the names in the order the kernel
// gives them, with little more than a link mark, sort_by_name writes a sorted index into `order`,
// and stat_entries follows that index to fill in kind, size and time in place. Entries refer to
// their names by offset into one shared buffer, so the steps pass no strings around. Opening,
// reading, locking and renaming report errno's text as an Error, while the two sync functions drop
// failures.
std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

namespace {

// Owns a descriptor and closes it on every way out of a scope. A failed open's -1 is accepted, so
// callers test `fd` themselves; copying is deleted because two owners would close the same number
// twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// getdents64's record, as the kernel lays it out.
struct LinuxDirent64 {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];  // the name runs on to its terminating zero
};

// Writes the last two decimal digits of v, so 7 gives "07". No terminator is written.
void two(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
}

void put(int year, int mon, int mday, int secs, char date[10], char timebuf[8]) {
    // The clamp keeps the year at four digits, so the text fills exactly ten characters.
    int y = std::clamp(year, 0, 9999);
    date[0] = static_cast<char>('0' + y / 1000);
    date[1] = static_cast<char>('0' + y / 100 % 10);
    date[2] = static_cast<char>('0' + y / 10 % 10);
    date[3] = static_cast<char>('0' + y % 10);
    date[4] = '-';
    two(date + 5, mon);
    date[7] = '-';
    two(date + 8, mday);
    two(timebuf, secs / 3600);
    timebuf[2] = ':';
    two(timebuf + 3, secs / 60 % 60);
    timebuf[5] = ':';
    two(timebuf + 6, secs % 60);
}

void examine(int dirfd, const Listing& l, EntryInfo& e) {
    struct statx sx {};
    const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME;
    const char* name = l.c_name(e);
    // The link is followed first, so a link to a directory is listed as a directory. Only when
    // that fails is the entry itself examined, which tells a dangling link from the rest.
    bool followed = ::statx(dirfd, name, AT_NO_AUTOMOUNT, mask, &sx) == 0;
    if (!followed) {
        if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &sx) != 0)
            return;  // cannot be examined: stays Unknown
    }
    const mode_t m = sx.stx_mode;
    std::uint8_t flags = EntryInfo::k_has_time;
    if (!followed) {
        e.kind = S_ISLNK(m) ? EntryKind::DanglingLink : EntryKind::Special;
        if (S_ISLNK(m)) flags |= EntryInfo::k_link;
    } else if (S_ISDIR(m)) {
        e.kind = EntryKind::Directory;
    } else if (S_ISREG(m)) {
        e.kind = EntryKind::File;
    } else {
        e.kind = EntryKind::Special;
    }
    if ((m & S_IWUSR) == 0) flags |= EntryInfo::k_read_only;
    // Or-ed in rather than assigned, because read_directory may already have set k_link, which a
    // successful statx through the link cannot show.
    e.flags |= flags;
    e.size = e.kind == EntryKind::Directory ? 0 : sx.stx_size;
    e.mtime = sx.stx_mtime.tv_sec;
}

// Marks links: d_type tells for nothing else, statx following the link does
// not say it was one.
bool is_link_type(unsigned char t) { return t == DT_LNK; }

}  // namespace

// Converts by quarter hours: localtime_r runs only when t leaves the cached 900-second bucket, and
// times inside it are derived by adding seconds. The cache lives in the object, so one formatter
// must not be shared between threads without a lock.
void LocalTimeFormatter::format(std::int64_t t, char date[10], char timebuf[8]) {
    // Rounds down for negative times too: -1 gives (-1 - 899) / 900 = -1, the bucket starting at
    // -900, where plain division would give 0.
    std::int64_t b = t >= 0 ? t / 900 : (t - 899) / 900;
    if (b != bucket_) {
        bucket_ = b;
        time_t start = static_cast<time_t>(b * 900);
        time_t end = start + 899;
        struct tm s {}, e {};
        localtime_r(&start, &s);
        localtime_r(&end, &e);
        base_year_ = s.tm_year + 1900;
        base_mon_ = s.tm_mon + 1;
        base_mday_ = s.tm_mday;
        base_secs_ = s.tm_hour * 3600 + s.tm_min * 60 + s.tm_sec;
        int end_secs = e.tm_hour * 3600 + e.tm_min * 60 + e.tm_sec;
        // Adding seconds is right only if the local clock runs evenly through the bucket. A shift
        // of the clock or a change of day between its two ends clears this, and each time in the
        // bucket is then converted by itself.
        linear_ = e.tm_yday == s.tm_yday && end_secs - base_secs_ == 899;
    }
    if (linear_) {
        put(base_year_, base_mon_, base_mday_, base_secs_ + static_cast<int>(t - bucket_ * 900), date,
            timebuf);
    } else {
        time_t tt = static_cast<time_t>(t);
        struct tm v {};
        localtime_r(&tt, &v);
        put(v.tm_year + 1900, v.tm_mon + 1, v.tm_mday, v.tm_hour * 3600 + v.tm_min * 60 + v.tm_sec,
            date, timebuf);
    }
}

bool is_readable_directory(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) return false;
    alignas(8) char buf[4096];
    // Opening alone does not prove that entries can be read, so one real read is tried; 0, the end
    // of the directory, counts as readable.
    long n = ::syscall(SYS_getdents64, fd.fd, buf, sizeof buf);
    return n >= 0;
}

Result<Listing> read_directory(const fs::path& dir, const std::function<bool(std::string_view)>& keep,
                               bool first_only) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0)
        return Error{"Cannot read the directory " + dir.string(), std::strerror(errno)};
    Listing out;
    // Room for the names the directory's size suggests (at least their
    // bytes, on tmpfs and on disk), so that a large listing's names are not
    // copied as they grow; room reserved and not used is never taken from
    // the system.
    struct stat st {};
    if (!first_only && ::fstat(fd.fd, &st) == 0 && st.st_size > 0)
        out.names.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), 1u << 28));
    std::vector<char> buf(1 << 18);
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd.fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{"Cannot read the directory " + dir.string(), std::strerror(errno)};
        }
        if (n == 0) break;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<LinuxDirent64*>(buf.data() + off);
            // Advanced before the tests below, so that a skipped record is still stepped over.
            off += d->d_reclen;
            std::string_view name(d->d_name);
            if (name == "." || name == "..") continue;
            if (keep && !keep(name)) continue;
            // Offsets into the name store are 32 bits wide, so the store may not outgrow them.
            if (out.names.size() + name.size() + 1 > UINT32_MAX)
                return Error{"Cannot read the directory " + dir.string(), "it holds too many names"};
            EntryInfo& e = out.entries.emplace_back();
            // The offset is taken before the name is appended, so it points at the name's first
            // byte.
            e.name = static_cast<std::uint32_t>(out.names.size());
            e.name_len = static_cast<std::uint16_t>(name.size());
            if (is_link_type(d->d_type)) e.flags |= EntryInfo::k_link;
            out.names.insert(out.names.end(), name.begin(), name.end());
            out.names.push_back('\0');
            // One kept entry is enough to show that the directory holds something `keep` accepts.
            if (first_only) return out;
        }
    }
    return out;
}

void sort_by_name(Listing& l) {
    // Through an 8-byte prefix, so most comparisons touch no name.
    struct Key {
        std::uint64_t prefix;
        std::uint32_t index;
    };
    std::vector<Key> keys(l.entries.size());
    for (std::uint32_t i = 0; i < keys.size(); ++i) {
        const auto& e = l.entries[i];
        std::uint64_t p = 0;
        const char* n = l.c_name(e);
        // The first byte lands highest, so comparing the integers orders names bytewise: "ab"
        // becomes 0x6162000000000000. Short names are padded with zeros and sort before their
        // extensions. Without the unsigned cast, bytes from 0x80 up would sign-extend over the
        // earlier ones.
        for (int k = 0; k < 8; ++k) p = p << 8 | (k < e.name_len ? static_cast<unsigned char>(n[k]) : 0);
        keys[i] = {p, i};
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        return l.name(l.entries[a.index]) < l.name(l.entries[b.index]);
    });
    // The entries stay where they are; only their indexes are put in order.
    l.order.resize(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) l.order[i] = keys[i].index;
}

int stat_threads_for(std::size_t n) {
    if (n < 2048) return 1;
    // hardware_concurrency may return 0, and the floor of 3 keeps the unsigned hw - 2 from
    // wrapping. With 8 hardware threads the result is 3; from 18 on it stays at 8.
    const unsigned hw = std::max(3u, std::thread::hardware_concurrency());
    return static_cast<int>(std::clamp<unsigned>((hw - 2) / 2, 1, 8));
}

// Under AddressSanitizer the heap is the sanitizer's, and trimming glibc's
// arenas from one thread while others allocate has crashed test runs.
void give_back_free_memory() {
#if !defined(__SANITIZE_ADDRESS__)
    ::malloc_trim(0);
#endif
}

void stat_entries(const fs::path& dir, Listing& l, int threads,
                  const std::function<void(std::size_t)>& progress,
                  const std::function<bool(std::size_t, std::size_t)>& consume) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // An unsorted listing gets the identity order, so the loops below can always go through
    // `order`.
    if (l.order.size() != l.entries.size()) {
        l.order.resize(l.entries.size());
        for (std::uint32_t i = 0; i < l.order.size(); ++i) l.order[i] = i;
    }
    constexpr std::size_t chunk = 512;
    const std::size_t n = l.order.size();
    // Rounded up: 1000 entries make 2 chunks, the second holding 488.
    const std::size_t chunks = (n + chunk - 1) / chunk;
    bool consuming = static_cast<bool>(consume);
    auto examine_chunk = [&](std::size_t c) {
        // If the directory could not be opened the entries stay as they were, yet consume and
        // progress still run.
        if (fd.fd < 0) return;
        std::size_t e = std::min(n, (c + 1) * chunk);
        for (std::size_t i = c * chunk; i < e; ++i) examine(fd.fd, l, l.entries[l.order[i]]);
    };
    auto report = [&](std::size_t c, std::size_t& last) {
        std::size_t d = std::min(n, (c + 1) * chunk);
        // Reports come at least 8192 entries apart and a shorter rest is not reported: for 10000
        // entries the only call is progress(8192).
        if (progress && d - last >= 8192) {
            last = d;
            progress(d);
        }
    };
    if (threads <= 1 || chunks <= 1) {
        std::size_t last = 0;
        for (std::size_t c = 0; c < chunks; ++c) {
            examine_chunk(c);
            // Once consume returns false it is not called again, but the remaining chunks are
            // still examined.
            if (consuming) consuming = consume(c * chunk, std::min(n, (c + 1) * chunk));
            report(c, last);
        }
        return;
    }
    std::unique_ptr<std::atomic<std::uint8_t>[]> ready(new std::atomic<std::uint8_t>[chunks]);
    for (std::size_t c = 0; c < chunks; ++c) ready[c].store(0, std::memory_order_relaxed);
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            std::size_t c = next.fetch_add(1);
            if (c >= chunks) return;
            examine_chunk(c);
            // Release pairs with the acquire in the wait below, so the calling thread sees the
            // chunk's finished entries. Only that thread waits, hence notify_one.
            ready[c].store(1, std::memory_order_release);
            ready[c].notify_one();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<std::size_t>(threads));
    for (int i = 0; i < threads; ++i) pool.emplace_back(work);
    // The calling thread takes the chunks in order as they are done.
    std::size_t last = 0;
    for (std::size_t c = 0; c < chunks; ++c) {
        ready[c].wait(0, std::memory_order_acquire);
        // Workers may still be writing later chunks here, so consume must keep to the range it is
        // given.
        if (consuming) consuming = consume(c * chunk, std::min(n, (c + 1) * chunk));
        report(c, last);
    }
    // The workers use this function's locals by reference and must end before it returns.
    for (auto& t : pool) t.join();
}

// The source is left with -1, so the lock is released once, by its new owner.
FileLock::FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
FileLock& FileLock::operator=(FileLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}
FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// Has three outcomes: a held lock, an Error, or, only without `wait`, an empty FileLock when
// another holder has it. A successful Result therefore does not by itself mean the lock was
// obtained. The file is created if absent and is not removed on release.
Result<FileLock> FileLock::take(const fs::path& file, bool wait) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return Error{"Cannot lock " + file.string(), std::strerror(errno)};
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        // Saved because close may overwrite errno.
        int err = errno;
        ::close(fd);
        if (!wait && err == EWOULDBLOCK) return FileLock();  // held elsewhere
        return Error{"Cannot lock " + file.string(), std::strerror(err)};
    }
    FileLock l;
    l.fd_ = fd;
    return l;
}

Result<FileLock> FileLock::try_lock(const fs::path& file) { return take(file, false); }
Result<FileLock> FileLock::lock(const fs::path& file) { return take(file, true); }

// rename replaces an existing target in one step, so other processes see either the old file or
// the new one. Both paths must lie on the same file system, or it fails.
Status rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Error{"Cannot put " + to.string() + " in place", std::strerror(errno)};
    return {};
}

void sync_file(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd >= 0) ::fsync(fd.fd);
}

void sync_dir(const fs::path& dir) {
    // A bare file name has an empty parent path, which here means the current directory.
    Fd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd >= 0) ::fsync(fd.fd);
}

// access checks against the real user id, not the effective one, and a missing file gives false.
bool can_write(const fs::path& file) { return ::access(file.c_str(), W_OK) == 0; }

}  // namespace host::os
