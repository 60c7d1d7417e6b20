// The comparison fields: every field a listing table may hold, in the order
// they stand in it, with what each is to the parts that list entries, store
// them, compare them and print them. The tables' layouts, the listings'
// records, the --fields choices, the changed list's letters and the result
// lists' formats all read this table: a field is added here, and where its
// value is drawn from an entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/os.h"
#include "table.h"
#include "table_memo.h"

namespace host {

// The fields, by their place in k_fields.
enum class FieldId : std::uint8_t { Name, Size, Attributes, Date, Time, Content, NameKey, Moment };

// What a field is to a listing table.
enum class FieldRole : std::uint8_t {
    Listed,   // in every listing: the file list's own fields, first and in order
    Content,  // added by the content step when contents are compared
    Match,    // added for loose matching: the run's, not the list's
};

// How the result lists print a field.
enum class Printed : std::uint8_t {
    Exact,   // a name: escaped for a terminal in text, exact in CSV and JSON
    Text,    // escaped for a terminal in text and in CSV
    Number,  // a number's text: to the right in text, bare in CSV and JSON
};

// An entry as a listing hands it to its table (a directory walked, a snapshot
// or another machine's listing read), for the fields' values.
struct ListedEntry {
    std::string_view name;
    bool known = false;        // false: the entry could not be examined
    std::int64_t unknown = 0;  // its number then (next_unexamined)
    // A directory matched by name and kind alone: no size, and no times
    // (`timed` is false).
    bool plain = false;
    std::uint64_t size = 0;
    std::string_view attributes;  // "?N" for an entry not examined
    bool timed = false;
    const char* date = nullptr;          // 10 characters, when timed
    const char* time = nullptr;          // 8
    std::string_view key;                // NameKey, when asked for
    std::optional<std::int64_t> moment;  // Moment, when asked for
};

// A field's value in a listing table, as the table gives it back.
using FieldValue = MemoValue (*)(const ListedEntry& e);

struct FieldInfo {
    const char* name;  // in the tables
    FieldId id;
    FieldType type;
    int width;  // characters, for Alpha
    FieldRole role;
    // A word of --fields (its name in any letter case).
    bool choice;
    // Its letter in the changed list's "differs"; 0 for none.
    char letter;
    Printed printed;
    // What the listing must examine of each entry for it.
    os::EntryNeeds needs;
    // Its value from a listed entry; nullptr where the listings do not make it.
    FieldValue value;
    // How a snapshot keeps it (docs/snapshots.md): the columns of the SQLite
    // form's entries table ("" for none), the columns a later version added
    // (which stand after every field's first ones, and which a file of the
    // version before lacks), and its member in an entry's JSON object
    // (nullptr for none). Date and Time are both shown from the entry's
    // time, which Time's columns and member keep.
    const char* snapshot_columns;
    const char* snapshot_later;
    const char* snapshot_member;
    // Its directive of find -printf in the listing another machine makes
    // without dircomp (nullptr for none): each record is the entry's kind,
    // then these in the fields' order. Attributes are made from the mode and
    // the kind; Date and Time from the time, which Time's directive gives.
    const char* find_printf;

