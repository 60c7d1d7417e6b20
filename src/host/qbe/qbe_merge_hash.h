// A plan on records in memory for two tables that the merge plan cannot read
// side by side: linked on fields that are no key (Size alone), on none at all,
// or on a key whose order the stored order does not keep (names matched
// loosely). The other table's linked values go into a hash table, and each
// record of the driving table looks its own up. Used only when both tables
// are ones this process wrote and are unchanged since (the memo); the answer,
// or the deleted table's survivors, is still written to its table file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/tables/table_memo.h"
#include "qbe_bind.h"
#include "qbe_merge.h"
#include "qbe_merge_memory.h"

namespace host::qbe {

struct HashPlan {
    bool is_delete = false;
    int drive = -1;  // the answer's source, or the deleted table
    int other = -1;  // the table that only takes part
    // Linked fields (drive field, other field), blank agreeing with blank.
    std::vector<std::pair<int, int>> links;
    // Bands between a drive field and an other field, seen from the drive.
    std::vector<MergePlan::Band> bands;
    // The drive's fields in the answer, in order (unused for a delete).
    std::vector<int> output;
};

// The plan for a query of two tables in two files, with no conditions, each
// example element linking one field of one to a field of the same kind of
// the other, and the answer's fields (if any) all from one table; nothing
// for any other query.
std::optional<HashPlan> hash_plan_of(const BoundQuery& q);

// The note of a query carried out by the plan.
std::string hash_note(const BoundQuery& q, const HashPlan& h);

// How a delete not driven by the merge plan would go on the files: the SQL
// plan deletes in place unless the table has `small_table` records or more and
// more than a third of its first `sample` records go, when it rebuilds the
// table from its survivors as this plan does. With `as_sql`, this plan gives
// up where the SQL plan would delete in place, so that the file it leaves is
// the one the SQL plan would have left.
struct HashDeletes {
    bool as_sql = true;
    std::int64_t small_table = 10000;
    std::int64_t sample = 1000;
};

// Carries out `h` on the memo of the query's two tables, giving exactly the
// records the SQL plan gives: for an answer each distinct record once, in the
// order of its fields; for a delete the survivors in the table's key order.
// Gives up (nothing written) on what it cannot vouch for.
MemoryMergeResult hash_in_memory(const BoundQuery& q, const HashPlan& h, const MemoTable& drive,
                                 const MemoTable& other, const HashDeletes& deletes = {});

}  // namespace host::qbe
