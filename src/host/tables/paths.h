// Host paths: the :work: alias, drive letters through the drive map, and bare
// names in the working directory. Both '\' and '/' separate.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/os/result.h"
#include "host/os/text.h"

namespace host {

class HostPaths {
  public:
    HostPaths() = default;
    HostPaths(std::filesystem::path work_dir,
              const std::map<char, std::filesystem::path>& drives = {});

    const std::filesystem::path& work_dir() const { return work_dir_; }
    // The same paths (the drive map too) with another working directory.
    HostPaths with_work_dir(std::filesystem::path dir) const {
        HostPaths p = *this;
        p.work_dir_ = std::move(dir);
        return p;
    }
    // Maps drive letter X (any case) to a directory; replaces an earlier mapping.
    void map_drive(char letter, std::filesystem::path dir);

    // The file-system path a host path stands for; nullopt when it names a drive
    // that is not mapped. Empty components (two separators in a row) are dropped.
    // A path that starts with a separator is from the root of the file system.
    std::optional<std::filesystem::path> resolve(std::string_view host_path) const;

    // As resolve, and then, when no file of that exact name exists, the file in the
    // same directory whose name matches whatever the letter case (tables and query
    // files are found that way). A name with no match resolves as written.
    std::optional<std::filesystem::path> resolve_file(std::string_view host_path) const;

    // $XDG_DATA_HOME/dircomp when that is an absolute path (the XDG rules
    // ignore a relative one), else HOME/.local/share/dircomp with the home of
    // home_directory(), else a private folder: $XDG_RUNTIME_DIR/dircomp, or
    // dircomp-UID in the temporary directory. Never the current directory,
    // which may be one of those compared.
    static std::filesystem::path default_work_dir();

    // The working directory's path relative to `dir` ('/' between its parts)
    // when a listing of `dir` would hold it: it lies right inside `dir`, or
    // deeper with the whole tree listed. Listings leave it out.
    std::optional<std::string> work_dir_in_listing(const std::filesystem::path& dir,
                                                   bool whole_tree) const;

    // True when `file`, with ".." and links resolved, lies inside the working
    // directory or a mapped drive: where a query may replace a table.
    bool within_reach(const std::filesystem::path& file) const;

  private:
    std::filesystem::path work_dir_;
    std::map<char, std::filesystem::path> drives_;
};

// The value of an XDG base directory variable (XDG_DATA_HOME, ...) when it is
// an absolute path; empty when it is unset, empty or relative.
std::filesystem::path xdg_base_directory(const char* variable);

// $HOME when it is set, else the home directory the user database gives when
// that exists; empty when there is neither.
std::filesystem::path home_directory();

// The file in `dir` named `name` whatever the letter case (ASCII), preferring an
// exact match; nullopt when there is none.
std::optional<std::filesystem::path> find_case_insensitive(const std::filesystem::path& dir,
                                                           std::string_view name);

}  // namespace host
