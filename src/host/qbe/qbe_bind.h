// The QBE binder: resolves a parsed query's tables and fields against the table
// files, reads its constants by field type, links its example elements, and
// refuses what the host cannot carry out, each error at its place in the text.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/os/result.h"
#include "host/tables/catalog.h"
#include "host/tables/paths.h"
#include "host/tables/table.h"
#include "qbe_ast.h"
#include "qbe_band.h"

namespace host {
struct MemoTable;
}

namespace host::qbe {

// A field of one table of the query (an instance: a table block).
struct FieldOcc {
    int instance = 0;
    int field = 0;  // index in that table's layout

    bool operator==(const FieldOcc&) const = default;
};

struct BoundCondition {
    FieldOcc at;
    Condition::Kind kind = Condition::Kind::Compare;
    bool negated = false;
    CompareOp op = CompareOp::Eq;
    Value value;       // Compare: a double for number fields, a text otherwise
    std::string glob;  // Pattern: the pattern for SQLite's GLOB, data characters escaped
    // The entry the condition stands in (numbered through the query) and its
    // group there: the groups of one entry are joined by or, the conditions of
    // one group by and.
    int entry = 0;
    int group = 0;
};

// An entry of comparisons with an example element (">= _t - 2, <= _t + 2, or
// = _t + 3600"): the field agrees with the element's value when both are blank,
// or both are numbers and the field minus the value lies in one of the ranges.
struct BoundBand {
    FieldOcc at;
    std::vector<FieldOcc> refs;  // the element's own occurrences, in text order
    std::vector<Interval> ranges;
};

struct BoundInstance {
    std::string host_name;  // as written in the header
    Pos pos;
    std::filesystem::path file;
    std::string sql_table;
    Layout layout;
    // Sets of fields (layout indexes) on which the table holds a unique index.
    std::vector<std::vector<int>> unique_keys;
    bool without_rowid = false;  // stored by its primary key, which is never blank
    int primary_key = -1;        // the field of a one-field primary key
    bool is_delete = false;
    // Its records, when this process wrote the table (or is writing it) and
    // it was unchanged when it was bound: the query runs on them.
    std::shared_ptr<const MemoTable> memo;
};

struct BoundQuery {
    std::vector<BoundInstance> instances;
    std::vector<BoundCondition> conditions;
    // For each example element with two or more occurrences, its occurrences in
    // text order: they must all hold one and the same value.
    std::vector<std::vector<FieldOcc>> elements;
    std::vector<BoundBand> bands;
    // The checked fields in column order (tables in text order), and the
    // answer table's layout built from them.
    std::vector<FieldOcc> checked;
    Layout answer_layout;
    std::optional<std::filesystem::path> answer_file;  // unset for a delete query
    std::string answer_host;
    Pos answer_pos;
    int delete_instance = -1;
    Pos query_pos;
};

// Resolves the query's tables and fields against the table files, and against
// `tables` for those the run is still writing or holds in memory (a table
// not in place yet is bound from its layout and key, without a file).
Result<BoundQuery> bind(const Query& q, const HostPaths& paths, Catalog& tables);

// The pattern pieces as a GLOB pattern: ".." is *, "@" is ?, and the data's own
// *, ? and [ are matched as plain characters.
std::string glob_pattern(const std::vector<PatternPiece>& pieces);

}  // namespace host::qbe
