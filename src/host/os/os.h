// Everything the host needs from the operating system's file interface, kept in
// one place so that another system's version can stand beside this one.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "result.h"

namespace host {
class Exclusions;
class TroubleList;
class WorkPool;
}  // namespace host

namespace host::os {

// Link: a symbolic link listed as itself (whole trees), whatever it points at;
// DanglingLink: one that a one-level listing could not follow to its target.
enum class EntryKind : std::uint8_t { File, Directory, Special, DanglingLink, Unknown, Link };

// What a listing examines of each entry, as bits: the kind (always: the walk
// enters directories by it), the mode, the size, the modification time.
using EntryNeeds = unsigned;
inline constexpr EntryNeeds k_needs_nothing = 0, k_needs_kind = 1, k_needs_mode = 2,
                            k_needs_size = 4, k_needs_mtime = 8;
inline constexpr EntryNeeds k_needs_all =
    k_needs_kind | k_needs_mode | k_needs_size | k_needs_mtime;

// One directory entry as the listing sees it, kept small (32 bytes) so that a
// listing of millions of entries stays within a few tens of megabytes. The
// name lives in the listing's name store.
struct EntryInfo {
    std::uint64_t size = 0;
    std::int64_t mtime = 0;        // seconds since the epoch
    std::uint32_t mtime_nsec = 0;  // and nanoseconds within that second
    std::uint32_t name = 0;        // offset of the name in Listing::names
    std::uint16_t name_len = 0;    // k_long_name: longer, up to its terminating zero
    EntryKind kind = EntryKind::Unknown;
    std::uint8_t flags = 0;

    static constexpr std::uint8_t k_link = 1, k_read_only = 2, k_has_time = 4;
    // A relative name deep in a tree can be longer than 16 bits can tell.
    static constexpr std::uint16_t k_long_name = UINT16_MAX;
    bool is_link() const { return flags & k_link; }
    bool read_only() const { return flags & k_read_only; }
    bool has_time() const { return flags & k_has_time; }
};

// The entries of one directory: their names (each followed by a zero byte)
// in one block of memory, the entries in a deque (no copy as it grows), and
// the order in which to store them.
struct Listing {
    std::vector<char> names;
    std::deque<EntryInfo> entries;
    std::vector<std::uint32_t> order;  // indexes into entries, byte order of the names

    std::string_view name(const EntryInfo& e) const {
        if (e.name_len == EntryInfo::k_long_name) return names.data() + e.name;
        return {names.data() + e.name, e.name_len};
    }
    const char* c_name(const EntryInfo& e) const { return names.data() + e.name; }
    std::size_t size() const { return entries.size(); }
};

// An open file descriptor, closed when it is destroyed or reset: the one owner
// of a descriptor anywhere in the program, so that none is closed twice or
// left open on an early return. Moved, never copied; -1 when it holds none.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up unclosed, to an owner that closes it itself.
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor held, if any, and holds `fd` instead.
    void reset(int fd = -1) noexcept;

  private:
    int fd_ = -1;
};

// What the system tells of a file: which one it is (device and inode), its
// size, names, kind and times.
struct FileStatus {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::uint64_t links = 0;  // the number of its names
    bool regular = false;
    bool directory = false;
    std::int64_t mtime = 0, mtime_nsec = 0;  // last change of its bytes
    std::int64_t ctime = 0, ctime_nsec = 0;  // last change of its bytes or status
};

// The status of `file`, of a symbolic link itself unless `follow_links`;
// nothing when it cannot be had (no such file, no right to look).
std::optional<FileStatus> file_status(const std::filesystem::path& file, bool follow_links);
// The status of the open file `fd`.
std::optional<FileStatus> file_status(const Fd& fd);

// Opens `file` for reading. Unless `follow_links`, a symbolic link in its
// place is not followed (and fails). Fails with the reason.
Result<Fd> open_for_reading(const std::filesystem::path& file, bool follow_links = false);

