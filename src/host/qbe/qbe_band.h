// Comparisons with an example element (`>= _t - 2, <= _t + 2`, groups joined
// by `or`): the ranges they allow, their SQL, and the same test on values for
// the merge plan. A field agrees with the element's value when both are blank,
// or both are numbers and the field minus the value lies in one of the ranges.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/tables/table.h"
#include "qbe_ast.h"

namespace host::qbe {

// Differences (field minus the element's value) from lo to hi, both included;
// a bound that is not set is open.
struct Interval {
    std::optional<double> lo, hi;
    bool operator==(const Interval&) const = default;
};

struct OffsetComparison {
    CompareOp op = CompareOp::Eq;
    double offset = 0;  // the comparison is against the element's value plus this
};

// The range that all comparisons of one group allow. Only =, >= and <= compare
// with an element; the caller refuses the others before.
Interval interval_of(const std::vector<OffsetComparison>& group);
bool compares_with_element(CompareOp op);

// The ranges seen from the element's side (value minus field).
std::vector<Interval> reversed(const std::vector<Interval>& ranges);

// SQL that is TRUE when `field` agrees with `value` (two column expressions);
// the bounds are appended to `params` in the order of their `?`.
std::string band_sql(const std::string& field, const std::string& value,
                     const std::vector<Interval>& ranges, std::vector<Value>& params);
// One range only, without the blank case: a range lookup on `field`.
std::string range_sql(const std::string& field, const std::string& value, const Interval& r,
                      std::vector<Value>& params);

// The same test on values (nothing for blank), as band_sql evaluates it.
bool band_agrees(std::optional<double> field, std::optional<double> value,
                 const std::vector<Interval>& ranges);

}  // namespace host::qbe
