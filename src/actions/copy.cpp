// The copy: a plan from the comparison's lists, carried out so that no entry
// of the target is ever removed, and none replaced that changed since the plan.
// A file is written under a temporary name beside its place, flushed, and
// renamed into place; a killed run leaves only such a name, which the next run
// that copies into that directory removes.
#include "copy.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <xxhash.h>

#include "host/os/os.h"
#include "host/os/work_pool.h"

namespace dircomp::actions {

namespace {

std::int64_t ns(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
struct timespec ts(std::int64_t n) {
    struct timespec t {};
    t.tv_sec = static_cast<time_t>(n / 1000000000);
    t.tv_nsec = static_cast<long>(n % 1000000000);
    return t;
}

Seen seen_of(const struct stat& st) {
    Seen s;
    s.exists = true;
    s.mode = st.st_mode;
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.ino = st.st_ino;
    s.dev = st.st_dev;
    s.mtime_ns = ns(st.st_mtim);
    s.ctime_ns = ns(st.st_ctim);
    s.atime_ns = ns(st.st_atim);
    s.uid = st.st_uid;
    s.gid = st.st_gid;
    return s;
}

// Absent (exists false) when there is no entry of that name; an entry that
// cannot be examined counts as present, so nothing is put in its place.
Seen look(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return seen_of(st);
    Seen s;
    s.exists = errno != ENOENT && errno != ENOTDIR;
    return s;
}

EntryKind kind_of(unsigned mode) {
    if (S_ISREG(mode)) return EntryKind::File;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISLNK(mode)) return EntryKind::Link;
    return EntryKind::Special;
}

std::string join(const std::string& dir, const std::string& rel) {
    if (dir.empty() || dir.back() == '/') return dir + rel;
    return dir + "/" + rel;
}

std::string parent_of(const std::string& path) {
    const auto k = path.rfind('/');
    return k == std::string::npos ? "." : k == 0 ? "/" : path.substr(0, k);
}
std::string base_of(const std::string& path) {
    const auto k = path.rfind('/');
    return k == std::string::npos ? path : path.substr(k + 1);
}

// Everything below a directory that is planned whole, in name order, each
// directory before its contents.
void plan_below(const std::string& source_dir, const std::string& rel, Plan& plan) {
    const std::string dir = join(source_dir, rel);
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        plan.skipped.push_back({rel, std::string("cannot be read: ") + std::strerror(errno)});
        return;
    }
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& n : names) {
        std::string child = rel;
        child += '/';
        child += n;
        const Seen s = look(join(source_dir, child));
        if (!s.exists) continue;
        const EntryKind k = kind_of(s.mode);
        if (k == EntryKind::Special) {
            plan.skipped.push_back({child, "a special file, not copied"});
            continue;
        }
        PlannedEntry e{child, k, k == EntryKind::File ? s.size : 0, false, s, Seen{}, {}};
        plan.entries.push_back(e);
        plan.bytes += e.size;
        if (k == EntryKind::Directory) plan_below(source_dir, child, plan);
    }
}

std::string errno_text(int e) { return std::strerror(e); }

// Copies the whole of `in` into `out` through the kernel (a clone where the
// file system can), or by reading and writing where it cannot. 0 or an errno.
// `moved` counts the bytes as they go.
int copy_bytes(int in, int out, std::uint64_t size, const std::atomic<bool>* stop,
               std::atomic<std::uint64_t>& moved) {
    bool kernel = true;
    std::uint64_t done = 0;
    std::vector<char> buf;
    while (true) {
        if (stop && stop->load()) return EINTR;
        if (kernel) {
            const std::size_t chunk = 16u << 20;  // a stop waits for one at most
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
            if (n > 0) {
                done += static_cast<std::uint64_t>(n);
                moved.fetch_add(static_cast<std::uint64_t>(n));
                // The size seen at the start: a file that grows since is
                // caught by the look at it after the copy.
                if (done >= size) return 0;
                continue;
            }
            if (n == 0) {
                if (done >= size) return 0;
                // Some file systems report nothing copied where they copy
                // nothing at all (procfs-like); fall back and see.
                kernel = false;
                continue;
            }
            if (errno == EINTR) continue;
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                kernel = false;
                continue;
            }
            return errno;
        }
        if (buf.empty()) buf.resize(1u << 20);
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buf.data() + off, static_cast<std::size_t>(n - off));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            off += w;
        }
        done += static_cast<std::uint64_t>(n);
        moved.fetch_add(static_cast<std::uint64_t>(n));
    }
}

