// The host's `filesystem` value: directory tests (findfirst) and directory
// listings into file-list tables (enumfilelist).
#pragma once

#include "paths.h"
#include "result.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// An entry pattern split at its last separator: "DIR\*.*" gives the directory
// part "DIR\" (separator kept, so "\*.*" stands for the root) and "*.*".
struct EntryPattern {
    std::string directory;
    std::string names;
};
EntryPattern split_pattern(std::string_view pattern);

// "*.*" matches every name; otherwise '*' is any run and '?' one character,
// over the whole name, letters matching whatever their case.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The entries of a listed directory that could not be examined (a directory
// with read right but no search right): each is listed by name, with a size,
// attributes, date and time that agree with no other entry.
struct Unexamined {
    std::string directory;
    std::size_t count = 0;
    std::string first;   // the first such name, in name order
    std::string reason;  // the system's reason for it
};

class Filesystem {
public:
    explicit Filesystem(const HostPaths& paths) : paths_(&paths) {}
    ~Filesystem();
    Filesystem(const Filesystem&) = delete;
    Filesystem& operator=(const Filesystem&) = delete;

    // True when an entry of the directory matches the pattern. Every existing,
    // readable directory matches "*.*" (its "." entry counts), so an empty one
    // is found; a missing path, a plain file, an unreadable directory or an
    // unmapped drive is not.
    bool findfirst(std::string_view pattern) const;

    // Replaces the table at `table_path` by one record per entry matching the
    // pattern ("." and ".." left out), in the file-list layout, keyed on Name.
    // When the directory cannot be read (or fails part way) or the table cannot
    // be written, the failure is returned and the table is left as it was: the
    // caller must not take it for this directory's listing.
    Status enumfilelist(std::string_view pattern, std::string_view table_path);

    // Starts listing `pattern` for `table_path` in the background, so that a
    // later enumfilelist with the same two arguments finds the work done. The
    // table itself changes only in that enumfilelist, never before it.
    void prefetch(std::string_view pattern, std::string_view table_path);

    // The directories listed so far (by enumfilelist) with entries that could
    // not be examined.
    const std::vector<Unexamined>& unexamined() const { return unexamined_; }

    // Called from the listing thread with the number of entries read so far.
    void set_progress(std::function<void(std::size_t)> f) { progress_ = std::move(f); }

private:
    struct Prepared;
    std::unique_ptr<Prepared> prepare(std::string_view pattern, const std::filesystem::path& table,
                                      const std::function<void(std::size_t)>& progress) const;

    const HostPaths* paths_;
    std::map<std::string, std::future<std::unique_ptr<Prepared>>> prefetched_;
    std::function<void(std::size_t)> progress_;
    std::vector<Unexamined> unexamined_;
};

}  // namespace host
