// The host's index statement: index TABLE primary on "FIELD" [to PATH] endindex.
#pragma once

#include <optional>
#include <string_view>

#include "catalog.h"
#include "host/os/result.h"
#include "paths.h"

namespace host {

// Keys the table on the field (named whatever its letter case): unique and
// byte-exact, the table stored in key order so that a plain SELECT * reads it
// back in that order. A table already keyed on the field is left as it is.
// Duplicate or blank keys fail and leave the table unchanged.
// With `to`, the index is also recorded under that path: a small table naming
// the table file, the key field and the record count. A table of `tables`
// (one the run is writing, or wrote) keyed on the field already is not opened.
Status index_primary(const HostPaths& paths, std::string_view table_path, std::string_view field,
                     std::optional<std::string_view> to = std::nullopt,
                     Catalog& tables = written_tables());

}  // namespace host
