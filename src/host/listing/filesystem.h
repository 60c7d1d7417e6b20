// The host's `filesystem` value: directory tests (findfirst) and directory
// listings into file-list tables (enumfilelist).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/exclusions.h"
#include "host/os/os.h"
#include "host/os/result.h"
#include "host/os/trouble.h"
#include "host/os/work_pool.h"
#include "host/tables/paths.h"
#include "host/tables/table.h"
#include "listing_options.h"
#include "match_keys.h"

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

// The Attributes text of an examined entry: d (directory), r (read-only),
// h (hidden: the name starts with a dot), s (special, or a dangling link),
// l (a link), in that order.
std::string entry_attributes(const os::Listing& l, const os::EntryInfo& e);

// The file-list layout, and after it the match fields asked for: the layout
// of every side's listing table.
Layout listing_layout(const MatchFields& m);

// A number for an entry that could not be examined, unique in this process:
// such an entry gets Size -N and Attributes "?N", so that it matches nothing
// on the other side.
std::int64_t next_unexamined();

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
    // With whole trees, every entry below the directory too, named by its path
    // relative to the directory. When the directory cannot be read (or fails
    // part way) or the table cannot be written, the failure is returned and
    // the table is left as it was: the caller must not take it for this
    // directory's listing. A sub-directory that cannot be read, and a
    // directory whose entries cannot be examined, go into the trouble list
    // under `side` (which compared directory this is).
    Status enumfilelist(std::string_view pattern, std::string_view table_path, int side = 0);

    // Starts listing `pattern` for `table_path` in the background, so that a
    // later enumfilelist with the same arguments finds the work done. The
    // table itself changes only in that enumfilelist, never before it.
    void prefetch(std::string_view pattern, std::string_view table_path, int side = 0);

    // Whole trees, one file system, exclusions for the listings from now on;
    // what the listings could not read goes to `trouble` (when given). Fails,
    // changing nothing, on a glob that matches nothing.
    Status set_options(const ListingOptions& options, TroubleList* trouble = nullptr);

    // Listings made from now on carry these fields after their own (NameKey,
    // Moment; see match_keys.h), as add_match_fields would add them.
    void set_match_fields(const MatchFields& m) { match_ = m; }

    // Called from the listing thread with the number of entries read so far.
    void set_progress(std::function<void(std::size_t)> f) { progress_ = std::move(f); }

  private:
    struct Prepared;
    // Lists through the walk (one level is depth 0) on `pool`.
    std::unique_ptr<Prepared> prepare(std::string_view pattern, const std::filesystem::path& table,
                                      const std::function<void(std::size_t)>& progress, int side,
                                      WorkPool& pool) const;
    // One pool for the listings of both directories, made on first use.
    WorkPool& pool();

    const HostPaths* paths_;
    ListingOptions options_;
    MatchFields match_;
    Exclusions exclusions_;
    TroubleList* trouble_ = nullptr;
    std::unique_ptr<WorkPool> pool_;
    std::map<std::string, std::future<std::unique_ptr<Prepared>>> prefetched_;
    std::function<void(std::size_t)> progress_;
};

}  // namespace host
