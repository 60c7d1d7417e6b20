// Host path resolution.
#include "paths.h"

#include "text.h"

#include <cstdlib>
#include <system_error>
#include <vector>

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
    std::error_code ec;
    if (fs::exists(*p, ec)) return p;
    if (auto found = find_case_insensitive(p->parent_path(), p->filename().string())) return found;
    return p;
}

std::optional<fs::path> find_case_insensitive(const fs::path& dir, std::string_view name) {
    std::error_code ec;
    if (fs::exists(dir / fs::path(std::string(name)), ec)) return dir / fs::path(std::string(name));
    std::optional<fs::path> best;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto fn = it->path().filename().string();
        if (iequals(fn, name) && (!best || fn < best->filename().string())) best = it->path();
    }
    return best;
}

fs::path HostPaths::default_work_dir() {
    if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return fs::path(x) / "dircomp";
    if (const char* h = std::getenv("HOME"); h && *h)
        return fs::path(h) / ".local" / "share" / "dircomp";
    return fs::current_path() / "dircomp-work";
}

}  // namespace host
