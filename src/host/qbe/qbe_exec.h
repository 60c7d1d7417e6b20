// The QBE executor below the host's operations: parse, bind, translate and
// carry out one query text, all or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/os/result.h"
#include "host/tables/catalog.h"
#include "host/tables/paths.h"

namespace host::qbe {

// How a delete under the SQL plan removes its records: chosen from a sample
// (Auto), one by one in the table (InPlace), or by rebuilding the table from
// its survivors (Rebuild, where the table's file allows it). The same records
// go whichever way; the last two are there to compare the ways.
enum class DeleteWay { Auto, InPlace, Rebuild };
// The most records an answer table may hold: a query whose answer would pass
// it stops with an error before its sort fills the memory or the disk.
inline constexpr std::int64_t k_max_answer_records = 100'000'000;
// The limit in force: k_max_answer_records, or a lower one given in the
// environment variable DIRCOMP_TEST_ANSWER_LIMIT, which tests set to try the
// limit on small tables (a value that is not a positive number below the
// constant is ignored).
std::int64_t answer_record_limit();
struct RunOptions {
    // Off: the SQL plans only, even where the merge plan applies (to compare the two).
    bool merge = true;
    DeleteWay deletes = DeleteWay::Auto;
    // Lowered only to try the limit on small tables.
    std::int64_t max_answer_records = answer_record_limit();
    // The tables the query binds against and may read from memory; null for
    // the tables this process writes (written_tables()).
    Catalog* tables = nullptr;
};

// Carries out the query. A query without a delete row replaces its answer
// table in one rename; a query with one deletes in one transaction on that
// table's file, the only file it writes, or (when most of a large table goes)
// rebuilds that table from its survivors and renames it into place. On
// failure nothing has changed.
// `notes`, when given, receives how each table that only takes part was
// evaluated, and how a delete was carried out (the plan; see docs/qbe.md).
Status run_query(const HostPaths& paths, std::string_view text,
                 std::vector<std::string>* notes = nullptr, RunOptions options = {});

}  // namespace host::qbe
