// Comparisons with an example element.
#include "qbe_band.h"

#include <algorithm>

namespace host::qbe {

// Reduces each group of offset comparisons to one range of differences, then applies a list of
// ranges in two forms, as SQL text with bound parameters and as a test on plain numbers. Both
// forms must give the same verdict, blanks included, so a change to one needs the same change in
// the other.
bool compares_with_element(CompareOp op) {
    return op == CompareOp::Eq || op == CompareOp::Ge || op == CompareOp::Le;
}

// Comparisons only narrow the range: >= -2 with <= 2 gives -2 to 2, and = 5 sets both ends to 5.
// Contradictory ones leave lo above hi, which no number satisfies.
Interval interval_of(const std::vector<OffsetComparison>& group) {
    Interval r;
    auto raise = [&](double v) { r.lo = r.lo ? std::max(*r.lo, v) : v; };
    auto lower = [&](double v) { r.hi = r.hi ? std::min(*r.hi, v) : v; };
    for (const auto& c : group) {
        if (c.op == CompareOp::Ge || c.op == CompareOp::Eq) raise(c.offset);
        if (c.op == CompareOp::Le || c.op == CompareOp::Eq) lower(c.offset);
    }
    return r;
}

std::vector<Interval> reversed(const std::vector<Interval>& ranges) {
    std::vector<Interval> out;
    for (const auto& r : ranges) {
        Interval x;
        // Negating swaps the ends: -2 to 5 becomes -5 to 2.
        if (r.hi) x.lo = -*r.hi;
        if (r.lo) x.hi = -*r.lo;
        out.push_back(x);
    }
    return out;
}

std::string range_sql(const std::string& field, const std::string& value, const Interval& r,
                      std::vector<Value>& params) {
    std::string s;
    if (r.lo) {
        s += field + " >= " + value + " + ?";
        params.emplace_back(*r.lo);
    }
    if (r.hi) {
        s += (s.empty() ? "" : " AND ") + field + " <= " + value + " + ?";
        params.emplace_back(*r.hi);
    }
    // A group always sets a bound; an open range would still need two values.
    if (s.empty()) s = field + " IS NOT NULL AND " + value + " IS NOT NULL";
    return s;
}

std::string band_sql(const std::string& field, const std::string& value,
                     const std::vector<Interval>& ranges, std::vector<Value>& params) {
    std::string s = "((" + field + " IS NULL AND " + value + " IS NULL)";
    for (const auto& r : ranges) s += " OR (" + range_sql(field, value, r, params) + ")";
    return s + ")";
}

bool band_agrees(std::optional<double> field, std::optional<double> value,
                 const std::vector<Interval>& ranges) {
    if (!field || !value) return !field && !value;
    for (const auto& r : ranges) {
        // Adds to the value rather than subtracting from the field, so rounding follows the SQL
        // form.
        if (r.lo && !(*field >= *value + *r.lo)) continue;
        if (r.hi && !(*field <= *value + *r.hi)) continue;
        return true;
    }
    return false;
}

}  // namespace host::qbe