// The XXH3-128 of a descriptor's whole contents, read from its start.
bool hash_of(int fd, XXH128_hash_t& out, int& err) {
    XXH3_state_t* st = XXH3_createState();
    XXH3_128bits_reset(st);
    std::vector<char> buf(1u << 20);
    off_t off = 0;
    bool ok = true;
    while (true) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), off);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            ok = false;
            break;
        }
        if (n == 0) break;
        XXH3_128bits_update(st, buf.data(), static_cast<std::size_t>(n));
        off += n;
    }
    out = XXH3_128bits_digest(st);
    XXH3_freeState(st);
    return ok;
}

void keep_owner_and_times(int fd, const Seen& s) {
    // Another user's files keep their owner only for root; anyone keeps
    // their own, and the group where they belong to it.
    if (::fchown(fd, s.uid, s.gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), s.gid);
    (void)::fchmod(fd, s.mode & 07777);
    const struct timespec times[2] = {ts(s.atime_ns), ts(s.mtime_ns)};
    (void)::futimens(fd, times);
}

bool disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

// The errno behind a reason the host gave in words.
int errno_named(const std::string& why) {
    for (int e : {ENOSPC, EDQUOT, EIO, EACCES, EROFS})
        if (why == std::strerror(e)) return e;
    return EIO;
}

// A file on its way: written to its temporary by one of the copy's threads,
// then put in place with the others of its batch once they are all on the disk.
struct Job {
    enum State { NotBegun, Written, Done, Skipped, Failed, Stopped };
    const PlannedEntry* e = nullptr;
    host::os::TempFile temp;
    State state = NotBegun;
    int err = 0;
    std::string why;

    void drop() {
        if (!temp.path().empty() && temp.fd() >= 0) ::unlink(temp.path().c_str());
        temp.release();
    }
    void skip(std::string reason) {
        drop();
        state = Skipped;
        why = std::move(reason);
    }
    void fail(int e_, std::string reason) {
        drop();
        state = Failed;
        err = e_;
        why = reason.empty() ? errno_text(e_) : std::move(reason);
    }
};

// Files are copied in batches: the files of a batch are written to their
// temporaries side by side, flushed to the disk together (one flush of the
// file system costs about what one file's does), and only then renamed into
// place. Directories and links are made as the plan reaches them.
constexpr std::size_t k_batch_files = 128;  // under the host's 256 live temporaries
constexpr std::uint64_t k_batch_bytes = 256u << 20;
// More threads than this wait on the disk rather than copy.
constexpr int k_max_threads = 16;

class Runner {
  public:
    Runner(const std::string& source_dir, const std::string& target_dir, const CopyOptions& o,
           const Plan& plan, CopyReport& r)
        : source_dir_(source_dir),
          target_dir_(target_dir),
          o_(o),
          r_(r),
          pool_(o.threads > 0 ? o.threads
                              : std::min(k_max_threads, host::WorkPool::default_threads())) {
        progress_.entries = plan.entries.size();
        progress_.bytes = plan.bytes;
    }

    // False when the run must stop (a full disk, a stop).
    bool add_file(const PlannedEntry& e);
    bool copy_link(const PlannedEntry& e);
    bool make_dir(const PlannedEntry& e);
    // Copies the files gathered so far; false when the run must stop.
    bool run_batch();
    void finish_dirs();
    void sync_dirs();
    bool given_up(const std::string& path) const {
        for (auto k = path.rfind('/'); k != std::string::npos && k > 0; k = path.rfind('/', k - 1))
            if (gave_up_.count(path.substr(0, k))) return true;
        return false;
    }
    void passed() {  // an entry given up or skipped before it was begun
        ++progress_.entries_done;
        report_progress(false);
    }

