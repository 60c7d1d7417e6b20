// Adding a field to a table after it is written (the Content field of the
// file-list tables, which exists only when contents are compared).
#pragma once

#include "result.h"
#include "table.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace host {

// Replaces the table at `file` by the same table, with the same key, and one
// more field, last, whose value for each record is value(record, position in
// table order). The new table is put in place with one rename, as any
// replaced table: on failure the old one stays as it was. Fails when the
// table already has a field of that name.
Status append_field(const std::filesystem::path& file, const Field& field,
                    const std::function<Value(const Row&, std::int64_t)>& value);

// Adds `field`, last, to the keyed table at `file`, and sets it in the records
// whose key value is listed (the others stay blank), all in one transaction:
// a reader sees the table before or after, and on failure it stays as it was.
// Costs the listed records only, not a copy of the table. Fails when the table
// has no key or has a field of that name already.
Status add_keyed_field(const std::filesystem::path& file, const Field& field,
                       const std::vector<std::pair<Value, Value>>& key_and_value);

}  // namespace host
