// Host path resolution.
#include "paths.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "os.h"
#include "text.h"

namespace host {

namespace fs = std::filesystem;

HostPaths::HostPaths(fs::path work_dir, const std::map<char, fs::path>& drives)
    : work_dir_(std::move(work_dir)) {
    for (const auto& [k, v] : drives) map_drive(k, v);
}

void HostPaths::map_drive(char letter, fs::path dir) {
    drives_[ascii_lower(letter)] = std::move(dir);
}

namespace {
std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '\\' || s[i] == '/') {
            if (i > start) parts.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}
}  // namespace

std::optional<fs::path> HostPaths::resolve(std::string_view p) const {
    fs::path base;
    std::string_view rest = p;
    constexpr std::string_view alias = ":work:";
    if (p.size() >= alias.size() && iequals(p.substr(0, alias.size()), alias)) {
        base = work_dir_;
        rest = p.substr(alias.size());
    } else if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
        auto it = drives_.find(ascii_lower(p[0]));
        if (it == drives_.end()) return std::nullopt;
        base = it->second;
        rest = p.substr(2);
    } else if (!p.empty() && (p[0] == '\\' || p[0] == '/')) {
        // A path from the root that exists as written (a local name may hold
        // a backslash) is that path; the separator before the entry names of
        // a pattern is not part of it.
        std::string_view written = p;
        if (written.size() > 1 && (written.back() == '\\' || written.back() == '/'))
            written.remove_suffix(1);
        std::error_code ec;
        if (p[0] == '/' && written.find('\\') != std::string_view::npos &&
            fs::exists(fs::path(std::string(written)), ec))
            return fs::path(std::string(written));
        base = "/";
    } else {
        base = work_dir_;
    }
    for (auto part : split(rest)) base /= fs::path(std::string(part));
    return base;
}

std::optional<fs::path> HostPaths::resolve_file(std::string_view host_path) const {
    auto p = resolve(host_path);
    if (!p) return p;
    // The name itself first, then in another letter case.
    if (auto found = find_case_insensitive(p->parent_path(), p->filename().string())) return found;
    return p;
}

namespace {

// The names of the directory whose letter case was looked up last. A run
// looks its tables up in the working directory several times, and that
// directory seldom changes while it does; its names are read again once it
// has. They are kept only where any change since they were read shows in
// the directory's status: both its times lay more than a few seconds before
// the reading (more than any file system's granularity, so a change made
// since gives other ones), and for a second after it at most.
class DirectoryNames {
  public:
    // The names of `dir` in any letter case of `name`; nothing when they are
    // not known.
    std::optional<std::vector<std::string>> matching(const fs::path& dir, std::string_view name) {
        std::lock_guard g(m_);
        if (dir_.empty() || dir != dir_ || std::chrono::steady_clock::now() - read_at_ > k_keep)
            return std::nullopt;
        struct stat now {};
        if (::stat(dir.c_str(), &now) != 0 || !same(now, st_)) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& n : names_)
            if (iequals(n, name)) out.push_back(n);
        return out;
    }

    // Reads the names of `dir` and, where they can be kept, keeps them; those
    // in any letter case of `name`.
    Result<std::vector<std::string>> read(const fs::path& dir, std::string_view name) {
        struct stat before {};
        const bool statted = ::stat(dir.c_str(), &before) == 0;
        const auto wall = std::chrono::system_clock::now();
        std::size_t seen = 0;
        auto listing = os::read_directory(
            dir, [&](std::string_view n) { return ++seen <= k_most || iequals(n, name); });
        if (!listing) return listing.error();
        std::vector<std::string> all;
        for (const auto& e : listing->entries) all.emplace_back(listing->name(e));
        std::vector<std::string> out;
        for (const auto& n : all)
            if (iequals(n, name)) out.push_back(n);
        struct stat after {};
        const auto settled = [&](const timespec& t) {
            return std::chrono::system_clock::from_time_t(t.tv_sec) + k_settled < wall;
        };
        if (statted && seen <= k_most && ::stat(dir.c_str(), &after) == 0 && same(before, after) &&
            settled(after.st_mtim) && settled(after.st_ctim)) {
            std::lock_guard g(m_);
            dir_ = dir;
            st_ = after;
            read_at_ = std::chrono::steady_clock::now();
            names_ = std::move(all);
        }
        return out;
    }

  private:
    static bool same(const struct stat& a, const struct stat& b) {
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
               a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
               a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
    }

    static constexpr std::size_t k_most = 1000;  // a larger directory's names are not kept
    static constexpr std::chrono::seconds k_settled{3};
    static constexpr std::chrono::seconds k_keep{1};
    std::mutex m_;
    fs::path dir_;
    struct stat st_ {};
    std::chrono::steady_clock::time_point read_at_;
    std::vector<std::string> names_;
};

DirectoryNames& directory_names() {
    static DirectoryNames d;
    return d;
}

}  // namespace

std::optional<fs::path> find_case_insensitive(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    if (fs::exists(dir / fs::path(std::string(name)), ec)) return dir / fs::path(std::string(name));
    auto matching = directory_names().matching(dir, name);
    if (!matching) {
        auto read = directory_names().read(dir, name);
        if (!read) return std::nullopt;
        matching = std::move(read.value());
    }
    if (matching->empty()) return std::nullopt;
    return dir / fs::path(*std::min_element(matching->begin(), matching->end()));
}

bool HostPaths::within_reach(const fs::path& file) const {
    std::error_code ec;
    const fs::path f = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec) return false;
    auto inside = [&](const fs::path& root) {
        std::error_code e;
        const fs::path r = fs::weakly_canonical(fs::absolute(root, e), e);
        if (e) return false;
        auto fi = f.begin();
        for (auto ri = r.begin(); ri != r.end(); ++ri, ++fi) {
            if (ri->empty()) continue;  // the empty last part of "dir/"
            if (fi == f.end() || *fi != *ri) return false;
        }
        return fi != f.end();
    };
    if (inside(work_dir_)) return true;
    for (const auto& [letter, root] : drives_)
        if (inside(root)) return true;
    return false;
}

fs::path HostPaths::default_work_dir() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "dircomp";
    if (const char* h = std::getenv("HOME"); h && *h)
        return fs::path(h) / ".local" / "share" / "dircomp";
    return fs::current_path() / "dircomp-work";
}

}  // namespace host
