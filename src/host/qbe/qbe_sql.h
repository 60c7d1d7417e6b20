// The QBE translator: a bound query becomes SQL over the attached table files.
// Every constant is a bound parameter; identifiers are quoted. The plan is
// chosen from the links and the indexes so that no field choice costs a cross
// product or a quadratic join (see docs/qbe.md).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/tables/table.h"
#include "qbe_bind.h"
#include "qbe_merge.h"

namespace host::qbe {

struct SqlStep {
    std::string sql;
    std::vector<Value> params;  // bound to ?1, ?2, ... in order
};

struct Plan {
    // Table files to attach, each once, under these schema names. For a delete
    // query the deleted table's file is the main database and is not listed.
    std::vector<std::pair<std::string, std::filesystem::path>> attach;
    // Temporary tables and their indexes, built before the main statement.
    std::vector<SqlStep> prepare;
    // INSERT INTO main.<answer> ... SELECT, or DELETE FROM main.<table>.
    SqlStep main;
    // One line per table that only has to take part (not in the answer, not
    // deleted from): how its condition is evaluated.
    std::vector<std::string> notes;
    // Set when the query is two tables linked through both keys (or a delete
    // against a table that can be read in the key's order): the executor tries
    // the merge first and runs the SQL above only when it gives up.
    std::optional<MergePlan> merge;
    std::string merge_note;
    // For a delete not driven from another table: the condition a record of
    // the deleted table (FROM `delete_table` AS `delete_alias`) meets to be
    // deleted. It is TRUE, FALSE or NULL; only TRUE deletes. The executor may
    // rebuild the table from the records for which it is not TRUE instead.
    std::optional<SqlStep> delete_condition;
    std::string delete_table;
    std::string delete_alias;
};

// The SQL function that an answer's statement calls once for each combination
// of records it examines (a conjunct of its WHERE clause over a column of every
// table it reads, so evaluated in the innermost loop and usable by no index):
// it returns 1 and counts, so that the executor can stop a query that would
// examine too many. The executor defines it on the query's connection.
inline constexpr const char* k_examined_fn = "host_examined";

// `answer_table` is the SQL name of the answer table in the main database
// (ignored for a delete query). `delete_schema` is the schema name of the
// deleted table's file: "main" to delete in place; any other name is listed
// in `attach` (for a rebuild, whose main database is the new table's file).
Plan translate(const BoundQuery& q, const std::string& answer_table,
               const std::string& delete_schema = "main");

}  // namespace host::qbe
