// Match keys: names normalised with utf8proc, moments read from the listing's
// texts, and the rebuild that adds them to a table.
#include "match_keys.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include <sqlite3.h>
#include <utf8proc.h>

#include "host/os/text.h"
#include "host/tables/table.h"
#include "host/tables/table_memo.h"

namespace host {

namespace {

// The bytes are read as unsigned char because a plain char may be signed, and a byte such as 0xC3
// would then be negative and pass for ASCII. An empty text counts as ASCII.
bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// One component; empty on an invalid sequence (the caller keeps the bytes).
std::optional<std::string> normalise(std::string_view s, NameMatch mode) {
    // NFC leaves ASCII as it is and case folding changes only A to Z in it, so this branch gives
    // what utf8proc would give without calling it.
    if (ascii(s)) {
        std::string out(s);
        if (mode == NameMatch::NoCase)
            for (auto& c : out)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    // UTF8PROC_NULLTERM is left out, so utf8proc_map goes by the length it is passed; a
    // string_view need not end in a zero byte.
    int options = UTF8PROC_STABLE | UTF8PROC_COMPOSE;
    if (mode == NameMatch::NoCase) options |= UTF8PROC_CASEFOLD;
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
                                            static_cast<utf8proc_ssize_t>(s.size()), &out,
                                            static_cast<utf8proc_option_t>(options));
    // utf8proc_map allocates its result with malloc, hence std::free. Ownership is taken before
    // the error test so that each return below releases it; on an error the pointer is null, which
    // is harmless.
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    if (n < 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as the last months of the year before, which puts a leap day at
    // the very end of the shifted year.
    y -= m <= 2;
    // Division in C++ rounds towards zero, so a negative year is first moved down by 399 to round
    // downwards: -1 gives era -1, and yoe stays within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March: 1 March gives 0, 1 January gives (153 * 10 + 2) / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and
    // doe 135080; 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The caller makes sure that `at + n` lies within `s`. On failure `out` may hold the digits read
// so far, so it counts only when the result is true.
bool digits(std::string_view s, size_t at, size_t n, int& out) {
    out = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// The SQL form of name_key: the second argument is the NameMatch value as an integer, which
// add_match_fields writes into the query. A name that is not text, NULL included, is passed
// through unchanged.
void name_key_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) != SQLITE_TEXT) {
        sqlite3_result_value(ctx, argv[0]);
        return;
    }
    // The text is fetched before its length: sqlite3_value_text may convert the value to UTF-8,
    // and sqlite3_value_bytes then counts the bytes of that form.
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int n = sqlite3_value_bytes(argv[0]);
    const auto mode = static_cast<NameMatch>(sqlite3_value_int(argv[1]));
    const std::string k = name_key(std::string_view(p, static_cast<size_t>(n)), mode);
    // SQLITE_TRANSIENT makes SQLite copy the bytes, since `k` is gone when this function returns.
    sqlite3_result_text(ctx, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
}

// The view points into SQLite's own value and serves only during the call. A value that is not
// text becomes an empty view, which moment_of turns down by its length.
std::string_view text_of(sqlite3_value* v) {
    if (sqlite3_value_type(v) != SQLITE_TEXT) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
    return {p, static_cast<size_t>(sqlite3_value_bytes(v))};
}

void moment_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (auto m = moment_of(text_of(argv[0]), text_of(argv[1])))
        sqlite3_result_int64(ctx, *m);
    else
        sqlite3_result_null(ctx);
}

}  // namespace

std::optional<NameMatch> parse_name_match(std::string_view text) {
    const std::string w = ascii_lower(text);
    if (w == "exact") return NameMatch::Exact;
    if (w == "nfc") return NameMatch::Nfc;
    if (w == "nocase") return NameMatch::NoCase;
    return std::nullopt;
}

// The inverse of parse_name_match: each word returned here is read back as the same mode.
const char* name_match_word(NameMatch m) {
    switch (m) {
        case NameMatch::Nfc:
            return "nfc";
        case NameMatch::NoCase:
            return "nocase";
        case NameMatch::Exact:
            break;
    }
    return "exact";
}

// The name is cut at its separators so that an invalid sequence costs only its own component the
// normalisation. Separators are copied as they stand, so "A/B" and "A\B" keep different keys;
// under NoCase "Docs/Read.TXT" becomes "docs/read.txt".
std::string name_key(std::string_view name, NameMatch mode) {
    if (mode == NameMatch::Exact) return std::string(name);
    if (ascii(name) && mode == NameMatch::Nfc) return std::string(name);
    std::string out;
    out.reserve(name.size());
    size_t start = 0;
    // The loop runs one step past the last byte so that the final component, which no separator
    // follows, is added too.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
        const std::string_view part = name.substr(start, i - start);
        if (auto k = normalise(part, mode))
            out += *k;
        else
            out += part;
        if (i < name.size()) out += name[i];
        start = i + 1;
    }
    return out;
}