  private:
    // Whether source and target are still as the plan saw them.
    bool unchanged(const PlannedEntry& e) {
        const Seen s = look(join(source_dir_, e.path));
        if (!s.same_as(e.source)) {
            r_.skipped.push_back({e.path, "changed in the source since the comparison"});
            return false;
        }
        const Seen t = look(join(target_dir_, e.in_target()));
        if (!t.same_as(e.target)) {
            r_.skipped.push_back({e.path, e.target.exists
                                              ? "changed in the target since the comparison"
                                              : "appeared in the target since the comparison"});
            return false;
        }
        return true;
    }
    void failed(const PlannedEntry& e, const std::string& why) {
        r_.failed.push_back({e.path, why});
        if (e.kind == EntryKind::Directory) gave_up_.insert(e.path);
    }
    // Puts `from` in `to`'s place: never over an entry, unless the entry is
    // replaced and still what the plan saw.
    static int put(const std::string& from, const std::string& to, const PlannedEntry& e) {
        if (e.replaces) {
            if (!look(to).same_as(e.target)) return EEXIST;
            return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
        }
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0
                   ? 0
                   : errno;
    }
    void write_file(Job& j);
    void put_in_place(Job& j);
    void flush(std::vector<Job>& batch);
    void sync_one(Job& j);
    // Runs `work` on every job of the batch on the copy's threads, this one
    // among them, reporting progress while it waits.
    void each(std::vector<Job>& batch, void (Runner::*work)(Job&));
    void report_progress(bool now);

    const std::string& source_dir_;
    const std::string& target_dir_;
    const CopyOptions& o_;
    CopyReport& r_;
    host::WorkPool pool_;
    std::set<std::string> gave_up_;
    std::set<std::string> made_dirs_;  // made by this run: no temporaries of another in them
    std::set<std::string> swept_;
    std::set<std::string> touched_dirs_;
    std::vector<const PlannedEntry*> dirs_;
    std::vector<Job> batch_;
    std::uint64_t batch_bytes_ = 0;
    std::atomic<bool> full_{false};
    std::atomic<std::uint64_t> bytes_written_{0};  // by the copy's threads, as they go
    CopyProgress progress_;
    std::chrono::steady_clock::time_point last_progress_{};
};

void Runner::report_progress(bool now) {
    if (!o_.on_progress) return;
    const auto t = std::chrono::steady_clock::now();
    if (!now && t - last_progress_ < std::chrono::milliseconds(100)) return;
    last_progress_ = t;
    progress_.bytes_done = bytes_written_.load();
    o_.on_progress(progress_);
}

bool Runner::make_dir(const PlannedEntry& e) {
    if (!unchanged(e)) {
        gave_up_.insert(e.path);
        passed();
        return true;
    }
    const std::string to = join(target_dir_, e.in_target());
    // Open to its owner alone until its contents are in: its own mode and
    // times are set after them.
    if (::mkdir(to.c_str(), 0700) != 0) {
        const int err = errno;
        if (err == EEXIST)
            r_.skipped.push_back({e.path, "appeared in the target since the comparison"});
        else
            failed(e, errno_text(err));
        gave_up_.insert(e.path);
        passed();
        return disk_full(err) ? (r_.disk_full = true, false) : true;
    }
    dirs_.push_back(&e);
    made_dirs_.insert(to);
    touched_dirs_.insert(parent_of(to));
    ++r_.copied;
    ++progress_.entries_done;
    return true;
}

void Runner::finish_dirs() {
    for (auto it = dirs_.rbegin(); it != dirs_.rend(); ++it) {
        const PlannedEntry& e = **it;
        const std::string to = join(target_dir_, e.in_target());
        const int fd = ::open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            r_.failed.push_back({e.path, "cannot set its mode and times: " + errno_text(errno)});
            continue;
        }
        keep_owner_and_times(fd, e.source);
        ::close(fd);
        touched_dirs_.insert(to);
    }
    if (o_.on_done)
        for (const auto* e : dirs_) o_.on_done(*e);
}

