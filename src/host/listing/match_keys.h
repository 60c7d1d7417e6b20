// The fields a comparison adds to its listing tables when it matches loosely:
// a normalised name (NameKey) and the moment of the Date and Time texts in
// whole seconds (Moment). The entries' own fields are never changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/result.h"
#include "host/tables/catalog.h"
#include "host/tables/fields.h"
#include "host/tables/paths.h"

namespace host {

// How names are matched: byte for byte, after Unicode normalisation to NFC,
// or after NFC and Unicode case folding.
enum class NameMatch { Exact, Nfc, NoCase };

// "exact", "nfc" or "nocase", in any letter case; nothing for another word.
std::optional<NameMatch> parse_name_match(std::string_view text);
const char* name_match_word(NameMatch m);

// The widest time window, in whole seconds: one day.
inline constexpr int k_max_time_window = 86400;

// How loosely a comparison matches (the user's settings; the defaults match
// exactly): a time window in whole seconds, moments one or two whole hours
// apart agreeing too, and how names are matched. In whole trees directories
// are matched by name and kind only, unless `dir_times` asks for their size
// and times too (a one-level listing always compares them).
struct MatchOptions {
    int time_window = 0;
    bool ignore_hour_shift = false;
    NameMatch names = NameMatch::Exact;
    bool dir_times = false;

    bool operator==(const MatchOptions&) const = default;
};

inline constexpr const char* k_name_key_field = field_info(FieldId::NameKey).name;
inline constexpr const char* k_moment_field = field_info(FieldId::Moment).name;

// The name as it is matched under `mode`. Each component of a relative path
// (between '/' or '\' separators) is normalised on its own; a component that
// is not valid UTF-8 stays as its bytes, under every mode.
std::string name_key(std::string_view name, NameMatch mode);

// The whole seconds of the civil time that a `YYYY-MM-DD` date and an
// `HH:MM:SS` time show, counted from 1970-01-01 00:00:00 of that same clock
// (no time zone is applied: two texts are as far apart as they read). Nothing
// when either text is blank or not of that form.
std::optional<std::int64_t> moment_of(std::string_view date, std::string_view time);

struct MatchFields {
    std::optional<NameMatch> name_key;  // add NameKey, from Name
    bool moment = false;                // add Moment, from Date and Time
    // Directories are written with a blank Size, Date and Time (and Moment),
    // so that they agree by name and kind alone.
    bool directories_by_name = false;

    bool any() const { return name_key.has_value() || moment; }
};

// The names of a file-list table that fold to one under `mode` (its NameKey
// field where it has one, else name_key of its Name): each group of two or
// more names in byte order, the groups in the order of their first names.
// Reads the records `tables` holds for the table where it has them.
Result<std::vector<std::vector<std::string>>> folded_names(const std::filesystem::path& table,
                                                           NameMatch mode,
                                                           Catalog& tables = written_tables());

// Rebuilds the table at `table_path` (a table in the file-list layout, keyed
// as it was) with the requested fields added after its own, computed from each
// record. A field the table has already is recomputed. Nothing is written
// when nothing is requested; on failure the table stays as it was.
Status add_match_fields(const HostPaths& paths, std::string_view table_path,
                        const MatchFields& fields);

}  // namespace host