// Reads up to `n` bytes of `fd` from where it stands (again after a signal):
// how many were read, 0 at its end. Fails with the reason.
Result<std::size_t> read_some(const Fd& fd, char* buf, std::size_t n);
// Reads up to `n` bytes of `fd` from `offset` on, as read_some does.
Result<std::size_t> read_at(const Fd& fd, char* buf, std::size_t n, std::uint64_t offset);

// Writes all of `bytes` to `fd` (again after a signal or a short write);
// fails with the reason.
Status write_all(const Fd& fd, std::string_view bytes);

// Flushes the open file to the disk; fails with the reason when the disk
// reports that it could not store it.
Status sync(const Fd& fd);
// Has the system start writing what `fd` holds to the disk, without waiting,
// so that a later sync has less left to wait for.
void start_writing_back(const Fd& fd);

// An unnamed file in `dir` for reading and writing, readable by this user
// alone, gone once closed. Fails where the file system cannot make one.
Result<Fd> open_unnamed_file(const std::filesystem::path& dir);

// Gives the file `from` the second name `to` (a hard link).
Status add_name(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes the name `file` (not a directory); false when it could not.
bool remove_name(const std::filesystem::path& file);

// Loads the shared module `file`, what it needs bound at once and its own
// symbols kept to itself; it stays loaded. Fails with the loader's reason.
Result<void*> load_module(const std::filesystem::path& file);
// The address of `symbol` in a module load_module loaded; null when it has none.
void* module_symbol(void* module, const char* symbol);

// Whether standard input (0), output (1) or error (2) is a terminal.
bool is_terminal(int standard_stream);

// Has `handler` called for the next signal `sig` (SIGINT, SIGTERM) that comes,
// after which the signal does what it does by default again.
void handle_signal_once(int sig, void (*handler)(int));

std::uint64_t process_id();

// The user this process runs as: its number, and its home directory as the
// user database gives it (empty when it gives none).
std::uint64_t user_id();
std::filesystem::path user_database_home();

// Why `dir` cannot be taken for this user's own when it lies in a directory
// that anyone may add entries to (sticky and writable by all, as /tmp is):
// there another user may have made it first. Empty when it is a directory
// (not a link) of this user's, or when its parent is not such a directory.
std::string why_not_own(const std::filesystem::path& dir);

// True when `dir` is a directory this process can open and read.
bool is_readable_directory(const std::filesystem::path& dir);

// The names in `dir`, without "." and "..", filtered by `keep`; with
// `first_only`, stops at the first name kept. Fails when the directory cannot
// be opened or read.
Result<Listing> read_directory(const std::filesystem::path& dir,
                               const std::function<bool(std::string_view)>& keep,
                               bool first_only = false);

// The number of threads worth using for examining `n` entries. The two
// directories of a comparison are listed at once, each with a thread storing
// its entries, so each listing takes half of the cores left to examining.
int stat_threads_for(std::size_t n);

// Returns the heap's free memory to the system (after a large listing).
void give_back_free_memory();

// Formats times as local YYYY-MM-DD and HH:MM:SS. Converting to local time is
// the costly part, so one conversion at the start of a quarter hour serves the
// whole of it. Offsets and transitions do not all fall on quarter hours
// (Monrovia kept -0:44:30 until 1972, Amsterdam +0:19:32 until 1937): that is
// why the quarter hour's end is converted too, and a quarter hour whose end is
// not 899 seconds after its start on the same day is converted second by
// second. One formatter per thread.
class LocalTimeFormatter {
  public:
    void format(std::int64_t seconds, char date[10], char time[8]);

  private:
    std::int64_t bucket_ = INT64_MIN;
    int base_year_ = 0, base_mon_ = 0, base_mday_ = 0, base_secs_ = 0;
    bool linear_ = false;
    // The offset from UTC of each day (since 1970, in UTC) met so far on
    // which it stays the same all day; k_uneven for a day it changes on.
    static constexpr std::int32_t k_uneven = INT32_MIN;
    std::unordered_map<std::int64_t, std::int32_t> day_offsets_;
};

// Opens `file` for reading and writing without following a link in its
// place: created exclusively with `mode` when it is missing (and `create`),
// else opened as it is. A symbolic link, a file of more than one name, or
// anything but a regular file in its place is refused with the reason ("it is
// a symbolic link; remove it"); so is a file that keeps changing places while
// it is opened.
Result<Fd> open_own_file(const std::filesystem::path& file, unsigned mode, bool create = true);

// The permissions of a new file of the program's in `dir`: 0600, plus the
// read and write rights `dir` gives group and others, less the umask. So a
// file in a private directory (0700) is 0600, and in one shared with a group
// (0770, umask 002) 0660.
unsigned new_file_mode(const std::filesystem::path& dir);

// An exclusive lock on a file (created when missing, as new_file_mode says,
// through open_own_file), held until destroyed. Other processes and other
// holders in this process wait for it.
class FileLock {
  public:
    FileLock() = default;
    // Closing the descriptor releases the lock.

    // Takes the lock when it is free; otherwise returns an unheld lock.
    static Result<FileLock> try_lock(const std::filesystem::path& file);
    // Waits for the lock.
    static Result<FileLock> lock(const std::filesystem::path& file);
    bool held() const { return bool(fd_); }

    // Writes this process's id into the held lock's file, for a waiting
    // process to name the holder.
    void write_owner() const;
    // The process id that the holder of the lock on `file` wrote; 0 when none.
    static std::uint64_t read_owner(const std::filesystem::path& file);

  private:
    static Result<FileLock> take(const std::filesystem::path& file, bool wait);
    Fd fd_;
};

// A temporary file made beside `file` for its replacement: created
// exclusively under a name of its own (".NAME.tmp-XXXXXX", six letters and
// digits), with the permissions of `file` when it is a regular file, otherwise
// new_file_mode. While it is open, the file is marked as in use
// (remove_stale_temps passes it over) and is removed should the process be
// ended by SIGINT, SIGTERM or SIGHUP.
class TempFile {
  public:
    TempFile() = default;
    TempFile(TempFile&& o) noexcept;
    TempFile& operator=(TempFile&& o) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();  // closes; the file itself stays until removed or renamed

    static Result<TempFile> create_beside(const std::filesystem::path& file);
    const std::filesystem::path& path() const { return path_; }
    // The descriptor the file was made with, for a caller that fills it by
    // other means than write (copy_file_range); -1 once released.
    int fd() const { return fd_.get(); }
    // Appends `bytes` through the descriptor made with the file, so that
    // nothing put in its place since is written; fails with the reason.
    Status write(std::string_view bytes);
    // Gives up the mark: the file was renamed or removed.
    void release();
    // Gives the file its permissions and gives up the mark, for the caller to
    // flush and rename it.
    void hand_over();
    // Gives the file its permissions, flushes it to the disk and renames it
    // over `file`.
    Status put_in_place(const std::filesystem::path& file);

  private:
    std::filesystem::path path_;
    Fd fd_;
    int slot_ = -1;
    unsigned mode_ = 0600;
};

// Whether `name` is one the program gives its temporary files: ".NAME.tmp-"
// and six letters and digits (TempFile), or ".NAME.tmp-PID-N" (the second
// name of a table being replaced, temp_path_beside), NAME not empty.
bool is_temp_name(std::string_view name);

// Removes the temporary files that runs ended by SIGKILL (or a power cut)
// left in `dir`: every regular file of a temporary name that no live TempFile
// marks. With `of`, only those made for the file of that name. Anything else
// is left alone, whatever its name holds.
void remove_stale_temps(const std::filesystem::path& dir, std::string_view of = {});

// Makes a new directory in `parent` named PREFIX followed by six letters and
// digits, readable and writable by this user alone.
Result<std::filesystem::path> make_private_dir(const std::filesystem::path& parent,
                                               std::string_view prefix);

// Removes the temporary files of this process that exist now. Safe in a
// signal handler.
void remove_live_temps();

// Makes SIGINT, SIGTERM and SIGHUP remove this process's temporary files
// before they end it as they would have. A signal that is ignored (as under
// nohup) stays ignored.
void remove_temps_on_signals();
// The line (ending in a newline, and kept by the caller) that those signals
// write to standard error, in one write, before they end the process; nullptr
// for none.
void say_on_signals(const char* line);

Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to);
// Flushes the file to the disk; fails when the disk reports that it could not
// store it (a failing device, a full disk found late).
Status sync_file(const std::filesystem::path& file);
// Flushes the directory, so that the names renamed into it are on the disk
// too; fails as sync_file does.
Status sync_dir(const std::filesystem::path& dir);

