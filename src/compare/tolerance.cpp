// Matching tolerances: reading the options, what they change for a choice of
// compare fields, and the columns they add to the query texts.
#include "tolerance.h"

#include <algorithm>
#include <cctype>

namespace dircomp {

namespace {

// "_t", "_t + 3598", "_t - 2".
std::string element_plus(const char* element, std::int64_t offset) {
    // A zero offset gives the bare element, so a range from 0 to 0 reads "= _t" and not "= _t +
    // 0".
    if (offset == 0) return element;
    return std::string(element) + (offset < 0 ? " - " : " + ") +
           std::to_string(offset < 0 ? -offset : offset);
}

// The condition on directory two's Moment: one group of comparisons with the
// element per range of agreeing differences, the groups joined by "or".
std::string moment_condition(const Tolerance& t, const char* element) {
    // With hour shifts ignored and a window of 2, the text begins ">= _t - 7202, <= _t - 7198, or
    // >= _t - 3602, <= _t - 3598": a comma joins the two bounds of one range, ", or " parts the
    // ranges.
    std::string s;
    for (const auto& r : agreeing_differences(t)) {
        if (!s.empty()) s += ", or ";
        if (r.lo == r.hi)
            s += "= " + element_plus(element, r.lo);
        else
            s += ">= " + element_plus(element, r.lo) + ", <= " + element_plus(element, r.hi);
    }
    return s;
}

}  // namespace

// On failure the result is empty and `why` holds the message; on success `why` is left as it was.
std::optional<int> parse_time_window(std::string_view text, std::string& why) {
    const std::string shown = "\"" + std::string(text) + "\"";
    if (text.empty()) {
        why = "the time window needs a number of seconds";
        return std::nullopt;
    }
    if (text[0] == '-') {
        why = "the time window " + shown + " is negative; give whole seconds from 0 to 86400";
        return std::nullopt;
    }
    // The cast matters: isdigit is undefined for a negative char. A leading plus sign is refused
    // here too.
    if (!std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
        // "1.5" is called a fraction, while ".5", with no digit in front, is called no number at
        // all.
        const bool fraction = text.find_first_of(".,") != std::string_view::npos &&
                              std::isdigit(static_cast<unsigned char>(text[0]));
        why = "the time window " + shown +
              (fraction ? " is not a whole number of seconds" : " is not a number of seconds") +
              "; give whole seconds from 0 to 86400";
        return std::nullopt;
    }
    // Leading zeros go first, so that the length below measures the value: "0086400" passes as
    // 86400, and "000" becomes "0".
    const auto first = text.find_first_not_of('0');
    const std::string_view digits = first == std::string_view::npos ? "0" : text.substr(first);
    // The length is tested before stoi runs, so stoi sees five digits at most and cannot overflow.
    if (digits.size() > 5 || std::stoi(std::string(digits)) > k_max_time_window) {
        why = "the time window " + shown + " is more than 86400 seconds (one day)";
        return std::nullopt;
    }
    return std::stoi(std::string(digits));
}

// The one decision on which tolerances apply. The listings' match fields, the example elements,
// the added columns and the description all take it from here, so they cannot disagree.
Effect effect_of(const Tolerance& t, const CompareFields& f) {
    Effect e;
    e.moment = !f.xdate.empty() && !f.xtime.empty() && (t.time_window > 0 || t.ignore_hour_shift);
    e.name_key = !f.xname.empty() && t.names != host::NameMatch::Exact;
    return e;
}

host::MatchFields match_fields(const Tolerance& t, const CompareFields& f, bool trees) {
    const Effect e = effect_of(t, f);
    host::MatchFields m;
    if (e.name_key) m.name_key = t.names;
    m.moment = e.moment;
    // Unlike the two above, this does not depend on the compare fields.
    m.directories_by_name = trees && !t.dir_times;
    return m;
}

std::vector<Range> agreeing_differences(const Tolerance& t) {
    const std::int64_t w = t.time_window;
    std::vector<Range> r{{-w, w}};
    // Each shift carries the window on both sides: with a window of 2, 3600 becomes 3598 to 3602.
    if (t.ignore_hour_shift)
        for (std::int64_t h : {-7200, -3600, 3600, 7200}) r.push_back({h - w, h + w});
    // The joining below looks only at the last range kept, so the ranges must come in ascending
    // order.
    std::sort(r.begin(), r.end(), [](const Range& a, const Range& b) { return a.lo < b.lo; });
    std::vector<Range> joined;
    for (const auto& x : r) {
        // Differences are whole seconds, so ranges that merely adjoin are joined as well. With a
        // window of 1800 all five become -9000 to 9000; with 1799 they stay apart, since 1800 lies
        // in none.
        if (!joined.empty() && x.lo <= joined.back().hi + 1)
            joined.back().hi = std::max(joined.back().hi, x.hi);
        else
            joined.push_back(x);
    }
    return joined;
}

ExampleElements set_query_options(const CompareFields& f, const Tolerance& t) {
    ExampleElements e = set_query_options(f);
    const Effect x = effect_of(t, f);
    // The added NameKey column carries _f1 instead. Left under Name as well, it would still demand
    // equal names.
    if (x.name_key) e.f1.clear();
    // Likewise Date and Time give way to the Moment column, whose condition allows the
    // differences.
    if (x.moment) e.f4.clear(), e.f5.clear();
    return e;
}

MatchColumns match_columns(const CompareFields& f, const Tolerance& t) {
    const Effect x = effect_of(t, f);
    MatchColumns cols;
    // NameKey leads: the listings are keyed on it first, and FILE0.DB is
    // ordered by it, so the merge reads all three tables in one order.
    if (x.name_key) cols.push_back({host::k_name_key_field, "_f1", "", true});
    // Directory one's row holds plain _t, and directory two's the condition on it.
    if (x.moment) cols.push_back({host::k_moment_field, "_t", moment_condition(t, "_t"), false});
    return cols;
}

std::string describe(const Tolerance& t, const CompareFields& f) {
    const Effect x = effect_of(t, f);
    std::string s;
    auto add = [&s](const std::string& part) { s += (s.empty() ? "" : ", ") + part; };
    if (x.moment && t.time_window > 0) add("time window " + std::to_string(t.time_window) + " s");
    if (x.moment && t.ignore_hour_shift) add("hour shifts ignored");
    if (x.name_key) add(std::string("names ") + name_match_word(t.names));
    return s;
}

std::vector<std::string> without_effect(const Tolerance& t, const CompareFields& f) {
    std::vector<std::string> out;
    const bool both = !f.xdate.empty() && !f.xtime.empty();
    // When both are compared this falls through to the Time text, which is then not used: both
    // messages below require that one is missing.
    const char* why = f.xdate.empty() && f.xtime.empty() ? "Date and Time are not compared"
                      : f.xdate.empty()                  ? "Date is not compared"
                                                         : "Time is not compared";
    if (!both && t.time_window > 0)
        out.push_back("--time-window has no effect: " + std::string(why) +
                      " (the window applies to Date and Time compared together)");
    if (!both && t.ignore_hour_shift)
        out.push_back("--ignore-hour-shift has no effect: " + std::string(why) +
                      " (hour shifts apply to Date and Time compared together)");
    if (f.xname.empty() && t.names != host::NameMatch::Exact)
        out.push_back(std::string("--names ") + name_match_word(t.names) +
                      " has no effect: Name is not compared");
    return out;
}

}  // namespace dircomp
