// The content step: candidates from one sort of each side's keys, hashes for
// the candidates only, then the Content field added to both tables.
#include "content_step.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "host/os/text.h"
#include "host/tables/table_memo.h"
#include "host/tables/table_writes.h"

namespace dircomp {

namespace fs = std::filesystem;

std::vector<std::string> candidate_fields(const CompareFields& f) {
    // Size always: equal contents mean equal sizes.
    std::vector<std::string> out;
    for (std::size_t k = 0; k < host::k_listed_fields; ++k)
        if (host::k_fields[k].id == host::FieldId::Size || f.compares(host::k_fields[k].id))
            out.emplace_back(host::k_fields[k].name);
    return out;
}

namespace {

host::Result<std::vector<int>> field_indexes(const host::Layout& layout,
                                             const std::vector<std::string>& fields) {
    std::vector<int> out;
    for (const auto& name : fields) {
        int found = -1;
        for (std::size_t i = 0; i < layout.size(); ++i)
            if (host::iequals(layout[i].name, name)) found = static_cast<int>(i);
        if (found < 0)
            return host::Error{"Cannot compare file contents", "a listing has no field " + name};
        out.push_back(found);
    }
    return out;
}

// A record's values of the fields as one text, equal exactly when the values
// are: each value's kind, then its bytes (a text's length first, so that no
// two lists of values run together alike).
void append_key(std::string& k, const host::Value& v) {
    if (const auto* d = std::get_if<double>(&v)) {
        const double x = *d == 0 ? 0.0 : *d;  // -0 equals 0
        k += 'n';
        k.append(reinterpret_cast<const char*>(&x), sizeof x);
    } else if (const auto* t = std::get_if<std::string>(&v)) {
        const auto n = static_cast<std::uint32_t>(t->size());
        k += 't';
        k.append(reinterpret_cast<const char*>(&n), sizeof n);
        k += *t;
    } else {
        k += 'b';
    }
}

// Each record's key text, kept as its 128-bit hash: keys hold whole names,
// which in a deep tree run to kilobytes each. Equal keys have equal hashes,
// so no partner is missed; two unequal keys that shared a hash would only
// have a file read that need not be.
std::vector<host::Hash128> keys_of(const std::vector<host::Row>& rows,
                                   const std::vector<int>& idx) {
    std::vector<host::Hash128> keys;
    keys.reserve(rows.size());
    std::string k;
    for (const auto& r : rows) {
        k.clear();
        for (int i : idx) append_key(k, r[static_cast<std::size_t>(i)]);
        keys.push_back(host::hash_bytes(k.data(), k.size()));
    }
    return keys;
}

struct KeyHash {
    std::size_t operator()(const host::Hash128& h) const {
        std::size_t v;
        std::memcpy(&v, h.data(), sizeof v);
        return v;
    }
};

std::vector<bool> present_in(const std::vector<host::Hash128>& keys,
                             const std::vector<host::Hash128>& other) {
    const std::unordered_set<host::Hash128, KeyHash> there(other.begin(), other.end());
    std::vector<bool> out(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) out[i] = there.contains(keys[i]);
    return out;
}

// f(0) on a thread of its own beside f(1); the first failure, side one's first.
host::Status both_sides(const std::function<host::Status(int)>& f) {
    auto one = std::async(std::launch::async, f, 0);
    host::Status two = f(1);
    host::Status first = one.get();
    return first ? two : first;
}

std::string take_name(host::Row& r, int name_index) {
    if (name_index < 0) return {};
    auto* s = std::get_if<std::string>(&r[static_cast<std::size_t>(name_index)]);
    return s ? std::move(*s) : std::string();
}

void give_name(host::Row& r, int name_index, std::string name) {
    if (name_index < 0) return;
    if (auto* s = std::get_if<std::string>(&r[static_cast<std::size_t>(name_index)]))
        *s = std::move(name);
}

std::string name_of(const host::Row& r, int name_index) {
    if (name_index < 0) return {};
    const auto* s = std::get_if<std::string>(&r[static_cast<std::size_t>(name_index)]);
    return s ? *s : std::string();
}

}  // namespace

// Values compare as the query engine's example elements do: blank agrees with
// blank, texts byte for byte, numbers as numbers (each side's sizes are of
// one kind, so a variant's own equality is the engine's).
host::Result<ContentCandidates> content_candidates(const host::Layout& layout_one,
                                                   const std::vector<host::Row>& one,
                                                   const host::Layout& layout_two,
                                                   const std::vector<host::Row>& two,
                                                   const std::vector<std::string>& fields) {
    auto i1 = field_indexes(layout_one, fields);
    if (!i1) return i1.status();
    auto i2 = field_indexes(layout_two, fields);
    if (!i2) return i2.status();
    const auto k1 = keys_of(one, i1.value());
    const auto k2 = keys_of(two, i2.value());
    return ContentCandidates{present_in(k1, k2), present_in(k2, k1)};
}

host::Result<ContentStepResult> add_content_fields(
    host::Env& env, const CompareFields& fields, const fs::path& dir1, const fs::path& dir2,
    const host::ContentOptions& options, const std::array<const StoredContent*, 2>& stored,
    const std::array<RemoteHashing, 2>& remote) {
    struct Side {
        fs::path table;
        fs::path dir;
        host::Layout layout;
        std::vector<host::Row> rows;
        int name = -1;
        int content = -1;
        std::optional<std::string> key;
    } sides[2];
    const char* tables[2] = {":work:files1.db", ":work:files2.db"};
    // Each side read, and later written, on a thread of its own.
    auto read_side = [&](int s) -> host::Status {
        auto file = env.paths.resolve_file(tables[s]);
        if (!file)
            return host::Error{"Cannot open the table " + std::string(tables[s]),
                               "no working directory"};
        sides[s].dir = s == 0 ? dir1 : dir2;
        auto index_of = [&](std::string_view name) {
            for (std::size_t i = 0; i < sides[s].layout.size(); ++i)
                if (host::iequals(sides[s].layout[i].name, name)) return static_cast<int>(i);
            return -1;
        };
        if (const auto known = env.tables->find(*file); known.table) {
            // The records the run holds for the listing: it is not waited for
            // on the disk, nor read back from it.
            const host::MemoTable& m = *known.table;
            sides[s].table = known.file;
            sides[s].layout = m.layout;
            sides[s].key = m.key;
            sides[s].rows.reserve(m.rows);
            m.for_each([&](const host::MemoValue* v) {
                host::Row& r = sides[s].rows.emplace_back(m.layout.size());
                for (std::size_t f = 0; f < r.size(); ++f) {
                    switch (v[f].kind) {
                        case host::MemoValue::Null:
                            break;
                        case host::MemoValue::Int:
                            r[f] = static_cast<double>(v[f].i);
                            break;
                        case host::MemoValue::Real:
                            r[f] = v[f].d;
                            break;
                        case host::MemoValue::Text:
                            r[f] = std::string(v[f].text());
                            break;
                    }
                }
            });
        } else {
            auto t = host::Table::open(*file);
            if (!t) return t.status();
            auto rows = t->rows();
            if (!rows) return rows.status();
            sides[s].table = *file;
            sides[s].layout = t->layout();
            sides[s].rows = std::move(rows.value());
            sides[s].key = t->key();
        }
        sides[s].name = index_of("Name");
        sides[s].content = index_of(host::k_content_field);
        // A listing that could not be written leaves an earlier run's table.
        if (sides[s].content >= 0)
            return host::Error{"Cannot add the field Content to " + file->string(),
                               "the table has it already"};
        return {};
    };
    if (auto st = both_sides(read_side); !st) return st.error();
    auto cand = content_candidates(sides[0].layout, sides[0].rows, sides[1].layout, sides[1].rows,
                                   candidate_fields(fields));
    if (!cand) return cand.status();
    const std::vector<bool>* is_candidate[2] = {&cand->one, &cand->two};

    // One list for both sides, so that the pool is shared.
    std::vector<host::ContentItem> items;
    std::vector<std::pair<int, std::size_t>> owner;
    // The candidates of a side hashed on another machine, and their rows.
    std::vector<std::string> away[2];
    std::vector<std::size_t> away_rows[2];
    for (int s = 0; s < 2; ++s)
        for (std::size_t r = 0; r < sides[s].rows.size(); ++r) {
            if (!(*is_candidate[s])[r] || stored[static_cast<std::size_t>(s)]) continue;
            if (remote[static_cast<std::size_t>(s)]) {
                away[s].push_back(name_of(sides[s].rows[r], sides[s].name));
                away_rows[s].push_back(r);
            } else {
                // Lent to the item, and given back below: names may be long.
                items.push_back(
                    {static_cast<std::size_t>(s), take_name(sides[s].rows[r], sides[s].name)});
                owner.emplace_back(s, r);
            }
        }
    // The other machines hash theirs while this one hashes its own.
    std::future<host::Result<host::ContentResult>> away_hashed[2];
    for (int s = 0; s < 2; ++s)
        if (remote[static_cast<std::size_t>(s)])
            away_hashed[s] = std::async(std::launch::async, remote[static_cast<std::size_t>(s)],
                                        std::cref(away[s]));
    auto hashed = host::hash_contents({sides[0].dir, sides[1].dir}, items, options);
    std::optional<host::Result<host::ContentResult>> away_result[2];
    for (int s = 0; s < 2; ++s)
        if (away_hashed[s].valid()) away_result[s].emplace(away_hashed[s].get());
    if (!hashed) return hashed.status();
    for (auto& a : away_result)
        if (a && !*a) return a->status();

    ContentStepResult out;
    std::vector<host::Value> values[2];
    for (int s = 0; s < 2; ++s) values[s].resize(sides[s].rows.size());
    for (int s = 0; s < 2; ++s) {
        if (!away_result[s]) continue;
        const host::ContentResult& got = away_result[s]->value();
        for (std::size_t k = 0; k < away[s].size(); ++k) {
            const std::size_t r = away_rows[s][k];
            if (!got.failures[k].empty()) {
                values[s][r] = host::unreadable_text(s + 1, away[s][k]);
                out.trouble.push_back({s + 1, away[s][k], got.failures[k]});
            } else {
                values[s][r] = got.texts[k];
            }
        }
    }
    // Entries that failed for a fault of a directory on their way: one trouble
    // for each such directory and reason, however many entries lie beneath it.
    struct Beneath {
        std::size_t count = 0;
        std::string first;
    };
    std::map<std::tuple<int, std::string, std::string>, Beneath> beneath;
    std::vector<host::Trouble> own;
    for (std::size_t k = 0; k < items.size(); ++k) {
        const auto [s, r] = owner[k];
        const std::string& name = items[k].name;
        if (hashed->failures[k].empty()) {
            values[s][r] = hashed->texts[k];
            continue;
        }
        values[s][r] = host::unreadable_text(s + 1, name);
        const auto& dir = hashed->faulty_dirs[k];
        if (!dir) {
            own.push_back({s + 1, name, hashed->failures[k]});
            continue;
        }
        Beneath& b = beneath[{s + 1, *dir, hashed->failures[k]}];
        const std::string relative = dir->empty() ? name : name.substr(dir->size() + 1);
        if (b.count++ == 0 || relative < b.first) b.first = relative;
    }
    for (std::size_t k = 0; k < items.size(); ++k)
        give_name(sides[owner[k].first].rows[owner[k].second], sides[owner[k].first].name,
                  std::move(items[k].name));
    // A directory gone along with its sub-tree is said once, with the sub-tree.
    for (auto& t : own)
        if (!beneath.contains({t.side, t.name, t.reason})) out.trouble.push_back(std::move(t));
    for (const auto& [key, b] : beneath) {
        const auto& [side, dir, why] = key;
        out.trouble.push_back(
            {side, dir,
             "cannot compare the contents of " + std::to_string(b.count) +
                 (b.count == 1 ? " entry beneath it (" : " entries beneath it (first ") + b.first +
                 "): " + why});
    }
    out.hashing = std::move(hashed.value());
    for (int s = 0; s < 2; ++s) {
        const StoredContent* kept = stored[static_cast<std::size_t>(s)];
        if (!kept) continue;
        for (std::size_t r = 0; r < sides[s].rows.size(); ++r) {
            if (!(*is_candidate[s])[r]) continue;
            const std::string name = name_of(sides[s].rows[r], sides[s].name);
            auto it = kept->find(name);
            // The snapshot's own unreadable text names no side: made anew
            // here, so that it matches nothing on the other side either.
            if (it == kept->end() || it->second.starts_with("unreadable ")) {
                values[s][r] = host::unreadable_text(s + 1, name);
                out.trouble.push_back({s + 1, name,
                                       it == kept->end()
                                           ? "the snapshot holds no content hash for it"
                                           : "it could not be read when the snapshot was taken"});
            } else {
                values[s][r] = it->second;
            }
        }
    }
    const host::Field field = host::field_info(host::FieldId::Content).field();
    // Each table written anew from the records in hand, with one more field:
    // as fast as the listing's own writing, and put in place with one rename.
    auto write_side = [&](int s) -> host::Status {
        host::Layout layout = sides[s].layout;
        layout.push_back(field);
        for (std::size_t r = 0; r < sides[s].rows.size(); ++r)
            sides[s].rows[r].push_back(std::move(values[s][r]));
        if (host::memo::enabled()) {
            // Kept in memory as well, so that the queries after it merge
            // there; the file is built from the records in the background.
            host::MemoCollector memo(layout);
            bool kept = true;
            for (const auto& row : sides[s].rows) kept = kept && memo.add_row(row);
            if (kept)
                if (auto t = memo.finish(sides[s].key))
                    return host::writes::write(sides[s].table, std::move(t));
        }
        return host::write_table(sides[s].table, layout, sides[s].rows, sides[s].key);
    };
    if (auto st = both_sides(write_side); !st) return st.error();
    return out;
}

}  // namespace dircomp
