// The directory pair of the last comparison: the first record of DIRCOMP.DB
// in the working directory, read by the lists and the report, written by the
// comparison run.
#pragma once

#include <string_view>

#include "paths.h"
#include "result.h"
#include "table.h"

namespace host {

// The fields as stored (blank when the table has no record or no such field).
struct DirectoryPair {
    Value one;
    Value two;
};

// Fails, with Table::open's error, when DIRCOMP.DB cannot be opened or read.
Result<DirectoryPair> read_directory_pair(const HostPaths& paths);

// Puts the pair into the first record (adding one to an empty table), an empty
// text as blank; the record's other fields are kept.
Status write_directory_pair(const HostPaths& paths, std::string_view one, std::string_view two);

}  // namespace host
