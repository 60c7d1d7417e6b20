// Adding a field to a table after it is written (the Content field of the
// file-list tables, which exists only when contents are compared).
#pragma once

#include "result.h"
#include "table.h"

#include <cstdint>
#include <filesystem>
#include <functional>

namespace host {

// Replaces the table at `file` by the same table, with the same key, and one
// more field, last, whose value for each record is value(record, position in
// table order). The new table is put in place with one rename, as any
// replaced table: on failure the old one stays as it was. Fails when the
// table already has a field of that name.
Status append_field(const std::filesystem::path& file, const Field& field,
                    const std::function<Value(const Row&, std::int64_t)>& value);

}  // namespace host
