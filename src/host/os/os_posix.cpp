// The POSIX (Linux) side of the host: reading directories, examining entries,
// renaming over files and flushing them to the disk.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "os.h"
#include "os_posix_entry.h"

namespace host::os {

namespace fs = std::filesystem;

std::uint64_t process_id() { return static_cast<std::uint64_t>(::getpid()); }

std::uint64_t user_id() { return static_cast<std::uint64_t>(::geteuid()); }

fs::path user_database_home() {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found ||
        !found->pw_dir)
        return {};
    return found->pw_dir;
}

std::string why_not_own(const fs::path& dir) {
    struct stat parent {};
    const fs::path up = dir.parent_path();
    if (::stat(up.empty() ? "." : up.c_str(), &parent) != 0 || !(parent.st_mode & S_ISVTX) ||
        !(parent.st_mode & S_IWOTH))
        return {};
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::strerror(errno);
    if (!S_ISDIR(st.st_mode)) return "it is not a directory";
    if (st.st_uid != ::geteuid()) return "another user owns it";
    return {};
}

namespace {

void two(char* p, int v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
}

void put(int year, int mon, int mday, int secs, char date[10], char timebuf[8]) {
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

// The civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void civil_from_days(std::int64_t z, int& year, int& mon, int& mday) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    mon = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (mon <= 2 ? 1 : 0));
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : (a - b + 1) / b; }

// `t` shifted by `offset` as a calendar date and time, without the time zone.
void civil_of(std::int64_t t, std::int64_t offset, int& year, int& mon, int& mday, int& secs) {
    const std::int64_t local = t + offset;
    const std::int64_t day = floor_div(local, 86400);
    secs = static_cast<int>(local - day * 86400);
    civil_from_days(day, year, mon, mday);
}

bool same_civil(const struct tm& v, std::int64_t t, std::int64_t offset) {
    int y, m, d, s;
    civil_of(t, offset, y, m, d, s);
    return v.tm_year + 1900 == y && v.tm_mon + 1 == m && v.tm_mday == d &&
           v.tm_hour * 3600 + v.tm_min * 60 + v.tm_sec == s;
}

// Marks links: d_type tells for nothing else, statx following the link does
// not say it was one.
bool is_link_type(unsigned char t) { return t == DT_LNK; }

}  // namespace

