// What the two forms of snapshot share: the header as JSON text, the values
// an entry may hold, and times as counts of nanoseconds. For snapshot.cpp and
// snapshot_json.cpp only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "snapshot.h"

namespace host::snapshot_values {

// The count of nanoseconds since the epoch of a time, when 64 bits hold it:
// every time from 1677-09-21 to 2262-04-11.
std::optional<std::int64_t> ns_count(std::int64_t seconds, std::uint32_t nsec);
// The time of such a count.
void from_ns_count(std::int64_t ns, std::int64_t& seconds, std::uint32_t& nsec);
// The count of any time as decimal digits, with '-' before the epoch.
std::string ns_digits(std::int64_t seconds, std::uint32_t nsec);
// The time of a count written so (no sign but '-', no leading zero); false
// for any other text, and for a count whose seconds 64 bits do not hold.
bool parse_ns_digits(std::string_view text, std::int64_t& seconds, std::uint32_t& nsec);

// True for a Content text as the snapshot writes it: 32 lower-case hex
// digits, "link " and 32 of them, the kind of an entry without bytes, or
// "unreadable " and what follows.
bool hash_form(std::string_view hash);
// True for `YYYY-MM-DD` and `HH:MM:SS` (digits where the letters are).
bool date_form(std::string_view date);
bool time_form(std::string_view time);

// The header object as one line of JSON, with "entries" when `with_count`.
std::string header_json(const SnapshotHeader& h, std::uint64_t entries, bool with_count);
// Reads the header object of the SQLite form (JSON text with "entries");
// `why` says what is wrong with it.
std::optional<SnapshotHeader> header_from_json(std::string_view text, std::string& why,
                                               std::optional<std::uint64_t>& entries);

}  // namespace host::snapshot_values
