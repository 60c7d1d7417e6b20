// Directory tests and listings.
#include "filesystem.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <numeric>
#include <optional>

#include <sqlite3.h>

#include "host/os/os.h"
#include "host/os/text.h"
#include "host/tables/fields.h"
#include "host/tables/table.h"
#include "host/tables/table_memo.h"
#include "host/tables/table_writes.h"

namespace host {

namespace fs = std::filesystem;

namespace {
// The size a directory of a few dozen entries gives (one block on disk; on
// tmpfs a few bytes an entry, for a couple of hundred).
constexpr std::int64_t k_small_directory = 4096;
// Entries drained between two hand-backs of the walk's freed memory.
constexpr std::size_t k_give_back_every = 1 << 18;
}  // namespace

EntryPattern split_pattern(std::string_view pattern) {
    auto pos = pattern.find_last_of("\\/");
    if (pos == std::string_view::npos) return {"", std::string(pattern)};
    return {std::string(pattern.substr(0, pos + 1)), std::string(pattern.substr(pos + 1))};
}

namespace {
// A pattern's directory as it was typed, for messages: the user never typed
// the "\\*.*" the run adds.
std::string shown_directory(std::string_view pattern) {
    std::string d = split_pattern(pattern).directory;
    while (d.size() > 1 && (d.back() == '\\' || d.back() == '/')) d.pop_back();
    return d.empty() ? std::string(pattern) : d;
}
}  // namespace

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

Layout listing_layout(const MatchFields& m) {
    Layout l = file_list_layout();
    if (m.name_key) l.push_back(field_info(FieldId::NameKey).field());
    if (m.moment) l.push_back(field_info(FieldId::Moment).field());
    return l;
}

std::int64_t next_unexamined() {
    static std::atomic<std::int64_t> n{0};
    return ++n;
}

namespace {

// Stores entries into the listing table through a BatchInsert, each record's
// values made by its fields (fields.h). Texts are bound without a copy: each
// record's texts live in its slot until the statement has run.
class EntryWriter {
  public:
    static constexpr std::size_t k_batch = BatchInsert::k_batch;

    // With a pool, the records are stored there, a block at a time in their
    // order, while this thread prepares the next block.
    // `expected` records, about: a small listing takes a block of its size.
    EntryWriter(const os::Listing& l, TableBuilder& b, const MatchFields& m,
                WorkPool* pool = nullptr, std::size_t expected = k_block)
        : l_(l), m_(m), memo_(b.memo()), pool_(pool) {
        if (take_records()) {
            auto ins = BatchInsert::prepare(b.db(), sql::quote_ident(b.sql_name()),
                                            static_cast<int>(records_.width()));
            if (ins)
                insert_ = std::move(ins.value());
            else
                broken_ = ins.status();
        }
        filling_ = std::make_unique<Block>(std::clamp<std::size_t>(expected, 1, k_block));
    }
    // Into the memo alone: the table is built from it later, off the listing's path.
    EntryWriter(const os::Listing& l, MemoCollector& memo, const MatchFields& m)
        : l_(l), m_(m), memo_(&memo), pool_(nullptr), memo_only_(true) {
        take_records();
    }
    EntryWriter(const EntryWriter&) = delete;
    EntryWriter& operator=(const EntryWriter&) = delete;
    ~EntryWriter() {
        if (pool_) close();
    }

    Status add(const os::EntryInfo& e) {
        if (!broken_) return broken_;
        Slot& slot = memo_only_ ? one_ : filling_->slots[filling_->used++];
        slot.e = e;
        slot.known = e.kind != os::EntryKind::Unknown;
        if (slot.known) {
            slot.attrs = entry_attributes(l_, e);
        } else {
            slot.unknown = next_unexamined();
            slot.attrs = "?" + std::to_string(slot.unknown);
        }
        // A directory matched by name alone shows no size or times either.
        slot.plain = slot.known && m_.directories_by_name && e.kind == os::EntryKind::Directory;
        slot.timed = slot.known && !slot.plain && e.has_time();
        if (slot.timed) clock_.format(e.mtime, slot.date, slot.time);
        if (m_.name_key) slot.key = name_key(l_.name(e), *m_.name_key);
        if (m_.moment)
            slot.moment = slot.timed ? moment_of(std::string_view(slot.date, 10),
                                                 std::string_view(slot.time, 8))
                                     : std::nullopt;
        if (memo_) remember(slot);
        if (memo_only_) {
            // The key's order, as the table will check it: each name after
            // the one before, byte for byte.
            const std::string_view name = l_.name(e);
            if (rows_++ > 0 && !(std::string_view(last_name_) < name)) ordered_ = false;
            last_name_.assign(name);
            return {};
        }
        if (filling_->used < filling_->capacity) return {};
        return hand_on();
    }

