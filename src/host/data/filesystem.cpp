// Directory tests and listings.
#include "filesystem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <optional>

#include <sqlite3.h>

#include "os.h"
#include "table.h"
#include "table_memo.h"
#include "text.h"

namespace host {

namespace fs = std::filesystem;

EntryPattern split_pattern(std::string_view pattern) {
    auto pos = pattern.find_last_of("\\/");
    if (pos == std::string_view::npos) return {"", std::string(pattern)};
    return {std::string(pattern.substr(0, pos + 1)), std::string(pattern.substr(pos + 1))};
}

bool wildcard_match(std::string_view p, std::string_view s) {
    if (p == "*.*" || p == "*") return true;
    size_t pi = 0, si = 0, star = std::string_view::npos, mark = 0;
    while (si < s.size()) {
        if (pi < p.size() && (p[pi] == '?' || ascii_lower(p[pi]) == ascii_lower(s[si]))) {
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

std::string entry_attributes(const os::Listing& l, const os::EntryInfo& e) {
    std::string a;
    if (e.kind == os::EntryKind::Directory) a += 'd';
    if (e.read_only()) a += 'r';
    // Hidden by its own name, also deep in a tree ("2024/.thumbs").
    const std::string_view name = l.name(e);
    const auto slash = name.rfind('/');
    const std::size_t own = slash == std::string_view::npos ? 0 : slash + 1;
    if (own < name.size() && name[own] == '.') a += 'h';
    if (e.kind == os::EntryKind::Special || e.kind == os::EntryKind::DanglingLink) a += 's';
    if (e.is_link()) a += 'l';
    return a;
}

std::int64_t next_unexamined() {
    static std::atomic<std::int64_t> n{0};
    return ++n;
}

namespace {

// Stores entries into the listing table through a BatchInsert. Texts are
// bound without a copy: each record's texts live in its slot until the
// statement has run.
// The file-list layout, and after it the match fields asked for.
Layout listing_layout(const MatchFields& m) {
    Layout l = file_list_layout();
    if (m.name_key) l.push_back({k_name_key_field, FieldType::Alpha, 255});
    if (m.moment) l.push_back({k_moment_field, FieldType::Integer, 0});
    return l;
}

class EntryWriter {
  public:
    static constexpr std::size_t k_batch = BatchInsert::k_batch;

    EntryWriter(const os::Listing& l, TableBuilder& b, const MatchFields& m)
        : l_(l), m_(m), memo_(b.memo()) {
        const int columns = 5 + (m.name_key ? 1 : 0) + (m.moment ? 1 : 0);
        auto ins = BatchInsert::prepare(b.db(), sql::quote_ident(b.sql_name()), columns);
        if (ins)
            insert_ = std::move(ins.value());
        else
            broken_ = ins.status();
    }

    Status add(const os::EntryInfo& e) {
        if (!broken_) return broken_;
        Slot& slot = slots_[used_++];
        slot.e = &e;
        slot.known = e.kind != os::EntryKind::Unknown;
        if (slot.known) {
            slot.attrs = entry_attributes(l_, e);
        } else {
            slot.unknown = next_unexamined();
            slot.attrs = "?" + std::to_string(slot.unknown);
        }
        slot.timed = slot.known && e.has_time();
        if (slot.timed) clock_.format(e.mtime, slot.date, slot.time);
        if (m_.name_key) slot.key = name_key(l_.name(e), *m_.name_key);
        if (m_.moment)
            slot.moment = slot.timed ? moment_of(std::string_view(slot.date, 10),
                                                 std::string_view(slot.time, 8))
                                     : std::nullopt;
        if (memo_) remember(slot);
        if (used_ < k_batch) return {};
        return flush();
    }

    // Stores what is waiting.
    Status flush() {
        if (!broken_) return broken_;
        Status s = insert_.insert(used_, [&](sql::Stmt& st, std::size_t k, int first) {
            return bind(st, first - 1, slots_[k]);
        });
        used_ = 0;
        return s;
    }

  private:
    struct Slot {
        const os::EntryInfo* e = nullptr;
        bool known = false, timed = false;
        std::int64_t unknown = 0;  // for an entry not examined: its number
        std::string attrs;
        char date[10] = {}, time[8] = {};
        std::string key;                     // NameKey
        std::optional<std::int64_t> moment;  // Moment
    };

    // The record as the table will give it back, for the memo.
    void remember(const Slot& slot) {
        const os::EntryInfo& e = *slot.e;
        MemoValue v[7];
        v[0].kind = MemoValue::Text;
        v[0].p = l_.c_name(e);
        v[0].n = e.name_len;
        if (!slot.known) {  // as bind() stores it
            v[1].kind = MemoValue::Int;
            v[1].i = -slot.unknown;
            for (int k = 2; k <= 4; ++k)
                v[k] = {.p = slot.attrs.data(),
                        .n = static_cast<std::uint32_t>(slot.attrs.size()),
                        .kind = MemoValue::Text};
            memo_->add(v);
            return;
        }
        v[1].kind = MemoValue::Int;
        v[1].i = static_cast<std::int64_t>(e.size);
        if (!slot.attrs.empty()) {
            v[2].kind = MemoValue::Text;
            v[2].p = slot.attrs.data();
            v[2].n = static_cast<std::uint32_t>(slot.attrs.size());
        }
        if (slot.timed) {
            v[3] = {.p = slot.date, .n = 10, .kind = MemoValue::Text};
            v[4] = {.p = slot.time, .n = 8, .kind = MemoValue::Text};
        }
        // The match fields follow, as the layout has them.
        int next = 5;
        if (m_.name_key)
            v[next++] = {.p = slot.key.data(),
                         .n = static_cast<std::uint32_t>(slot.key.size()),
                         .kind = MemoValue::Text};
        if (m_.moment) {
            if (slot.moment) v[next] = {.i = *slot.moment, .kind = MemoValue::Int};
            ++next;
        }
        memo_->add(v);
    }

    Status bind(sql::Stmt& ins, int at, const Slot& slot) {
        const os::EntryInfo& e = *slot.e;
        Status s = ins.bind_text_nocopy(at + 1, l_.name(e));
        if (s && !slot.known) {
            // Values that agree with no other entry, this one's own number in
            // each: blank would agree with blank.
            s = ins.bind_int(at + 2, -slot.unknown);
            for (int k = 3; s && k <= 5; ++k) s = ins.bind_text_nocopy(at + k, slot.attrs);
            return s;
        }
        // As an integer: a double cannot tell 2^60 bytes from 2^60 + 1.
        if (s) s = ins.bind_int(at + 2, static_cast<std::int64_t>(e.size));
        if (s)
            s = slot.attrs.empty() ? ins.bind_null(at + 3)
                                   : ins.bind_text_nocopy(at + 3, slot.attrs);
        if (s)
            s = slot.timed ? ins.bind_text_nocopy(at + 4, std::string_view(slot.date, 10))
                           : ins.bind_null(at + 4);
        if (s)
            s = slot.timed ? ins.bind_text_nocopy(at + 5, std::string_view(slot.time, 8))
                           : ins.bind_null(at + 5);
        int next = at + 6;
        if (s && m_.name_key) s = ins.bind_text_nocopy(next++, slot.key);
        if (s && m_.moment)
            s = slot.moment ? ins.bind_int(next++, *slot.moment) : ins.bind_null(next++);
        return s;
    }

    const os::Listing& l_;
    const MatchFields& m_;
    BatchInsert insert_;
    Status broken_;
    MemoCollector* memo_;
    Slot slots_[k_batch];
    std::size_t used_ = 0;
    os::LocalTimeFormatter clock_;
};

}  // namespace

// A listing built into a table that is not in place yet.
struct Filesystem::Prepared {
    std::string pattern;
    std::filesystem::path table;
    Status listed;                  // ok, or why the directory could not be read
    Status written = Status::ok();  // ok, or why the table could not be built
    // Entries of the directory that could not be examined.
    struct {
        std::size_t count = 0;
        std::string first, reason;
    } unexamined;
    std::optional<TableBuilder> builder;
    std::size_t entries = 0;
    // Whether the table may be replaced, when that was checked beside the
    // listing (a listing read ahead checks it on its own thread).
    std::optional<Status> replaceable;
};

Filesystem::~Filesystem() {
    for (auto& p : prefetched_)
        if (p.second.valid()) p.second.wait();
}

WorkPool& Filesystem::pool() {
    if (!pool_) pool_ = std::make_unique<WorkPool>();
    return *pool_;
}

Status Filesystem::set_options(const ListingOptions& options, TroubleList* trouble) {
    Exclusions ex;
    for (const auto& g : options.exclusions)
        if (Status s = ex.add(g); !s) return s;
    options_ = options;
    exclusions_ = std::move(ex);
    trouble_ = trouble;
    return {};
}

bool Filesystem::walks() const { return options_.whole_trees || !exclusions_.empty(); }

std::unique_ptr<Filesystem::Prepared> Filesystem::prepare(
    std::string_view pattern, const std::filesystem::path& table,
    const std::function<void(std::size_t)>& progress, int side, WorkPool* pool) const {
    auto out = std::make_unique<Prepared>();
    out->pattern = std::string(pattern);
    out->table = table;
    auto pat = split_pattern(pattern);
    auto dir = paths_->resolve(pat.directory);
    if (!dir) {
        out->listed = Error{"Cannot list " + std::string(pattern), "its drive is not mapped"};
    } else if (pool) {
        return prepare_walk(std::move(out), *dir, pat.names, progress, side, *pool);
    }
    // One level and nothing excluded: the directory's own listing.
    os::Listing entries;
    if (dir) {
        auto read = os::read_directory(
            *dir, [&](std::string_view n) { return wildcard_match(pat.names, n); });
        if (!read)
            out->listed = read.error();
        else
            entries = std::move(read.value());
    }
    if (!out->listed) return out;  // nothing is written for a directory not read whole
    // Names are sorted first, so that the entries can be stored in key order
    // while the threads are still examining the later ones.
    os::sort_by_name(entries);
    out->entries = entries.entries.size();
    auto b = TableBuilder::create(table, listing_layout(match_), std::string("Name"));
    if (!b) {
        out->written = b.status();
        return out;
    }
    b->keep_in_memory();
    // A record of a listing takes its name and a few bytes in the memo.
    if (MemoCollector* m = b->memo())
        m->reserve(entries.names.size() + 16 * entries.entries.size(), entries.entries.size());
    EntryWriter writer(entries, b.value(), match_);
    auto store = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end && out->written; ++i)
            out->written = writer.add(entries.entries[entries.order[i]]);
        return out->written.is_ok();
    };
    os::stat_entries(*dir, entries, os::stat_threads_for(entries.size()), progress, store);
    if (out->written) out->written = writer.flush();
    for (std::uint32_t i : entries.order) {
        const auto& e = entries.entries[i];
        if (e.kind != os::EntryKind::Unknown) continue;
        if (out->unexamined.count++ == 0) {
            out->unexamined.first = std::string(entries.name(e));
            out->unexamined.reason = std::strerror(static_cast<int>(e.size));
        }
    }
    out->builder.emplace(std::move(b.value()));
    return out;
}

std::unique_ptr<Filesystem::Prepared> Filesystem::prepare_walk(
    std::unique_ptr<Prepared> out, const std::filesystem::path& dir, const std::string& names,
    const std::function<void(std::size_t)>& progress, int side, WorkPool& pool) const {
    std::optional<os::TreeListing> tree;
    os::WalkOptions o;
    o.recursive = options_.whole_trees;
    o.one_file_system = options_.one_file_system;
    o.exclusions = &exclusions_;
    if (names != "*.*" && names != "*")
        o.keep_top = [names](std::string_view n) { return wildcard_match(names, n); };
    o.trouble = trouble_;
    o.side = side;
    o.progress = progress;
    // The entries are examined as their names arrive, on the shared pool, and
    // each directory is sorted while the pool still examines the others.
    auto walked = os::walk_tree(dir, o, pool);
    if (!walked)
        out->listed = Error{"Cannot list " + out->pattern, walked.error().why};
    else
        tree.emplace(std::move(walked.value()));
    auto b = TableBuilder::create(out->table, listing_layout(match_), std::string("Name"));
    if (!b) {
        out->written = b.status();
        return out;
    }
    if (tree) {
        // Stored in key order a chunk at a time; each chunk is stored whole
        // (the writer keeps nothing of it) before the next one refills it.
        os::Listing chunk;
        EntryWriter writer(chunk, b.value(), match_);
        Status drained = tree->drain(chunk, 4096, [&] {
            for (auto i : chunk.order)
                if (out->written) out->written = writer.add(chunk.entries[i]);
            if (out->written) out->written = writer.flush();
            return out->written.is_ok();
        });
        if (!drained) {
            out->listed = Error{"Cannot list " + out->pattern, drained.error().why};
            b = TableBuilder::create(out->table, listing_layout(match_),
                                     std::string("Name"));  // empty
            if (!b) {
                out->written = b.status();
                return out;
            }
        }
    }
    out->builder.emplace(std::move(b.value()));
    return out;
}

void Filesystem::prefetch(std::string_view pattern, std::string_view table_path, int side) {
    auto table = paths_->resolve_file(table_path);
    if (!table) return;
    std::string key = std::string(pattern) + '\0' + table->string();
    if (prefetched_.count(key)) return;
    WorkPool* shared = walks() ? &pool() : nullptr;
    prefetched_[key] =
        std::async(std::launch::async, [this, p = std::string(pattern), t = *table, side, shared] {
            auto prepared = prepare(p, t, {}, side, shared);
            if (prepared->listed) prepared->replaceable = check_replaceable(t, file_list_layout());
            return prepared;
        });
}

Status Filesystem::enumfilelist(std::string_view pattern, std::string_view table_path, int side) {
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
        p = prepare(pattern, *table, progress_, side, walks() ? &pool() : nullptr);
    }
    if (progress_) progress_(0);
    // A directory that could not be read (or only in part) leaves the table as
    // it was: a listing is put in place whole or not at all.
    if (!p->listed) return p->listed;
    if (Status k = p->replaceable ? *p->replaceable : check_replaceable(*table, file_list_layout());
        !k)
        return k;
    Status written = p->written;
    if (written) written = p->builder->commit();
    if (p->unexamined.count > 0 && trouble_) {
        // Listed with values that agree with nothing; the user is told which
        // directory holds them.
        const auto& u = p->unexamined;
        trouble_->add({side, "",
                       "cannot examine " + std::to_string(u.count) +
                           (u.count == 1 ? " of its entries (" : " of its entries (first ") +
                           u.first + "): " + u.reason,
                       false});
    }
    // A large listing's names and entries are freed now; the heap gives them
    // back rather than keeping them to the end of the process.
    const bool large = p->entries >= 65536;
    p.reset();
    if (large) os::give_back_free_memory();
    if (!written) return Error{"Cannot write the table " + table->string(), written.error().why};
    return {};
}

}  // namespace host
