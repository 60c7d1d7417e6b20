// Listing a directory, or the whole tree below it, into one listing of
// relative names in byte order: the machinery behind enumfilelist. A flat
// listing is a walk of depth 0.
#pragma once

#include "exclusions.h"
#include "posix_fs.h"
#include "result.h"
#include "trouble.h"
#include "work_pool.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

namespace host::os {

struct WalkOptions {
    // Every entry at every depth; otherwise the directory's own entries only.
    bool recursive = false;
    // Does not enter a directory on another file system than the top's (it is
    // still listed).
    bool one_file_system = false;
    // Excluded entries are in no listing, and an excluded directory is not entered.
    const Exclusions* exclusions = nullptr;
    // A filter on the names of the top directory's own entries (the entry pattern).
    std::function<bool(std::string_view)> keep_top;
    // Where the sub-directories that could not be read, and the loops that were
    // not entered, are told; `side` says which compared directory this is.
    TroubleList* trouble = nullptr;
    int side = 0;
    // Directory descriptors kept open for later use, besides those in use.
    std::size_t max_open_dirs = 64;
    // Called on the calling thread now and then with the entries examined so far.
    std::function<void(std::size_t)> progress;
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

  private:
    friend Result<TreeListing> walk_tree(const std::filesystem::path&, const WalkOptions&,
                                         WorkPool&);
    explicit TreeListing(std::unique_ptr<Walk> w);
    std::unique_ptr<Walk> walk_;
};

// Reads `dir` and, with `recursive`, every directory below it, examining each
// entry as its batch of names arrives, on the pool's threads; directories are
// read relative to open descriptors with an explicit stack, so neither the
// depth nor the length of a path is limited. Each entry's name is its path
// relative to `dir` with '/' between components. Symbolic links are listed,
// never followed into; a directory that contains itself (through a bind mount)
// is listed but not entered. An entry that vanishes during the walk is left
// out. Fails only when `dir` itself cannot be opened or read; a sub-directory
// that cannot be read is listed, told in the trouble list, and the walk goes on.
Result<TreeListing> walk_tree(const std::filesystem::path& dir, const WalkOptions& options,
                              WorkPool& pool);

// The whole walk in one listing, its entries in the byte order of their names
// (order 0..n-1).
Result<Listing> walk(const std::filesystem::path& dir, const WalkOptions& options, WorkPool& pool);

}  // namespace host::os