// True when this process may write `file` (the test the system itself makes).
bool can_write(const std::filesystem::path& file);

// The name of this machine, as it calls itself; "" when it cannot tell.
std::string host_name();

// Standard output as it stood before a program wrote to it: where a failed
// write can cut a regular file back to (os_posix_output.cpp).
struct OutputStart {
    bool regular = false;  // a regular file, not a pipe, terminal or device
    // The writing begins at the file's end, so nothing after it is lost
    // when the file is cut back to `offset`.
    bool at_end = false;
    std::int64_t offset = 0;
};
OutputStart standard_output_start();
// Writes all of `bytes` to standard output: again after a signal, and
// waiting while a descriptor that does not block is full. `done` is what went
// out, also when it fails.
Status write_standard_output(std::string_view bytes, std::size_t& done);
// Cuts standard output, a regular file that stood at `start` and has had
// `written` bytes written since, back to its length then; false when that is
// not known to lose nothing of anyone else's (the file grew otherwise) or the
// file cannot be cut.
bool cut_standard_output(const OutputStart& start, std::uint64_t written);

// How a program run by run_process ended.
struct ProcessEnd {
    int status = -1;       // its exit status; -1 when a signal ended it
    std::string err;       // what it wrote on standard error (the end of it, when long)
    Status consumed;       // the first failure of the reader of its output
    bool stopped = false;  // ended because ProcessLimits::stop was set
    bool idle = false;     // ended because it wrote nothing for idle_seconds
};