std::optional<std::int64_t> moment_of(std::string_view date, std::string_view time) {
    // The lengths are checked first because the separator tests and `digits` index the texts
    // without looking at their bounds.
    if (date.size() != 10 || time.size() != 8) return std::nullopt;
    if (date[4] != '-' || date[7] != '-' || time[2] != ':' || time[5] != ':') return std::nullopt;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (!digits(date, 0, 4, y) || !digits(date, 5, 2, mo) || !digits(date, 8, 2, d) ||
        !digits(time, 0, 2, h) || !digits(time, 3, 2, mi) || !digits(time, 6, 2, s))
        return std::nullopt;
    // Second 60 is let through for leap seconds; 23:59:60 gives the same number as 00:00:00 of the
    // next day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return std::nullopt;
    return days_from_civil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
           std::int64_t{h} * 3600 + std::int64_t{mi} * 60 + s;
}

// Works in two passes over the records: the first keeps only a hash and a row number for each, the
// second fetches keys and names for just the rows whose hashes coincide. Full keys are thus held
// in memory only for likely duplicates.
Result<std::vector<std::vector<std::string>>> folded_names(const std::filesystem::path& table,
                                                           NameMatch mode, Catalog& tables) {
    const std::string what = "Cannot look for names that fold together in " + table.string();
    const std::shared_ptr<const MemoTable> memo = tables.records(table);
    std::optional<Table> file;
    Layout layout;
    if (memo) {
        layout = memo->layout;
    } else {
        auto t = Table::open(table);
        if (!t) return t.error();
        layout = t->layout();
        // The opened table moves out of this block because both passes below read from it.
        file.emplace(std::move(t.value()));
    }
    int name_at = -1, key_at = -1;
    for (std::size_t k = 0; k < layout.size(); ++k) {
        if (iequals(layout[k].name, "Name")) name_at = static_cast<int>(k);
        if (iequals(layout[k].name, k_name_key_field)) key_at = static_cast<int>(k);
    }
    if (name_at < 0) return Error{what, "the table has no Name field"};
    // Calls f(row, name, key) for every record in table order.
    std::string computed;
    auto each = [&](const std::function<void(std::size_t, std::string_view, std::string_view)>& f)
        -> Status {
        std::size_t row = 0;
        auto one = [&](std::string_view name, std::optional<std::string_view> key) {
            // A record without a text NameKey gets its key computed here. `computed` is
            // overwritten by the next such record, so `f` must copy a key it wants to keep.
            if (!key) {
                computed = name_key(name, mode);
                key = computed;
            }
            f(row++, name, *key);
        };
        if (memo) {
            memo->for_each([&](const MemoValue* v) {
                // Without a NameKey column the index falls back to Name merely to stay valid; the
                // test of `key_at` below then passes no key.
                const MemoValue& k = v[key_at < 0 ? name_at : key_at];
                one(v[name_at].text(), key_at >= 0 && k.kind == MemoValue::Text
                                           ? std::optional<std::string_view>(k.text())
                                           : std::nullopt);
            });
            return {};
        }
        auto text = [](const Value& v) -> std::string_view {
            const auto* s = std::get_if<std::string>(&v);
            return s ? std::string_view(*s) : std::string_view();
        };
        return file->for_each([&](const Row& r) {
            const auto* k = key_at >= 0
                                ? std::get_if<std::string>(&r[static_cast<std::size_t>(key_at)])
                                : nullptr;
            one(text(r[static_cast<std::size_t>(name_at)]),
                k ? std::optional<std::string_view>(*k) : std::nullopt);
            return true;
        });
    };
    // A hash of each key first, 16 bytes a record; only the records whose
    // hashes meet are looked at again, by their keys.
    struct Hashed {
        std::uint64_t hash;
        std::size_t row;
    };
    std::vector<Hashed> hashes;
    if (Status s = each([&](std::size_t row, std::string_view, std::string_view key) {
            hashes.push_back({std::hash<std::string_view>{}(key), row});
        });
        !s)
        return Error{what, s.error().why};
    // Equal hashes become neighbours, so one sweep finds every run of two or more.
    std::sort(hashes.begin(), hashes.end(), [](const Hashed& a, const Hashed& b) {
        return a.hash != b.hash ? a.hash < b.hash : a.row < b.row;
    });
    std::vector<std::size_t> suspects;
    for (std::size_t i = 0; i < hashes.size();) {
        std::size_t j = i + 1;
        while (j < hashes.size() && hashes[j].hash == hashes[i].hash) ++j;
        if (j - i > 1)
            for (std::size_t k = i; k < j; ++k) suspects.push_back(hashes[k].row);
        i = j;
    }
    // Swapping with an empty vector gives the memory back before the second pass, which `clear`
    // would not do.
    std::vector<Hashed>().swap(hashes);
    std::vector<std::vector<std::string>> groups;
    if (suspects.empty()) return groups;
    // Back into table order, so that the second pass can match rows with the single index `next`
    // moving forward. This relies on both passes numbering the records alike.
    std::sort(suspects.begin(), suspects.end());
    std::vector<std::pair<std::string, std::string>> keyed;  // key, name
    std::size_t next = 0;
    if (Status s = each([&](std::size_t row, std::string_view name, std::string_view key) {
            if (next < suspects.size() && suspects[next] == row) {
                keyed.emplace_back(key, name);
                ++next;
            }
        });
        !s)
        return Error{what, s.error().why};
    // Sorting by key and then name brings equal keys together with their names already in byte
    // order. Rows whose hashes met by chance have different keys and fall out as runs of one.
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < keyed.size();) {
        std::size_t j = i + 1;
        while (j < keyed.size() && keyed[j].first == keyed[i].first) ++j;
        if (j - i > 1) {
            auto& g = groups.emplace_back();
            for (std::size_t k = i; k < j; ++k) g.push_back(std::move(keyed[k].second));
        }
        i = j;
    }
    std::sort(groups.begin(), groups.end());
    return groups;
}