    // Whether the records came in strictly rising order of their names.
    bool ordered() const { return ordered_; }

    // Stores everything added so far, and returns once it is stored.
    Status flush() {
        if (!broken_) return broken_;
        if (memo_only_) return {};
        if (filling_->used > 0)
            if (Status s = hand_on(); !s) return s;
        if (!pool_) return {};
        wait_stored();
        std::lock_guard lock(mutex_);
        if (!failed_) broken_ = failed_;
        return failed_;
    }

  private:
    struct Slot {
        os::EntryInfo e;  // a copy: the caller's may be gone before the batch is stored
        bool known = false, timed = false;
        bool plain = false;        // a directory written without size and times
        std::int64_t unknown = 0;  // for an entry not examined: its number
        std::string attrs;
        char date[10] = {}, time[8] = {};
        std::string key;                     // NameKey
        std::optional<std::int64_t> moment;  // Moment
    };

    // The fields of the listing's layout, whose values make each record.
    bool take_records() {
        auto r = ListedRecords::of(listing_layout(m_));
        if (!r) {
            broken_ = r.status();
            return false;
        }
        records_ = std::move(r.value());
        return true;
    }

    // The record of a slot, as the table will give it back.
    void record(const Slot& slot, MemoValue* v) const {
        ListedEntry x;
        x.name = l_.name(slot.e);
        x.known = slot.known;
        x.unknown = slot.unknown;
        x.plain = slot.plain;
        x.size = slot.e.size;
        x.attributes = slot.attrs;
        x.timed = slot.timed;
        x.date = slot.date;
        x.time = slot.time;
        x.key = slot.key;
        x.moment = slot.moment;
        records_.make(x, v);
    }

    // For the memo.
    void remember(const Slot& slot) {
        MemoValue v[k_most_fields];
        record(slot, v);
        memo_->add(v);
    }

    Status bind(sql::Stmt& ins, int at, const Slot& slot) const {
        MemoValue v[k_most_fields];
        record(slot, v);
        return bind_values(ins, at + 1, v, records_.width());
    }

    static constexpr std::size_t k_block = 32 * k_batch;  // records handed on at a time
    static constexpr std::size_t k_queued = 8;            // blocks waiting at most

    struct Block {
        explicit Block(std::size_t n)
            : slots(std::make_unique_for_overwrite<Slot[]>(n)), capacity(n) {}
        std::unique_ptr<Slot[]> slots;
        std::size_t capacity;
        std::size_t used = 0;
    };

    // Stores a block's records, k_batch to a statement.
    Status store(const Block& b) {
        Status s;
        for (std::size_t at = 0; s && at < b.used; at += k_batch)
            s = insert_.insert(std::min(k_batch, b.used - at),
                               [&](sql::Stmt& st, std::size_t k, int first) {
                                   return bind(st, first - 1, b.slots[at + k]);
                               });
        return s;
    }

    // Hands the block being filled on to be stored, and takes an empty one.
    Status hand_on() {
        if (!pool_) {
            Status s = store(*filling_);
            filling_->used = 0;
            if (!s) broken_ = s;
            return s;
        }
        std::unique_lock lock(mutex_);
        if (!storing_) {
            // One task stores every block in turn, on one thread, where the
            // table's pages stay in that core's cache.
            storing_ = true;
            pool_->submit_long([this] { store_blocks(); });
        }
        if (queue_.size() >= k_queued) {
            // Until the queue is half empty: a thread woken for every block
            // waits for a core every time on a busy machine.
            waiting_ = true;
            stored_.wait(lock, [&] { return queue_.size() <= k_queued / 2 || !failed_; });
            waiting_ = false;
        }
        if (!failed_) {
            broken_ = failed_;
            return broken_;
        }
        queue_.push_back(std::move(filling_));
        if (!spare_.empty()) {
            filling_ = std::move(spare_.back());
            spare_.pop_back();
        }
        const bool wake = idle_;
        lock.unlock();
        if (wake) queued_.notify_one();
        if (!filling_) filling_ = std::make_unique<Block>(k_block);
        return {};
    }

