// Printing the three result lists from the records in memory (table_memo.h),
// when this process wrote the three tables and they are unchanged since: one
// pass over each, formatted in parallel chunks, byte for byte what printing
// from the table files gives.
#pragma once

#include <optional>

#include "output.h"

namespace dircomp {

// Prints the three lists as print_lists does, all but the trouble section and
// the closing of a JSON object, which the caller adds; nullopt (nothing
// printed) when any of the three
// tables is not in memory as it is on disk, or has fields the memory printer
// does not format (the caller then reads the tables).
std::optional<bool> print_lists_from_memory(host::Env& env, OutputFormat format, std::ostream& out,
                                            const std::string& dir1, const std::string& dir2);

}  // namespace dircomp