// Reads the layout first, then fills a new table by a single INSERT from the old one, with SQL
// functions computing the added columns. `layout` and `select` grow in step, because the INSERT
// pairs columns by position.
Status add_match_fields(const HostPaths& paths, std::string_view table_path,
                        const MatchFields& fields) {
    if (!fields.any()) return {};
    auto file = paths.resolve_file(table_path);
    if (!file)
        return Error{"Cannot add match fields to " + std::string(table_path),
                     "its drive is not mapped"};
    Layout layout;
    std::optional<std::string> key;
    std::string source_table;
    std::string select;
    {
        auto t = Table::open(*file);
        if (!t) return t.status();
        key = t->key();
        source_table = t->sql_name();
        for (const auto& f : t->layout()) {
            // Only a field being requested now is dropped, to be appended again below; a NameKey
            // present when just Moment is asked for is carried over like any other field.
            const bool ours = (fields.name_key && iequals(f.name, k_name_key_field)) ||
                              (fields.moment && iequals(f.name, k_moment_field));
            if (ours) continue;
            layout.push_back(f);
            select += (select.empty() ? "" : ", ") + sql::quote_ident(f.name);
        }
        if (t->field_index("Name") < 0 ||
            (fields.moment && (t->field_index("Date") < 0 || t->field_index("Time") < 0)))
            return Error{"Cannot add match fields to " + file->string(),
                         "the table is not in the file-list layout"};
    }
    if (fields.name_key) {
        layout.push_back(field_info(FieldId::NameKey).field());
        select += ", dircomp_name_key(\"Name\", " +
                  std::to_string(static_cast<int>(*fields.name_key)) + ")";
    }
    if (fields.moment) {
        layout.push_back(field_info(FieldId::Moment).field());
        select += ", dircomp_moment(\"Date\", \"Time\")";
    }
    auto b = TableBuilder::create(*file, layout, key);
    if (!b) return b.status();
    // SQLite functions belong to a connection, so both are defined on the builder's, which runs
    // the INSERT.
    if (auto s = b->db().define_function("dircomp_name_key", 2, name_key_fn); !s) return s;
    if (auto s = b->db().define_function("dircomp_moment", 2, moment_fn); !s) return s;
    // The path is bound as a parameter, so a quote in it cannot break the statement.
    auto attach = b->db().prepare("ATTACH ? AS src");
    if (!attach) return attach.status();
    if (auto s = attach->bind_text(1, file->string()); !s) return s;
    if (auto s = attach->run(); !s) return s;
    // Records go in by key order, or in their former rowid order when the table has no key.
    const std::string order = key ? sql::quote_ident(*key) : std::string("rowid");
    if (auto s = b->db().exec("INSERT INTO main." + sql::quote_ident(b->sql_name()) + " SELECT " +
                              select + " FROM src." + sql::quote_ident(source_table) +
                              " ORDER BY " + order);
        !s)
        return Error{"Cannot add match fields to " + file->string(), s.error().why};
    // Each failure above returns before this call, leaving the new table uncommitted.
    return b->commit();
}

}  // namespace host
