// Striking sub-trees from a file-list table: what lies beneath a directory
// that one side could not read is left out of the other side's list too, so
// that it does not pass for entries only that side has.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "host/os/result.h"

namespace host {

class Catalog;

// Deletes every record whose Name lies beneath one of `names` ("a/b" strikes
// "a/b/x" and "a/b/x/y", not "a/b" itself nor "a/bc"). When `tables` holds the
// table's records in memory, the table is written anew from the records that
// are left (and they stay in memory for the queries after); otherwise the
// file's records are deleted in one transaction.
Status strike_subtrees(const std::filesystem::path& table, const std::vector<std::string>& names,
                       Catalog& tables);

}  // namespace host
