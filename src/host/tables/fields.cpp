// The comparison fields' table and their values in a listing.
#include "fields.h"

#include <string>

#include <sqlite3.h>

#include "host/os/text.h"

namespace host {

namespace {

// Checks k_fields while compiling, because field_info uses a FieldId as its index, and derives
// listing records and the snapshot's columns from that table. ListedRecords::of looks up a
// layout's names once, so that make() only calls one function per field for each entry. Text
// values are borrowed throughout, down to the binding in bind_values, so the characters they point
// at must outlive their use.
constexpr bool in_order() {
    for (std::size_t k = 0; k < std::size(k_fields); ++k)
        if (static_cast<std::size_t>(k_fields[k].id) != k) return false;
    // The listed fields come first, as every listing holds them.
    for (std::size_t k = 0; k < std::size(k_fields); ++k)
        if ((k < k_listed_fields) != (k_fields[k].role == FieldRole::Listed)) return false;
    return true;
}
static_assert(in_order(), "k_fields stands in the order of FieldId, the listed fields first");

MemoValue text(std::string_view t) {
    return {.p = t.data(), .n = static_cast<std::uint32_t>(t.size()), .kind = MemoValue::Text};
}
MemoValue whole(std::int64_t i) { return {.i = i, .kind = MemoValue::Int}; }

}  // namespace

namespace field_values {

MemoValue name(const ListedEntry& e) { return text(e.name); }

// As an integer: a double cannot tell 2^60 bytes from 2^60 + 1. An entry that
// could not be examined holds values that agree with no other entry's, its
// own number in each: blank would agree with blank.
MemoValue size(const ListedEntry& e) {
    // Tested before `known`, so a plain directory has a blank size even when it was not examined.
    if (e.plain) return {};
    // An unexamined entry numbered 3 gets -3, which cannot equal the size of a real file.
    return whole(e.known ? static_cast<std::int64_t>(e.size) : -e.unknown);
}
MemoValue attributes(const ListedEntry& e) {
    return e.attributes.empty() ? MemoValue{} : text(e.attributes);
}
MemoValue date(const ListedEntry& e) {
    // For such an entry the attributes hold its mark, say ?3, and the date repeats it so that it
    // matches no real date.
    if (!e.known) return text(e.attributes);
    return e.timed ? text({e.date, 10}) : MemoValue{};
}
MemoValue time(const ListedEntry& e) {
    if (!e.known) return text(e.attributes);
    return e.timed ? text({e.time, 8}) : MemoValue{};
}
MemoValue name_key(const ListedEntry& e) { return text(e.key); }
// Presence is what counts: a moment of 0 is stored as the number 0, not as blank.
MemoValue moment(const ListedEntry& e) { return e.moment ? whole(*e.moment) : MemoValue{}; }

}  // namespace field_values

const FieldInfo* find_field(std::string_view name) {
    for (const auto& f : k_fields)
        if (iequals(f.name, name)) return &f;
    return nullptr;
}

namespace {

// The declarations of the columns, in the table's order.
std::vector<std::string_view> snapshot_declarations(bool later) {
    std::vector<std::string_view> out;
    // Cuts at each comma followed by a space, so a single declaration must not contain that pair.
    // Time's "Time VARCHAR(10), Mtime_ns INTEGER" gives two columns, and an empty text, as NameKey
    // has, gives none.
    auto split = [&](std::string_view list) {
        while (!list.empty()) {
            const std::size_t comma = list.find(", ");
            out.push_back(list.substr(0, comma));
            list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 2);
        }
    };
    for (const auto& f : k_fields) split(f.snapshot_columns);
    // A second pass rather than part of the first, so that Mtime_ns_text lands after Hash and the
    // older columns keep their positions.
    if (later)
        for (const auto& f : k_fields) split(f.snapshot_later);
    return out;
}

}  // namespace

std::string snapshot_entries_table() {
    std::string t = "CREATE TABLE entries (";
    const auto columns = snapshot_declarations(true);
    for (std::size_t k = 0; k < columns.size(); ++k) {
        if (k) t += ", ";
        t += columns[k];
    }
    // SQLite accepts WITHOUT ROWID only with a primary key, which Name's declaration supplies.
    return t + ") WITHOUT ROWID";
}

std::vector<std::string> snapshot_column_names(bool later) {
    std::vector<std::string> out;
    for (std::string_view d : snapshot_declarations(later))
        out.emplace_back(d.substr(0, d.find(' ')));
    return out;
}

Result<ListedRecords> ListedRecords::of(const Layout& layout) {
    ListedRecords r;
    for (const auto& f : layout) {
        const FieldInfo* info = find_field(f.name);
        // Content is a known field but has no value function, so it is refused here as well;
        // make() relies on this and calls without a null test.
        if (!info || !info->value)
            return Error{"Cannot list into a table", "the listings make no field " + f.name};
        r.values_.push_back(info->value);
    }
    return r;
}

Status bind_values(sql::Stmt& st, int first, const MemoValue* v, std::size_t n) {
    sqlite3_stmt* h = st.handle();
    // SQLITE_OK is 0, so once a bind fails the combined code stays nonzero, though it no longer
    // tells which one failed.
    int rc = SQLITE_OK;
    for (std::size_t k = 0; k < n; ++k) {
        const int p = first + static_cast<int>(k);
        switch (v[k].kind) {
            case MemoValue::Null:
                rc |= sqlite3_bind_null(h, p);
                break;
            case MemoValue::Int:
                rc |= sqlite3_bind_int64(h, p, v[k].i);
                break;
            case MemoValue::Real:
                rc |= sqlite3_bind_double(h, p, v[k].d);
                break;
            case MemoValue::Text:
                // SQLite binds a null pointer as NULL, so an empty text without a pointer is given
                // "" to remain text.
                rc |= sqlite3_bind_text64(h, p, v[k].p ? v[k].p : "", v[k].n, SQLITE_STATIC,
                                          SQLITE_UTF8);
                break;
        }
    }
    return st.bound(rc);
}

}  // namespace host