void LocalTimeFormatter::format(std::int64_t t, char date[10], char timebuf[8]) {
    // Times at the ends of 64 bits (which a file system may hold, and a
    // snapshot keeps) take no quarter hour, whose end would overflow.
    const bool far = t > INT64_MAX - 900 || t < INT64_MIN + 900;
    const std::int64_t b = far ? 0 : t >= 0 ? t / 900 : (t - 899) / 900;
    if (far) {
        bucket_ = INT64_MIN;
        linear_ = false;
    } else if (b != bucket_) {
        // Times in no order (a tree's files) seldom share a quarter hour, but
        // a day's offset from UTC holds for all of it on all days but two a
        // year: it is found once a day, and the rest is arithmetic.
        const std::int64_t day = floor_div(t, 86400);
        auto [it, added] = day_offsets_.try_emplace(day, k_uneven);
        if (added) {
            const time_t start = static_cast<time_t>(day * 86400), end = start + 86399;
            struct tm s {
            }, e{};
            if (localtime_r(&start, &s) && localtime_r(&end, &e) && s.tm_gmtoff == e.tm_gmtoff &&
                same_civil(s, start, s.tm_gmtoff) && same_civil(e, end, s.tm_gmtoff))
                it->second = static_cast<std::int32_t>(s.tm_gmtoff);
        }
        if (it->second != k_uneven) {
            int y, m, d, secs;
            civil_of(t, it->second, y, m, d, secs);
            put(y, m, d, secs, date, timebuf);
            return;
        }
        bucket_ = b;
        time_t start = static_cast<time_t>(b * 900);
        time_t end = start + 899;
        struct tm s {
        }, e{};
        localtime_r(&start, &s);
        localtime_r(&end, &e);
        base_year_ = s.tm_year + 1900;
        base_mon_ = s.tm_mon + 1;
        base_mday_ = s.tm_mday;
        base_secs_ = s.tm_hour * 3600 + s.tm_min * 60 + s.tm_sec;
        int end_secs = e.tm_hour * 3600 + e.tm_min * 60 + e.tm_sec;
        linear_ = e.tm_yday == s.tm_yday && end_secs - base_secs_ == 899;
    }
    if (linear_) {
        put(base_year_, base_mon_, base_mday_, base_secs_ + static_cast<int>(t - bucket_ * 900),
            date, timebuf);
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
    if (fd.get() < 0) return false;
    alignas(8) char buf[4096];
    long n = ::syscall(SYS_getdents64, fd.get(), buf, sizeof buf);
    return n >= 0;
}

Result<Listing> read_directory(const fs::path& dir,
                               const std::function<bool(std::string_view)>& keep, bool first_only) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        return Error{"Cannot read the directory " + dir.string(), std::strerror(errno)};
    Listing out;
    // Room for the names the directory's size suggests (at least their
    // bytes, on tmpfs and on disk), so that a large listing's names are not
    // copied as they grow; room reserved and not used is never taken from
    // the system.
    struct stat st {};
    if (!first_only && ::fstat(fd.get(), &st) == 0 && st.st_size > 0)
        out.names.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), 1u << 28));
    // Not cleared: the kernel fills what it returns. A small directory (the
    // working directory, looked up several times a run) is read by a buffer
    // of the heap's, not by one mapped and unmapped for every read.
    const std::size_t buf_size =
        first_only
            ? 1 << 15
            : std::clamp<std::size_t>(2 * static_cast<std::size_t>(st.st_size), 1 << 15, 1 << 18);
    const auto buf = std::make_unique_for_overwrite<char[]>(buf_size);
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd.get(), buf.get(), buf_size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error{"Cannot read the directory " + dir.string(), std::strerror(errno)};
        }
        if (n == 0) break;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<LinuxDirent64*>(buf.get() + off);
            off += d->d_reclen;
            std::string_view name(d->d_name);
            if (name == "." || name == "..") continue;
            if (keep && !keep(name)) continue;
            if (out.names.size() + name.size() + 1 > UINT32_MAX)
                return Error{"Cannot read the directory " + dir.string(),
                             "it holds too many names"};
            EntryInfo& e = out.entries.emplace_back();
            e.name = static_cast<std::uint32_t>(out.names.size());
            e.name_len = static_cast<std::uint16_t>(name.size());
            if (is_link_type(d->d_type)) e.flags |= EntryInfo::k_link;
            out.names.insert(out.names.end(), name.begin(), name.end());
            out.names.push_back('\0');
            if (first_only) return out;
        }
    }
    return out;
}

int stat_threads_for(std::size_t n) {
    if (n < 2048) return 1;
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

namespace {

// The umask, read once before any thread could be creating files.
const mode_t k_umask = [] {
    mode_t m = ::umask(077);
    ::umask(m);
    return m;
}();

const char* kind_of(mode_t m) {
    if (S_ISDIR(m)) return "a directory";
    if (S_ISFIFO(m)) return "a named pipe";
    if (S_ISSOCK(m)) return "a socket";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    return "not a regular file";
}

}  // namespace

unsigned new_file_mode(const fs::path& dir) {
    struct stat ds {};
    const mode_t shared = ::stat(dir.empty() ? "." : dir.c_str(), &ds) == 0 ? ds.st_mode & 066 : 0;
    return (0600 | shared) & ~k_umask;
}

Result<Fd> open_own_file(const fs::path& file, unsigned mode, bool create) {
    const std::string what = "Cannot open " + file.string();
    // A name removed between the two opens is tried again; one that keeps
    // coming and going is someone's doing.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (create) {
            Fd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         static_cast<mode_t>(mode)));
            if (fd) return fd;
            if (errno != EEXIST) return Error{what, std::strerror(errno)};
        }
        // Not blocking: a named pipe in its place would wait for a writer.
        Fd fd(::open(file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd) {
            const int err = errno;
            if (err == ENOENT && create) continue;
            struct stat ls {};
            if (err == ELOOP && ::lstat(file.c_str(), &ls) == 0 && S_ISLNK(ls.st_mode))
                return Error{what,
                             "it is a symbolic link, which this program does not follow "
                             "here; remove it"};
            return Error{what, std::strerror(err)};
        }
        struct stat st {};
        std::string why;
        if (::fstat(fd.get(), &st) != 0)
            why = std::strerror(errno);
        else if (!S_ISREG(st.st_mode))
            why = std::string("it is ") + kind_of(st.st_mode) + "; remove it";
        else if (st.st_nlink != 1)
            why = "it has more than one name (a hard link); remove it";
        if (why.empty()) return fd;
        return Error{what, why};
    }
    return Error{what, "it was removed and made again while it was opened"};
}