    // Waits until every block handed on is stored.
    void wait_stored() {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        stored_.wait(lock, [&] { return queue_.empty() && !busy_; });
        waiting_ = false;
    }

    // Ends the task that stores the blocks, once they are stored.
    void close() {
        std::unique_lock lock(mutex_);
        closing_ = true;
        queued_.notify_one();
        waiting_ = true;
        stored_.wait(lock, [&] { return !storing_; });
    }

    // On a worker of the pool: stores the blocks in their order as they come.
    void store_blocks() {
        std::unique_lock lock(mutex_);
        for (;;) {
            idle_ = true;
            queued_.wait(lock, [&] { return !queue_.empty() || closing_; });
            idle_ = false;
            if (queue_.empty()) break;
            std::unique_ptr<Block> b = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            const bool ok = failed_.is_ok();
            lock.unlock();
            Status s = ok ? store(*b) : Status();
            b->used = 0;
            lock.lock();
            busy_ = false;
            if (!s) failed_ = s;
            spare_.push_back(std::move(b));
            if (waiting_ && (queue_.size() <= k_queued / 2 || !failed_)) stored_.notify_all();
        }
        storing_ = false;
        stored_.notify_all();  // under the lock: the writer goes once it is released
    }

    const os::Listing& l_;
    const MatchFields& m_;
    ListedRecords records_;
    BatchInsert insert_;
    Status broken_;
    MemoCollector* memo_;
    WorkPool* pool_;
    bool memo_only_ = false;
    Slot one_;  // the record being remembered, when nothing is stored here
    std::size_t rows_ = 0;
    std::string last_name_;  // a copy: the listing comes a chunk at a time
    bool ordered_ = true;
    std::unique_ptr<Block> filling_;
    os::LocalTimeFormatter clock_;

