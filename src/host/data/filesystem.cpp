// Directory tests and listings.
#include "filesystem.h"

#include "posix_fs.h"
#include "table.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <numeric>
#include <optional>

namespace host {

namespace fs = std::filesystem;

EntryPattern split_pattern(std::string_view pattern) {
    auto pos = pattern.find_last_of("\\/");
    if (pos == std::string_view::npos) return {"", std::string(pattern)};
    return {std::string(pattern.substr(0, pos + 1)), std::string(pattern.substr(pos + 1))};
}

bool wildcard_match(std::string_view p, std::string_view s) {
    if (p == "*.*" || p == "*") return true;
    auto low = [](char c) { return std::tolower(static_cast<unsigned char>(c)); };
    size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || low(p[pi]) == low(s[si]))) {
            ++pi;
            ++si;
        } else if (pi < p.size() && p[pi] == '*') {
            star = pi++;
            mark = si;
        } else if (star != std::string_view::npos) {
            pi = star + 1;
            si = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == '*') ++pi;
    return pi == p.size();
}

bool Filesystem::findfirst(std::string_view pattern) const {
    auto pat = split_pattern(pattern);
    auto dir = paths_->resolve(pat.directory);
    if (!dir || !os::is_readable_directory(*dir)) return false;
    if (wildcard_match(pat.names, ".")) return true;
    auto entries = os::read_directory(
        *dir, [&](std::string_view n) { return wildcard_match(pat.names, n); }, true);
    return entries && entries->size() > 0;
}

namespace {

std::string attributes_of(const os::Listing& l, const os::EntryInfo& e) {
    std::string a;
    if (e.kind == os::EntryKind::Directory) a += 'd';
    if (e.read_only()) a += 'r';
    if (e.name_len > 0 && l.names[e.name] == '.') a += 'h';
    if (e.kind == os::EntryKind::Special || e.kind == os::EntryKind::DanglingLink) a += 's';
    if (e.is_link()) a += 'l';
    return a;
}

// Binds one entry to the listing table's INSERT. The texts are bound without
// a copy: they outlive the step.
struct EntryWriter {
    EntryWriter(const os::Listing& listing, sql::Stmt& insert) : l(listing), ins(insert) {}

    const os::Listing& l;
    sql::Stmt& ins;
    std::string attrs;
    char date[10] = {}, time[8] = {};
    os::LocalTimeFormatter clock;

    Status write(const os::EntryInfo& e) {
        const bool known = e.kind != os::EntryKind::Unknown;
        Status s = ins.bind_text_nocopy(1, l.name(e));
        if (s) s = known ? ins.bind_double(2, static_cast<double>(e.size)) : ins.bind_null(2);
        attrs = known ? attributes_of(l, e) : std::string();
        if (s) s = attrs.empty() ? ins.bind_null(3) : ins.bind_text_nocopy(3, attrs);
        if (known && e.has_time()) {
            clock.format(e.mtime, date, time);
            if (s) s = ins.bind_text_nocopy(4, std::string_view(date, 10));
            if (s) s = ins.bind_text_nocopy(5, std::string_view(time, 8));
        } else {
            if (s) s = ins.bind_null(4);
            if (s) s = ins.bind_null(5);
        }
        if (s) s = ins.run();
        if (s) s = ins.reset();
        return s;
    }
};

}  // namespace

// A listing built into a table that is not in place yet.
struct Filesystem::Prepared {
    std::string pattern;
    std::filesystem::path table;
    Status failure;                     // the directory could not be read
    Status written = Status::ok();      // the table could not be built
    std::optional<TableBuilder> builder;
};

Filesystem::~Filesystem() {
    for (auto& p : prefetched_)
        if (p.second.valid()) p.second.wait();
}

std::unique_ptr<Filesystem::Prepared> Filesystem::prepare(
    std::string_view pattern, const std::filesystem::path& table,
    const std::function<void(std::size_t)>& progress) const {
    auto out = std::make_unique<Prepared>();
    out->pattern = std::string(pattern);
    out->table = table;
    auto pat = split_pattern(pattern);
    auto dir = paths_->resolve(pat.directory);
    os::Listing entries;
    if (!dir) {
        out->failure = Error{"Cannot list " + std::string(pattern), "its drive is not mapped"};
    } else {
        auto read = os::read_directory(
            *dir, [&](std::string_view n) { return wildcard_match(pat.names, n); });
        if (!read)
            out->failure = Error{"Cannot list " + std::string(pattern), read.error().why};
        else
            entries = std::move(read.value());
    }
    // Names are sorted first, so that the entries can be stored in key order
    // while the threads are still examining the later ones.
    os::sort_by_name(entries);
    auto b = TableBuilder::create(table, file_list_layout(), std::string("Name"));
    if (!b) {
        out->written = b.status();
        return out;
    }
    EntryWriter writer{entries, b->insert()};
    auto store = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && out->written; ++i)
            out->written = writer.write(entries.entries[entries.order[i]]);
        return out->written.is_ok();
    };
    if (dir && out->failure)
        os::stat_entries(*dir, entries, os::stat_threads_for(entries.size()), progress, store);
    else
        store(0, entries.size());
    out->builder.emplace(std::move(b.value()));
    return out;
}

void Filesystem::prefetch(std::string_view pattern, std::string_view table_path) {
    auto table = paths_->resolve_file(table_path);
    if (!table) return;
    std::string key = std::string(pattern) + '\0' + table->string();
    if (prefetched_.count(key)) return;
    prefetched_[key] = std::async(std::launch::async,
                                  [this, p = std::string(pattern), t = *table] {
                                      return prepare(p, t, {});
                                  });
}

Status Filesystem::enumfilelist(std::string_view pattern, std::string_view table_path) {
    auto table = paths_->resolve_file(table_path);
    if (!table)
        return Error{"Cannot write the table " + std::string(table_path),
                     "its drive is not mapped"};
    std::unique_ptr<Prepared> p;
    auto it = prefetched_.find(std::string(pattern) + '\0' + table->string());
    if (it != prefetched_.end()) {
        p = it->second.get();
        prefetched_.erase(it);
    } else {
        p = prepare(pattern, *table, progress_);
    }
    Status written = p->written;
    if (written) written = p->builder->commit();
    if (progress_) progress_(0);
    if (!written) return Error{"Cannot write the table " + table->string(), written.error().why};
    return p->failure;
}

}  // namespace host