// The new names and the directories' modes and times are on the disk before
// the run says they are: one flush of the file system where it can, else each
// directory's.
void Runner::sync_dirs() {
    if (touched_dirs_.empty()) return;
    const int fd = ::open(target_dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool all = fd >= 0 && touched_dirs_.size() > 1 && ::syncfs(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (all) return;
    for (const auto& d : touched_dirs_) {
        const int dfd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            (void)::fsync(dfd);
            ::close(dfd);
        }
    }
}

bool Runner::copy_link(const PlannedEntry& e) {
    passed();
    if (!unchanged(e)) return true;
    const std::string from = join(source_dir_, e.path), to = join(target_dir_, e.in_target());
    std::string dest(e.source.size + 1, '\0');
    const ssize_t n = ::readlink(from.c_str(), dest.data(), dest.size());
    if (n < 0 || static_cast<std::size_t>(n) != e.source.size) {
        r_.skipped.push_back({e.path, "changed in the source since the comparison"});
        return true;
    }
    dest.resize(static_cast<std::size_t>(n));
    // A new link is made in its place at once: symlink never replaces.
    std::string made = to;
    if (e.replaces)
        made = parent_of(to) + "/." + base_of(to) + ".tmp-l" + std::to_string(::getpid());
    if (::symlink(dest.c_str(), made.c_str()) != 0) {
        const int err = errno;
        if (err == EEXIST && !e.replaces) {
            r_.skipped.push_back({e.path, "appeared in the target since the comparison"});
            return true;
        }
        failed(e, errno_text(err));
        if (disk_full(err)) return r_.disk_full = true, false;
        return true;
    }
    if (e.replaces) {
        if (const int err = put(made, to, e)) {
            ::unlink(made.c_str());
            if (err == EEXIST)
                r_.skipped.push_back({e.path, "changed in the target since the comparison"});
            else
                failed(e, errno_text(err));
            return true;
        }
    }
    (void)::lchown(to.c_str(), e.source.uid, e.source.gid);
    const struct timespec times[2] = {ts(e.source.atime_ns), ts(e.source.mtime_ns)};
    (void)::utimensat(AT_FDCWD, to.c_str(), times, AT_SYMLINK_NOFOLLOW);
    touched_dirs_.insert(parent_of(to));
    ++r_.copied;
    if (o_.on_done) o_.on_done(e);
    return true;
}

bool Runner::add_file(const PlannedEntry& e) {
    const std::string dir = parent_of(join(target_dir_, e.in_target()));
    // What a killed run left in a directory goes before this run writes there.
    if (!made_dirs_.count(dir) && swept_.insert(dir).second) host::os::remove_stale_temps(dir);
    Job j;
    j.e = &e;
    batch_.push_back(std::move(j));
    batch_bytes_ += e.size;
    if (batch_.size() >= k_batch_files || batch_bytes_ >= k_batch_bytes) return run_batch();
    return true;
}

// On one of the copy's threads: the file into its temporary, with its mode,
// owner and times, checked against the source twice.
void Runner::write_file(Job& j) {
    const PlannedEntry& e = *j.e;
    if ((o_.stop && o_.stop->load()) || full_.load()) return;  // not begun
    const std::string from = join(source_dir_, e.path), to = join(target_dir_, e.in_target());
    if (e.replaces && !look(to).same_as(e.target))
        return j.skip("changed in the target since the comparison");
    // A new name needs no look: it is put in place only where nothing is.
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        const int err = errno;
        if (err == ENOENT || err == ELOOP || err == ENOTDIR || err == ENXIO)
            return j.skip("changed in the source since the comparison");
        return j.fail(err, "");
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    struct stat st {};
    if (::fstat(in, &st) != 0 || !seen_of(st).same_as(e.source))
        return j.skip("changed in the source since the comparison");
    auto temp = host::os::TempFile::create_beside(to);
    if (!temp) {
        const int err = errno_named(temp.error().why);
        if (disk_full(err)) full_.store(true);
        return j.fail(err, temp.error().text());
    }
    j.temp = std::move(*temp);
    const int out = j.temp.fd();
    if (const int err = copy_bytes(in, out, e.size, o_.stop, bytes_written_)) {
        if (err == EINTR && o_.stop && o_.stop->load()) {
            j.drop();
            j.state = Job::Stopped;
            return;
        }
        if (disk_full(err)) full_.store(true);
        return j.fail(err, "");
    }
    keep_owner_and_times(out, e.source);
    if (o_.verify) {
        XXH128_hash_t a{}, b{};
        int err = 0;
        if (!hash_of(in, a, err) || !hash_of(out, b, err))
            return j.fail(err, "cannot be read back: " + errno_text(err));
        if (!XXH128_isEqual(a, b))
            return j.fail(EIO, "the copy does not read back as the source; it was removed");
    }
    // A source written to while it was copied is not put in place.
    if (::fstat(in, &st) != 0 || !seen_of(st).same_as(e.source))
        return j.skip("changed in the source while it was copied");
    j.state = Job::Written;
}

void Runner::flush(std::vector<Job>& batch) {
    const Job* first = nullptr;
    for (const auto& j : batch)
        if (j.state == Job::Written) {
            first = &j;
            break;
        }
    if (!first) return;
    if (::syncfs(first->temp.fd()) == 0) return;
    // Something on that disk could not be stored: each file says whether it
    // is one of its own.
    each(batch, &Runner::sync_one);
}

void Runner::sync_one(Job& j) {
    if (j.state != Job::Written || ::fsync(j.temp.fd()) == 0) return;
    const int err = errno;
    j.fail(err, "cannot be written to the disk: " + errno_text(err));
}

void Runner::each(std::vector<Job>& batch, void (Runner::*work)(Job&)) {
    std::atomic<std::size_t> left{batch.size()};
    for (auto& j : batch)
        pool_.submit([this, &j, &left, work] {
            (this->*work)(j);
            if (left.fetch_sub(1) == 1) pool_.wake();
        });
    pool_.help_until([&] { return left.load() == 0; }, [&] { report_progress(false); });
}

bool Runner::run_batch() {
    std::vector<Job> batch = std::move(batch_);
    batch_.clear();
    batch_bytes_ = 0;
    if (batch.empty()) return true;
    each(batch, &Runner::write_file);
    flush(batch);
    each(batch, &Runner::put_in_place);
    bool go_on = true;
    for (auto& j : batch) {
        const PlannedEntry& e = *j.e;
        switch (j.state) {
            case Job::Done:
                ++r_.copied;
                r_.bytes += e.size;
                touched_dirs_.insert(parent_of(join(target_dir_, e.in_target())));
                if (o_.on_done) o_.on_done(e);
                break;
            case Job::Skipped:
                r_.skipped.push_back({e.path, j.why});
                break;
            case Job::Failed:
                failed(e, j.why);
                if (disk_full(j.err)) r_.disk_full = true;
                break;
            case Job::Stopped:
            case Job::NotBegun:
                go_on = false;
                continue;
            case Job::Written:
                break;
        }
        ++progress_.entries_done;
    }
    if (r_.disk_full) go_on = false;
    if (o_.stop && o_.stop->load()) {
        r_.stopped = true;
        go_on = false;
    }
    report_progress(true);
    return go_on;
}

void Runner::put_in_place(Job& j) {
    if (j.state != Job::Written) return;
    const PlannedEntry& e = *j.e;
    const std::string to = join(target_dir_, e.in_target());
    if (!look(join(source_dir_, e.path)).same_as(e.source))
        return j.skip("changed in the source since the comparison");
    if (const int err = put(j.temp.path().string(), to, e)) {
        if (err == EEXIST)
            return j.skip(e.replaces ? "changed in the target since the comparison"
                                     : "appeared in the target since the comparison");
        return j.fail(err, "");
    }
    j.temp.release();
    j.state = Job::Done;
}

}  // namespace

