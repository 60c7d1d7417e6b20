// The host's listing settings: whether listings take whole trees, whether a
// walk stays on one file system, and which entries every listing leaves out.
// Off and empty, a listing is the one-level listing it always was.
#pragma once

#include <string>
#include <vector>

namespace host {

struct ListingOptions {
    bool whole_trees = false;             // every entry at every depth, named by its relative path
    bool one_file_system = false;         // a mount point is listed, not entered
    std::vector<std::string> exclusions;  // globs (see exclusions.h)

    bool operator==(const ListingOptions&) const = default;
};

}  // namespace host
