// Everything the host needs from the operating system's file interface, kept in
// one place so that another system's version can stand beside this one.
#pragma once

#include "result.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host::os {

enum class EntryKind : std::uint8_t { File, Directory, Special, DanglingLink, Unknown };

// One directory entry as the listing sees it. Texts are fixed-size so that
// millions of entries cost no allocation beyond the name.
struct EntryInfo {
    std::string name;
    std::uint64_t size = 0;
    EntryKind kind = EntryKind::Unknown;
    bool is_link = false;
    bool read_only = false;
    bool has_time = false;
    char date[10] = {};  // YYYY-MM-DD, local time
    char time[8] = {};   // HH:MM:SS
};

std::uint64_t process_id();

// True when `dir` is a directory this process can open and read.
bool is_readable_directory(const std::filesystem::path& dir);

// The names in `dir`, without "." and "..", in the order the system returns
// them, filtered by `keep`. Fails when the directory cannot be opened or read.
// `progress`, if set, is called now and then with the count read so far.
Result<std::vector<EntryInfo>> read_directory(
    const std::filesystem::path& dir, const std::function<bool(std::string_view)>& keep,
    const std::function<void(std::size_t)>& progress = {});

// Fills in kind, size, flags, date and time of every entry, on up to `threads`
// threads. An entry that cannot be examined keeps kind Unknown.
// `consume`, when given, is called on the calling thread with consecutive
// ranges [begin, end) as soon as they are examined, in order, so the caller
// can store the first entries while the threads still examine the rest; once
// it returns false it is not called again.
void stat_entries(const std::filesystem::path& dir, std::vector<EntryInfo>& entries, int threads,
                  const std::function<void(std::size_t)>& progress = {},
                  const std::function<bool(std::size_t, std::size_t)>& consume = {});

// The number of threads worth using for examining `n` entries.
int stat_threads_for(std::size_t n);

// Formats a time as local YYYY-MM-DD and HH:MM:SS.
void format_local(std::int64_t seconds, char date[10], char time[8]);

// An exclusive lock on a file (created when missing), held until destroyed.
// Other processes and other holders in this process wait for it.
class FileLock {
public:
    FileLock() = default;
    FileLock(FileLock&& o) noexcept;
    FileLock& operator=(FileLock&& o) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

    // Takes the lock when it is free; otherwise returns an unheld lock.
    static Result<FileLock> try_lock(const std::filesystem::path& file);
    // Waits for the lock.
    static Result<FileLock> lock(const std::filesystem::path& file);
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

Status rename_over(const std::filesystem::path& from, const std::filesystem::path& to);
void sync_file(const std::filesystem::path& file);
void sync_dir(const std::filesystem::path& dir);
void sync_file_and_dir(const std::filesystem::path& file);

}  // namespace host::os