Plan make_plan(const std::string& source_dir, const std::string& target_dir,
               const std::vector<std::string>& listed, const PlanOptions& options) {
    Plan plan;
    std::vector<std::string> names = listed;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::set<std::string> whole;  // directories planned with all they hold
    auto in_whole = [&](const std::string& name) {
        for (auto k = name.rfind('/'); k != std::string::npos && k > 0; k = name.rfind('/', k - 1))
            if (whole.count(name.substr(0, k))) return true;
        return false;
    };
    for (const auto& name : names) {
        if (name.empty() || name == "." || name == "..") continue;
        if (in_whole(name)) continue;
        const Seen s = look(join(source_dir, name));
        if (!s.exists || !s.mode) {
            plan.skipped.push_back({name, "gone from the source since the comparison"});
            continue;
        }
        const EntryKind k = kind_of(s.mode);
        if (k == EntryKind::Special) {
            plan.skipped.push_back({name, "a special file, not copied"});
            continue;
        }
        // Present in the target: paired with it on another field, or the
        // names were not compared; not missing.
        const Seen t = look(join(target_dir, name));
        if (t.exists) continue;
        PlannedEntry e{name, k, k == EntryKind::File ? s.size : 0, false, s, t, {}};
        plan.entries.push_back(e);
        plan.bytes += e.size;
        if (k == EntryKind::Directory) {
            whole.insert(name);
            plan_below(source_dir, name, plan);
        }
    }
    if (!options.changed) return plan;
    for (const auto& [name, there] : options.changed_pairs) {
        const Seen s = look(join(source_dir, name));
        const Seen t = look(join(target_dir, there));
        if (!s.exists || !s.mode) {
            plan.skipped.push_back({name, "gone from the source since the comparison"});
            continue;
        }
        const EntryKind k = kind_of(s.mode);
        if (k == EntryKind::Directory) continue;  // a directory is never replaced
        if (k == EntryKind::Special) {
            plan.skipped.push_back({name, "a special file, not copied"});
            continue;
        }
        if (!t.exists) {
            plan.skipped.push_back({name, "gone from the target since the comparison"});
            continue;
        }
        if (!t.mode || kind_of(t.mode) != k) {
            plan.skipped.push_back({name, "of another kind in the target, not replaced"});
            continue;
        }
        if (t.mtime_ns > s.mtime_ns && !options.replace_newer) {
            plan.skipped.push_back({name, "newer in the target, not replaced"});
            continue;
        }
        PlannedEntry e{name, k, k == EntryKind::File ? s.size : 0,    true,
                       s,    t, there == name ? std::string() : there};
        plan.entries.push_back(e);
        plan.bytes += e.size;
    }
    return plan;
}

CopyReport carry_out(const std::string& source_dir, const std::string& target_dir, const Plan& plan,
                     const CopyOptions& options) {
    CopyReport r;
    Runner run(source_dir, target_dir, options, plan, r);
    bool go_on = true;
    for (const auto& e : plan.entries) {
        if (options.stop && options.stop->load()) {
            r.stopped = true;
            break;
        }
        if (run.given_up(e.path)) {
            r.skipped.push_back({e.path, "its directory was not copied"});
            run.passed();
            continue;
        }
        switch (e.kind) {
            case EntryKind::Directory:
                go_on = run.make_dir(e);
                break;
            case EntryKind::Link:
                go_on = run.copy_link(e);
                break;
            case EntryKind::File:
                go_on = run.add_file(e);
                break;
            case EntryKind::Special:
                break;
        }
        if (!go_on) break;
    }
    // What is gathered goes too, even when the run stops: only what was in
    // hand is abandoned.
    if (go_on && !r.stopped) run.run_batch();
    run.finish_dirs();
    run.sync_dirs();
    return r;
}

}  // namespace dircomp::actions
