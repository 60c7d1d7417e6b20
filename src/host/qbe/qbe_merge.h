// The merge plan of the QBE executor: two tables linked through their keys are
// read side by side in key order, once each, with no index lookups and no sort.
// The answer (or the deleted table's survivors) is written as a new table.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/os/result.h"
#include "qbe_band.h"
#include "qbe_bind.h"
#include "qbe_outcome.h"

namespace host::qbe {

struct MergePlan {
    bool is_delete = false;
    // The table read by its one-field primary key: the answer's source, or the
    // deleted table. Its key is a field of the link to the other table.
    int drive = -1;
    int drive_key = -1;
    // When the linked drive field is not its primary key, several records may
    // share it: the drive is then read in the order of that field and its
    // primary key (`drive_key` first, `drive_primary` second), and each run of
    // equal values meets the other table's run of the same value.
    bool drive_key_unique = true;
    int drive_primary = -1;
    // The other table, linked to the drive's key by `other_key`; read in that
    // field's order, by its own primary key or, when `other_by_rowid`, in rowid
    // order, which must turn out to be sorted by that field.
    int other = -1;
    int other_key = -1;
    bool other_by_rowid = false;
    // Read sorted by `other_key` (ORDER BY, which may sort): the field is
    // neither the other table's primary key nor its rowid order.
    bool other_sorted = false;
    // The other links: (drive field, other field), blank agreeing with blank.
    std::vector<std::pair<int, int>> checks;
    // Bands between a drive field and an other field, the ranges seen from the
    // drive's side (band_agrees(drive value, other value, ranges)).
    struct Band {
        int drive_field = -1;
        int other_field = -1;
        std::vector<Interval> ranges;
    };
    std::vector<Band> bands;
    // The drive's fields written into the answer, in order (unused for a delete,
    // which keeps whole records).
    std::vector<int> output;
};

// Carries out the merge plan, or gives up before writing anything. An answer
// of more than `answer_limit` records fails with answer_too_large.
Outcome run_merge(const BoundQuery& q, const MergePlan& m, std::int64_t answer_limit);

}  // namespace host::qbe