    Field field() const { return {name, type, width}; }
};

namespace field_values {
MemoValue name(const ListedEntry& e);
MemoValue size(const ListedEntry& e);
MemoValue attributes(const ListedEntry& e);
MemoValue date(const ListedEntry& e);
MemoValue time(const ListedEntry& e);
MemoValue name_key(const ListedEntry& e);
MemoValue moment(const ListedEntry& e);
}  // namespace field_values

inline constexpr FieldInfo k_fields[] = {
    {.name = "Name",
     .id = FieldId::Name,
     .type = FieldType::Alpha,
     .width = 20,
     .role = FieldRole::Listed,
     .choice = true,
     .letter = 0,
     .printed = Printed::Exact,
     .needs = os::k_needs_nothing,
     .value = field_values::name,
     .snapshot_columns = "Name VARCHAR(255) PRIMARY KEY",
     .snapshot_later = "",
     .snapshot_member = "name",
     .find_printf = "%P"},
    {.name = "Size",
     .id = FieldId::Size,
     .type = FieldType::Number,
     .width = 0,
     .role = FieldRole::Listed,
     .choice = true,
     .letter = 's',
     .printed = Printed::Number,
     .needs = os::k_needs_size,
     .value = field_values::size,
     .snapshot_columns = "Size INTEGER",
     .snapshot_later = "",
     .snapshot_member = "size",
     .find_printf = "%s"},
    {.name = "Attributes",
     .id = FieldId::Attributes,
     .type = FieldType::Alpha,
     .width = 10,
     .role = FieldRole::Listed,
     .choice = true,
     .letter = 'a',
     .printed = Printed::Text,
     .needs = os::k_needs_kind | os::k_needs_mode,
     .value = field_values::attributes,
     .snapshot_columns = "Attributes VARCHAR(10)",
     .snapshot_later = "",
     .snapshot_member = "attributes",
     .find_printf = "%m"},
    {.name = "Date",
     .id = FieldId::Date,
     .type = FieldType::Alpha,
     .width = 10,
     .role = FieldRole::Listed,
     .choice = true,
     .letter = 'd',
     .printed = Printed::Text,
     .needs = os::k_needs_mtime,
     .value = field_values::date,
     .snapshot_columns = "Date VARCHAR(10)",
     .snapshot_later = "",
     .snapshot_member = nullptr,
     .find_printf = nullptr},
    {.name = "Time",
     .id = FieldId::Time,
     .type = FieldType::Alpha,
     .width = 10,
     .role = FieldRole::Listed,
     .choice = true,
     .letter = 't',
     .printed = Printed::Text,
     .needs = os::k_needs_mtime,
     .value = field_values::time,
     .snapshot_columns = "Time VARCHAR(10), Mtime_ns INTEGER",
     .snapshot_later = "Mtime_ns_text TEXT",
     .snapshot_member = "mtime_ns",
     .find_printf = "%T@"},
    // Content hashes: read by the content step, for the candidates only.
    {.name = "Content",
     .id = FieldId::Content,
     .type = FieldType::Alpha,
     .width = 32,
     .role = FieldRole::Content,
     .choice = true,
     .letter = 'c',
     .printed = Printed::Text,
     .needs = os::k_needs_nothing,
     .value = nullptr,
     .snapshot_columns = "Hash TEXT",
     .snapshot_later = "",
     .snapshot_member = "hash",
     .find_printf = nullptr},
    {.name = "NameKey",
     .id = FieldId::NameKey,
     .type = FieldType::Alpha,
     .width = 255,
     .role = FieldRole::Match,
     .choice = false,
     .letter = 0,
     .printed = Printed::Text,
     .needs = os::k_needs_nothing,
     .value = field_values::name_key,
     .snapshot_columns = "",
     .snapshot_later = "",
     .snapshot_member = nullptr,
     .find_printf = nullptr},
    {.name = "Moment",
     .id = FieldId::Moment,
     .type = FieldType::Integer,
     .width = 0,
     .role = FieldRole::Match,
     .choice = false,
     .letter = 0,
     .printed = Printed::Number,
     .needs = os::k_needs_nothing,
     .value = field_values::moment,
     .snapshot_columns = "",
     .snapshot_later = "",
     .snapshot_member = nullptr,
     .find_printf = nullptr},
};

constexpr const FieldInfo& field_info(FieldId id) { return k_fields[static_cast<std::size_t>(id)]; }

constexpr std::size_t fields_in(FieldRole role) {
    std::size_t n = 0;
    for (const auto& f : k_fields) n += f.role == role ? 1 : 0;
    return n;
}
// The file list's own fields: k_fields[0] to k_fields[k_listed_fields - 1].
inline constexpr std::size_t k_listed_fields = fields_in(FieldRole::Listed);

// The field named `name` in any letter case, or nullptr.
const FieldInfo* find_field(std::string_view name);

// What a listing must examine of each entry for the listed fields.
constexpr os::EntryNeeds listed_needs() {
    os::EntryNeeds n = os::k_needs_nothing;
    for (std::size_t k = 0; k < k_listed_fields; ++k) n = n | k_fields[k].needs;
    return n;
}

// The entries table of the SQLite form of snapshot, as its text stands in the
// file's schema: every field's snapshot columns, then the later ones.
std::string snapshot_entries_table();
// Its columns' names, in its order; without the later ones with `later`
// false, as the version before wrote it.
std::vector<std::string> snapshot_column_names(bool later = true);

// The records of a listing table of `layout`: each field's value made from
// the listed entry, in the layout's order.
class ListedRecords {
  public:
    // Fails naming a field of the layout that the listings do not make.
    static Result<ListedRecords> of(const Layout& layout);

    std::size_t width() const { return values_.size(); }
    // The record of `e` into `out` (width() values), as the table gives it
    // back; texts point into what `e` points into.
    void make(const ListedEntry& e, MemoValue* out) const {
        for (std::size_t k = 0; k < values_.size(); ++k) out[k] = values_[k](e);
    }

  private:
    std::vector<FieldValue> values_;
};

// Binds `n` values to the parameters `first`, `first` + 1, ... of an
// INSERT, texts in place: they must outlive the step.
Status bind_values(sql::Stmt& st, int first, const MemoValue* v, std::size_t n);

// The most fields a listing table holds.
inline constexpr std::size_t k_most_fields = std::size(k_fields);

}  // namespace host