Result<FileLock> FileLock::take(const fs::path& file, bool wait) {
    auto opened = open_own_file(file, new_file_mode(file.parent_path()));
    if (!opened) return Error{"Cannot lock " + file.string(), opened.error().why};
    Fd fd = std::move(opened.value());
    while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        if (!wait && err == EWOULDBLOCK) return FileLock();  // held elsewhere
        return Error{"Cannot lock " + file.string(), std::strerror(err)};
    }
    FileLock l;
    l.fd_ = std::move(fd);
    return l;
}

void FileLock::write_owner() const {
    if (!fd_) return;
    const std::string pid = std::to_string(::getpid()) + "\n";
    // Written over the last owner's, and cut only when that was longer: a
    // truncation frees the file's block, which can wait for the file system's
    // journal (milliseconds while another program flushes to the same disk).
    if (::pwrite(fd_.get(), pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) return;
    struct stat st {};
    if (::fstat(fd_.get(), &st) == 0 && st.st_size > static_cast<off_t>(pid.size()))
        (void)!::ftruncate(fd_.get(), static_cast<off_t>(pid.size()));
}

std::uint64_t FileLock::read_owner(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) return 0;
    char buf[32] = {};
    ssize_t n = ::pread(fd.get(), buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    return std::strtoull(buf, nullptr, 10);
}

Result<FileLock> FileLock::try_lock(const fs::path& file) { return take(file, false); }
Result<FileLock> FileLock::lock(const fs::path& file) { return take(file, true); }

namespace {

// The temporary files of this process, for a signal handler to remove: a
// slot is free (0), being filled (1) or holds a live path (2).
struct LiveTemp {
    std::atomic<int> state{0};
    char path[PATH_MAX] = {};
};
constexpr int k_live = 256;
// Zero before the program starts: a table filled at start-up would touch every
// one of its pages (a megabyte) in every run.
constinit LiveTemp g_live[k_live];

int mark_live(const fs::path& p) {
    if (p.native().size() >= PATH_MAX) return -1;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < k_live; ++i) {
            int expected = 0;
            // On the second pass, a slot whose file is gone (renamed into place
            // after it was handed over) is taken again.
            if (pass == 1 && g_live[i].state.load() == 2 && ::access(g_live[i].path, F_OK) != 0)
                expected = 2;
            if (!g_live[i].state.compare_exchange_strong(expected, 1)) continue;
            std::memcpy(g_live[i].path, p.c_str(), p.native().size() + 1);
            g_live[i].state.store(2);
            return i;
        }
    }
    return -1;  // too many at once: a later run removes it, should it be left
}

bool all_of(std::string_view s, int (*is)(int)) {
    for (char c : s)
        if (!is(static_cast<unsigned char>(c))) return false;
    return !s.empty();
}

int ascii_alnum(int c) {
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}
int ascii_digit(int c) { return c >= '0' && c <= '9'; }

// The line a signal that ends the process writes first, or none.
std::atomic<const char*> g_last_words{nullptr};