// What ends a program run by run_process before it ends by itself. The
// program runs in a process group of its own (see children_may_prompt), and
// is ended with that group: SIGTERM, then SIGKILL a quarter of a second later
// should anything of it be left. Either way run_process returns within a
// second.
struct ProcessLimits {
    // Set from any thread to end the program (the window's Stop, Ctrl-C).
    const std::atomic<bool>* stop = nullptr;
    // Seconds the program may write nothing, on either output, before it is
    // ended; 0 for no limit.
    int idle_seconds = 0;
};

// Whether programs may ask the user at this process's terminal (ssh asking
// for a password on the command line). Then, while this process is the
// terminal's foreground, a program stays in its group, where it can read the
// terminal and Ctrl-C reaches it; it is ended alone. Off by default.
void children_may_prompt(bool may);

// Ends the programs that run_process is running now, with their groups.
// Safe in a signal handler: SIGINT, SIGTERM and SIGHUP end them as they end
// this process (remove_temps_on_signals).
void end_live_children();

// Runs a program (looked for on PATH) with its standard input from nothing,
// so that it cannot take what was meant for this process, or from `input`
// when one is given, and hands its standard output to `out` as it comes. When
// `out` fails the program is ended. Fails only when the program cannot be
// started.
Result<ProcessEnd> run_process(const std::vector<std::string>& argv,
                               const std::function<Status(std::string_view)>& out,
                               std::optional<std::string_view> input = std::nullopt,
                               const ProcessLimits& limits = {});

