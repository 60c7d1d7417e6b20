// Host path resolution.
#include "paths.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "host/os/os.h"
#include "host/os/text.h"

namespace host {

namespace fs = std::filesystem;

// Turns host paths into file-system paths and answers where a path lies relative to the working
// directory. resolve picks a base from the prefix and appends the remaining parts; resolve_file
// then matches the last name against the directory, ignoring letter case. The containment checks
// compare canonical paths part by part. The results depend on the working directory and the drive
// map, so drives must be mapped before paths that name them are resolved.
HostPaths::HostPaths(fs::path work_dir, const std::map<char, fs::path>& drives)
    : work_dir_(std::move(work_dir)) {
    for (const auto& [k, v] : drives) map_drive(k, v);
}

void HostPaths::map_drive(char letter, fs::path dir) {
    // Keys are stored in lower case, and resolve lowers the letter before its lookup, so both
    // sides must keep doing so.
    drives_[ascii_lower(letter)] = std::move(dir);
}

namespace {
std::vector<std::string_view> split(std::string_view s) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // Runs one step past the end so that the last part is closed as if a separator followed. The
    // string a\b//c gives a, b and c, the empty part between the slashes being dropped.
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
        // The length test keeps a lone separator from becoming an empty path.
        if (written.size() > 1 && (written.back() == '\\' || written.back() == '/'))
            written.remove_suffix(1);
        std::error_code ec;
        // For /tmp/a\b an existing file of that literal name wins; otherwise the backslash
        // separates and the result is /tmp/a/b.
        if (p[0] == '/' && written.find('\\') != std::string_view::npos &&
            fs::exists(fs::path(std::string(written)), ec))
            return fs::path(std::string(written));
        base = "/";
    } else {
        base = work_dir_;
    }
    // The parts hold no separators, so none is absolute and appending cannot replace the base. A
    // part of ".." is kept as it is.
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

std::optional<fs::path> find_case_insensitive(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    if (fs::exists(dir / fs::path(std::string(name)), ec)) return dir / fs::path(std::string(name));
    // Only the names in a letter case of `name` are kept from the listing.
    auto listing = os::read_directory(dir, [&](std::string_view n) { return iequals(n, name); });
    if (!listing || listing->entries.empty()) return std::nullopt;
    // Several names may differ only in case, and listing order is not fixed, so the lowest in byte
    // order is taken: DATA.DB before data.db.
    std::string first;
    for (const auto& e : listing->entries) {
        std::string n(listing->name(e));
        if (iequals(n, name) && (first.empty() || n < first)) first = std::move(n);
    }
    if (first.empty()) return std::nullopt;
    return dir / fs::path(first);
}

bool HostPaths::within_reach(const fs::path& file) const {
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist yet, so a file still to be
    // created can be checked.
    const fs::path f = fs::weakly_canonical(fs::absolute(file, ec), ec);
    if (ec) return false;
    auto inside = [&](const fs::path& root) {
        std::error_code e;
        const fs::path r = fs::weakly_canonical(fs::absolute(root, e), e);
        if (e) return false;
        auto fi = f.begin();
        // Whole parts are compared, not text, so /work2/x does not count as inside /work.
        for (auto ri = r.begin(); ri != r.end(); ++ri, ++fi) {
            if (ri->empty()) continue;  // the empty last part of "dir/"
            if (fi == f.end() || *fi != *ri) return false;
        }
        // Something must remain after the root's parts: the root itself is not inside.
        return fi != f.end();
    };
    if (inside(work_dir_)) return true;
    for (const auto& [letter, root] : drives_)
        if (inside(root)) return true;
    return false;
}

fs::path xdg_base_directory(const char* variable) {
    const char* v = std::getenv(variable);
    // An empty value fails here too, its first character being the terminator.
    if (!v || *v != '/') return {};
    return v;
}

fs::path home_directory() {
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    fs::path home = os::user_database_home();
    std::error_code ec;
    if (home.empty() || !fs::is_directory(home, ec)) return {};
    return home;
}

fs::path HostPaths::default_work_dir() {
    if (auto x = xdg_base_directory("XDG_DATA_HOME"); !x.empty()) return x / "dircomp";
    if (auto h = home_directory(); !h.empty()) return h / ".local" / "share" / "dircomp";
    // The runtime directory is this user's alone; the temporary directory is
    // everyone's, and the set-up refuses a folder there another user made.
    if (auto r = xdg_base_directory("XDG_RUNTIME_DIR"); !r.empty()) return r / "dircomp";
    std::error_code ec;
    fs::path tmp = fs::temp_directory_path(ec);
    if (ec || tmp.empty()) tmp = "/tmp";
    // The user id in the name keeps users who share the temporary directory apart.
    return tmp / ("dircomp-" + std::to_string(os::user_id()));
}

std::optional<std::string> HostPaths::work_dir_in_listing(const fs::path& dir,
                                                          bool whole_tree) const {
    std::error_code ec;
    // The listed directory must exist for this call to succeed, while the working directory below
    // may not have been made yet.
    const fs::path top = fs::canonical(dir, ec);
    if (ec) return std::nullopt;
    const fs::path work = fs::weakly_canonical(fs::absolute(work_dir_, ec), ec);
    if (ec) return std::nullopt;
    auto w = work.begin();
    // Both paths advance together; a differing part, or a working directory that runs out first,
    // means it lies outside.
    for (auto t = top.begin(); t != top.end(); ++t, ++w) {
        if (t->empty()) continue;  // the empty last part of "dir/"
        if (w == work.end() || *w != *t) return std::nullopt;
    }
    // Collects what is left of the working directory: /home/u/a/b under /home/u gives a/b, which
    // is returned only when the whole tree is listed.
    fs::path rel;
    for (; w != work.end(); ++w)
        if (!w->empty()) rel /= *w;
    if (rel.empty()) return std::nullopt;  // the directory itself
    std::string text = rel.generic_string();
    if (!whole_tree && text.find('/') != std::string::npos) return std::nullopt;
    return text;
}

}  // namespace host
