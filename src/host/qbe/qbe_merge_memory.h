// The merge plan on records in memory: when both tables of a key-linked query
// are ones this process wrote (and are unchanged since), the merge reads their
// records from the memo instead of the files. The answer, or the deleted
// table's survivors, is still written to its table file in full.
#pragma once

#include <cstdint>
#include <memory>

#include "host/tables/table_memo.h"
#include "qbe_merge.h"

namespace host::qbe {

// What the merge gives: the records to write (sharing the drive's memory), or
// GaveUp / Error as run_merge has them. `unchanged` is set for a delete
// that deletes nothing (the table's file stays as it is).
struct MemoryMerge {
    std::shared_ptr<MemoTable> table;
    bool unchanged = false;
};
using MemoryMergeResult = std::variant<MemoryMerge, GaveUp, Error>;

// Merges `drive` and `other`, the memo of the query's two tables, under plan
// `m`, exactly as run_merge does on the files (the same order checks, the same
// comparison of values, the same records kept, the same limit on an answer).
MemoryMergeResult merge_in_memory(const BoundQuery& q, const MergePlan& m, const MemoTable& drive,
                                  const MemoTable& other, std::int64_t answer_limit);

}  // namespace host::qbe