// Starts a program (looked for on PATH) that goes on by itself: the words
// are its arguments as they are, bytes and all, never read by a shell. It
// runs in a session of its own with its standard input from nothing; it is
// waited for when it ends. Fails when it cannot be started.
Status start_program(const std::vector<std::string>& argv);
// Listing a directory, or the whole tree below it, into one listing of
// relative names in byte order: the machinery behind enumfilelist. A flat
// listing is a walk of depth 0.
struct WalkOptions {
    // Every entry at every depth; otherwise the directory's own entries only.
    bool recursive = false;
    // Does not enter a directory on another file system than the top's (it is
    // still listed, and told in the trouble list as a sub-tree not compared).
    bool one_file_system = false;
    // Excluded entries are in no listing, and an excluded directory is not entered.
    const Exclusions* exclusions = nullptr;
    // A filter on the names of the top directory's own entries (the entry pattern).
    std::function<bool(std::string_view)> keep_top;
    // An entry's path below the top that is in no listing and is not entered
    // (the working directory); empty for none.
    std::string left_out;
    // Where the sub-directories that could not be read, and the loops that were
    // not entered, are told; `side` says which compared directory this is.
    TroubleList* trouble = nullptr;
    int side = 0;
    // Directory descriptors kept open for later use, besides those in use.
    std::size_t max_open_dirs = 64;
    // Called on the calling thread now and then with the entries examined so far.
    std::function<void(std::size_t)> progress;
    // What is examined of each entry (the listed fields' needs).
    EntryNeeds needs = k_needs_all;
};

class Walk;

// What a walk found, held in its own compact form until it is drained.
class TreeListing {
  public:
    TreeListing(TreeListing&&) noexcept;
    TreeListing& operator=(TreeListing&&) noexcept;
    ~TreeListing();

    // Hands the entries over in the byte order of their names: `into` is
    // refilled with up to `chunk` of them at a time (its order 0..n-1) and `f`
    // called, until the entries run out or `f` returns false. Memory goes back
    // as the chunks go; the tree listing is empty afterwards. Fails when the
    // names are too many for one listing.
    Status drain(Listing& into, std::size_t chunk, const std::function<bool()>& f);

    // The entries found and the bytes of their names (with a zero after
    // each), before the drain: room to reserve for them.
    std::size_t entries() const;
    std::size_t name_bytes() const;

  private:
    friend Result<TreeListing> walk_tree(const std::filesystem::path&, const WalkOptions&,
                                         WorkPool&);
    explicit TreeListing(std::unique_ptr<Walk> w);
    std::unique_ptr<Walk> walk_;
};

// Reads `dir` and, with `recursive`, every directory below it: the one walk
// behind every listing (one level is depth 0). Each batch of names is examined
// as it arrives, on the pool's threads (the top directory is read on the
// calling thread, so a small one never starts the pool); directories are read
// relative to open descriptors with an explicit stack, so neither the depth
// nor the length of a path is limited. Each entry's name is its path relative
// to `dir` with '/' between components. With `recursive`, symbolic links are
// listed as themselves (kind Link, by lstat: never followed, not even to tell
// what they point at); without, as what they point to (a dangling one as
// itself, DanglingLink). An entry that cannot be examined keeps kind Unknown,
// and its directory is told in the trouble list. A directory that contains
// itself (through a bind mount) is listed but not entered, and with
// `one_file_system` a directory on another file system is listed but not
// entered: both are told in the trouble list as sub-trees not compared. An
// entry that vanishes during the walk is left out. Fails only when `dir`
// itself cannot be opened or read; a sub-directory that cannot be read is
// listed, told in the trouble list, and the walk goes on.
Result<TreeListing> walk_tree(const std::filesystem::path& dir, const WalkOptions& options,
                              WorkPool& pool);

// The whole walk in one listing, its entries in the byte order of their names
// (order 0..n-1).
Result<Listing> walk(const std::filesystem::path& dir, const WalkOptions& options, WorkPool& pool);

}  // namespace host::os