void on_signal(int sig) {
    if (const char* words = g_last_words.load())
        (void)!::write(STDERR_FILENO, words, std::strlen(words));
    remove_live_temps();
    end_live_children();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

bool is_temp_name(std::string_view n) {
    const auto at = n.rfind(".tmp-");
    // ".NAME.tmp-": a dot, a name of at least one byte, the mark.
    if (n.size() < 2 || n[0] != '.' || at == std::string_view::npos || at < 2) return false;
    const std::string_view tail = n.substr(at + 5);
    if (tail.size() == 6 && all_of(tail, ascii_alnum)) return true;  // mkostemp's six
    const auto dash = tail.find('-');
    return dash != std::string_view::npos && all_of(tail.substr(0, dash), ascii_digit) &&
           all_of(tail.substr(dash + 1), ascii_digit);
}

TempFile::TempFile(TempFile&& o) noexcept
    : path_(std::move(o.path_)),
      fd_(std::move(o.fd_)),
      slot_(std::exchange(o.slot_, -1)),
      mode_(o.mode_) {}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
    if (this != &o) {
        release();
        path_ = std::move(o.path_);
        fd_ = std::move(o.fd_);
        slot_ = std::exchange(o.slot_, -1);
        mode_ = o.mode_;
    }
    return *this;
}

TempFile::~TempFile() { release(); }

void TempFile::release() {
    if (slot_ >= 0) g_live[slot_].state.store(0);
    slot_ = -1;
    fd_.reset();
}

Result<TempFile> TempFile::create_beside(const fs::path& file) {
    const fs::path dir = file.parent_path();
    std::string name = (dir / ("." + file.filename().string() + ".tmp-XXXXXX")).string();
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Error{"Cannot create a file in " + dir.string(), std::strerror(errno)};
    TempFile t;
    t.path_ = name;
    t.fd_.reset(fd);
    struct stat st {};
    mode_t mode;
    // A link in the file's place is replaced, not followed: its target's
    // rights are not the new file's.
    if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 07777;
        // Keeps the owner's group too, where this user may set it.
        if (st.st_gid != ::getegid()) (void)!::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
    } else {
        mode = static_cast<mode_t>(new_file_mode(dir));
    }
    t.mode_ = mode;  // given at put_in_place: a read-only mode would stop the writing
    // The mark for remove_stale_temps: a shared lock, never released while open.
    ::flock(fd, LOCK_SH | LOCK_NB);
    t.slot_ = mark_live(t.path_);
    return t;
}

Status TempFile::write(std::string_view bytes) {
    if (!fd_) return Error{"Cannot write " + path_.string(), "it is not open"};
    if (Status s = write_all(fd_, bytes); !s)
        return Error{"Cannot write " + path_.string(), s.error().why};
    return {};
}

void TempFile::hand_over() {
    if (fd_) (void)::fchmod(fd_.get(), mode_);
    // The mark stays: until the file is renamed, a signal still removes it.
    slot_ = -1;
    release();
}

Status TempFile::put_in_place(const fs::path& file) {
    if (fd_ && ::fchmod(fd_.get(), mode_) != 0)
        return Error{"Cannot put " + file.string() + " in place", std::strerror(errno)};
    if (fd_ && ::fsync(fd_.get()) != 0)
        return Error{"Cannot write " + path_.string() + " to the disk", std::strerror(errno)};
    return rename_over(path_, file);
}

void remove_stale_temps(const fs::path& dir, std::string_view of) {
    Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.get() < 0) return;
    DIR* ds = ::fdopendir(::dup(d.get()));
    if (!ds) return;
    const std::string prefix = of.empty() ? std::string() : "." + std::string(of) + ".tmp-";
    std::vector<std::string> stale;
    while (dirent* e = ::readdir(ds)) {
        const std::string_view n = e->d_name;
        // Another file's temporary name has its own ".tmp-" later on.
        if (!is_temp_name(n) ||
            (!of.empty() && (n.rfind(prefix, 0) != 0 || n.find(".tmp-", prefix.size()) != n.npos)))
            continue;
        Fd f(::openat(d.get(), e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (f.get() < 0 || ::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // A file in use by a live run holds a shared lock on itself.
        if (::flock(f.get(), LOCK_EX | LOCK_NB) != 0) continue;
        stale.emplace_back(e->d_name);
    }
    ::closedir(ds);
    for (const auto& n : stale) ::unlinkat(d.get(), n.c_str(), 0);
}

void remove_live_temps() {
    for (auto& t : g_live)
        if (t.state.load() == 2) ::unlink(t.path);
}

void say_on_signals(const char* line) { g_last_words.store(line); }

void remove_temps_on_signals() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        ::sigaction(sig, &sa, nullptr);
    }
}