    std::mutex mutex_;                // guards what follows
    std::condition_variable queued_;  // for the task: a block, or the end
    std::condition_variable stored_;  // for the writer: room, or all stored
    bool idle_ = false;               // the task waits for a block
    bool waiting_ = false;            // the writer waits on stored_
    std::deque<std::unique_ptr<Block>> queue_;
    std::vector<std::unique_ptr<Block>> spare_;
    bool storing_ = false;  // the task that stores them runs
    bool busy_ = false;     // and is storing one
    bool closing_ = false;
    Status failed_;
};

}  // namespace

// A listing built into a table that is not in place yet.
struct Filesystem::Prepared {
    std::string pattern;
    std::filesystem::path table;
    Status listed;                  // ok, or why the directory could not be read
    Status written = Status::ok();  // ok, or why the table could not be built
    std::optional<TableBuilder> builder;
    // Or the records alone, which the table is built from when it is put in place.
    std::shared_ptr<MemoCollector> memo;
    bool ordered = false;  // the memo's records came in key order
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

std::unique_ptr<Filesystem::Prepared> Filesystem::prepare(
    std::string_view pattern, const std::filesystem::path& table,
    const std::function<void(std::size_t)>& progress, int side, WorkPool& pool) const {
    auto out = std::make_unique<Prepared>();
    out->pattern = std::string(pattern);
    out->table = table;
    auto pat = split_pattern(pattern);
    auto dir = paths_->resolve(pat.directory);
    if (!dir) {
        out->listed = Error{"Cannot list " + shown_directory(pattern), "its drive is not mapped"};
        return out;
    }
    // One level is the walk at depth 0. The entries are examined as their
    // names arrive, on the shared pool, and each directory is sorted while the
    // pool still examines the others.
    os::WalkOptions o;
    o.recursive = options_.whole_trees;
    o.one_file_system = options_.one_file_system;
    o.exclusions = &exclusions_;
    if (pat.names != "*.*" && pat.names != "*")
        o.keep_top = [names = pat.names](std::string_view n) { return wildcard_match(names, n); };
    o.trouble = trouble_;
    o.side = side;
    o.progress = progress;
    o.needs = listed_needs();
    // The working directory changes while the run lists: it is in no listing.
    o.left_out = paths_->work_dir_in_listing(*dir, options_.whole_trees).value_or("");
    auto walked = os::walk_tree(*dir, o, pool);
    if (!walked) {
        // Nothing is written for a directory not read whole.
        out->listed = walked.status();
        return out;
    }
    os::TreeListing& tree = walked.value();
    out->entries = tree.entries();
    // What the pool's threads took for reading and examining goes back
    // before the memo grows.
    if (out->entries >= 65536) os::give_back_free_memory();
    os::Listing chunk;
    auto drain = [&](EntryWriter& writer) {
        std::size_t drained_entries = 0;
        Status drained = tree.drain(chunk, 4096, [&] {
            for (auto i : chunk.order)
                if (out->written) out->written = writer.add(chunk.entries[i]);
            if (out->written) out->written = writer.flush();
            // What the walk held of the entries drained so far was freed on
            // the pool's threads, into their heaps, where the memo growing on
            // this thread cannot reuse it: given back to the system now and
            // then, so that the walk shrinks while the memo grows.
            drained_entries += chunk.entries.size();
            if (drained_entries % k_give_back_every < chunk.entries.size())
                os::give_back_free_memory();
            return out->written.is_ok();
        });
        if (!drained) out->listed = drained;
        out->ordered = writer.ordered();
    };
    // A whole tree is kept in memory as one level is: the memo keeps of each
    // relative name only what follows the start it shares with the name
    // before (its folders), so a tree takes about what its own names do.
    const bool remember = memo::enabled();
    if (remember && writes::deferring()) {
        // Only remembered here: the table is built from the memo on a thread
        // of the batch while the run goes on, and put in place at its step
        // like any other. (Outside a batch it is stored as it is drained,
        // which the caller waits for anyway.)
        auto memo = std::make_shared<MemoCollector>(listing_layout(match_));
        memo->reserve(tree.name_bytes() + 16 * out->entries, out->entries);
        EntryWriter writer(chunk, *memo, match_);
        drain(writer);
        if (out->listed) out->memo = std::move(memo);
        return out;
    }
    auto b = TableBuilder::create(table, listing_layout(match_), std::string("Name"));
    if (!b) {
        out->written = b.status();
        return out;
    }
    if (remember) b->keep_in_memory();
    // Stored in key order, the table only ever changes its last pages: a
    // small page cache serves as well as a large one, and both listings hold
    // theirs at once.
    (void)b->db().exec("PRAGMA cache_size=-512");
    if (MemoCollector* m = b->memo())
        m->reserve(tree.name_bytes() + 16 * out->entries, out->entries);
    {
        // Each chunk is stored whole (the writer keeps nothing of it) before
        // the next one refills it.
        EntryWriter writer(chunk, b.value(), match_, &pool, out->entries);
        drain(writer);
    }
    if (out->listed) out->builder.emplace(std::move(b.value()));
    return out;
}

void Filesystem::prefetch(std::string_view pattern, std::string_view table_path, int side) {
    auto table = paths_->resolve_file(table_path);
    if (!table) return;
    std::string key = std::string(pattern) + '\0' + table->string();
    if (prefetched_.count(key)) return;
    // A directory of a block or less is listed in less time than a thread
    // takes to start and hand its work back: it is listed in its own step.
    if (!options_.whole_trees) {
        auto dir = paths_->resolve(split_pattern(pattern).directory);
        const auto st = dir ? os::file_status(*dir, true) : std::nullopt;
        if (st && st->directory && st->size <= k_small_directory) return;
    }
    WorkPool* shared = &pool();
    prefetched_[key] =
        std::async(std::launch::async, [this, p = std::string(pattern), t = *table, side, shared] {
            auto prepared = prepare(p, t, {}, side, *shared);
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
        p = prepare(pattern, *table, progress_, side, pool());
    }
    if (progress_) progress_(0);
    // A directory that could not be read (or only in part) leaves the table as
    // it was: a listing is put in place whole or not at all.
    if (!p->listed) return p->listed;
    if (Status k = p->replaceable ? *p->replaceable : check_replaceable(*table, file_list_layout());
        !k)
        return k;
    Status written = p->written;
    if (written && p->memo) {
        // Kept in name order, each name once; a name read twice (the
        // directory changed while it was read) is what the table's key refuses.
        const bool usable = p->memo->usable();
        auto t = p->memo->finish(std::string("Name"), p->ordered);
        p->memo.reset();
        if (t) {
            written = writes::write(*table, std::move(t));
        } else if (usable) {
            // Nothing is written: the listing is not one the directory holds.
            auto dir = paths_->resolve(split_pattern(pattern).directory);
            return Error{"Cannot read the directory " +
                             (dir ? dir->string() : split_pattern(pattern).directory),
                         "two of its entries have the same name (it changed while it was "
                         "read); compare again"};
        } else {
            written = Error{"", "an entry's values cannot be stored"};
        }
    } else if (written) {
        written = p->builder->commit();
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