Status rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0)
        return Error{"Cannot put " + to.string() + " in place", std::strerror(errno)};
    return {};
}

Status sync_file(const fs::path& file) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        return Error{"Cannot write " + file.string() + " to the disk", std::strerror(errno)};
    return {};
}

Status sync_dir(const fs::path& dir) {
    const char* d = dir.empty() ? "." : dir.c_str();
    Fd fd(::open(d, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        return Error{"Cannot write the directory " + std::string(d) + " to the disk",
                     std::strerror(errno)};
    return {};
}

bool can_write(const fs::path& file) { return ::access(file.c_str(), W_OK) == 0; }

Result<fs::path> make_private_dir(const fs::path& parent, std::string_view prefix) {
    std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(name.data()))
        return Error{"Cannot make a directory in " + parent.string(), std::strerror(errno)};
    return fs::path(name);
}

void Fd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

FileStatus status_of(const struct stat& st) {
    FileStatus s;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.links = st.st_nlink;
    s.regular = S_ISREG(st.st_mode);
    s.directory = S_ISDIR(st.st_mode);
    s.mtime = st.st_mtim.tv_sec;
    s.mtime_nsec = st.st_mtim.tv_nsec;
    s.ctime = st.st_ctim.tv_sec;
    s.ctime_nsec = st.st_ctim.tv_nsec;
    return s;
}

}  // namespace

std::optional<FileStatus> file_status(const fs::path& file, bool follow_links) {
    struct stat st {};
    const int rc = follow_links ? ::stat(file.c_str(), &st) : ::lstat(file.c_str(), &st);
    if (rc != 0) return std::nullopt;
    return status_of(st);
}

std::optional<FileStatus> file_status(const Fd& fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    return status_of(st);
}

Result<Fd> open_for_reading(const fs::path& file, bool follow_links) {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | (follow_links ? 0 : O_NOFOLLOW)));
    if (!fd) return Error{"Cannot open " + file.string(), std::strerror(errno)};
    return fd;
}

Result<std::size_t> read_some(const Fd& fd, char* buf, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(fd.get(), buf, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return Error{"Cannot read", std::strerror(errno)};
    }
}

Result<std::size_t> read_at(const Fd& fd, char* buf, std::size_t n, std::uint64_t offset) {
    for (;;) {
        const ssize_t got = ::pread(fd.get(), buf, n, static_cast<off_t>(offset));
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return Error{"Cannot read", std::strerror(errno)};
    }
}

Status write_all(const Fd& fd, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Error{"Cannot write", std::strerror(n < 0 ? errno : EIO)};
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Status sync(const Fd& fd) {
    if (::fsync(fd.get()) != 0) return Error{"Cannot write to the disk", std::strerror(errno)};
    return {};
}

void start_writing_back(const Fd& fd) {
    (void)::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Result<Fd> open_unnamed_file(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd) return Error{"Cannot make a file in " + dir.string(), std::strerror(errno)};
    return fd;
}

Status add_name(const fs::path& from, const fs::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0)
        return Error{"Cannot give " + from.string() + " a second name", std::strerror(errno)};
    return {};
}

bool remove_name(const fs::path& file) { return ::unlink(file.c_str()) == 0; }

Result<void*> load_module(const fs::path& file) {
    void* h = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) return Error{"Cannot load " + file.string(), ::dlerror()};
    return h;
}

void* module_symbol(void* module, const char* symbol) { return ::dlsym(module, symbol); }

bool is_terminal(int standard_stream) { return ::isatty(standard_stream) == 1; }

void handle_signal_once(int sig, void (*handler)(int)) {
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sa.sa_flags = SA_RESETHAND;
    sigemptyset(&sa.sa_mask);
    ::sigaction(sig, &sa, nullptr);
}

}  // namespace host::os
