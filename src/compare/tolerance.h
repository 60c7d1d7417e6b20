// Matching tolerances of a comparison: a time window, hour shifts, and how
// names are matched. Without them (the defaults) every field is compared
// exactly and the query texts are the seed's own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/listing/match_keys.h"
#include "query_texts.h"

namespace dircomp {

using host::k_max_time_window;

// The window is whole seconds from 0 to k_max_time_window.
using Tolerance = host::MatchOptions;

// A window as the user writes it: whole seconds from 0 to 86400, digits only.
// On anything else, nothing, and `why` says what is wrong.
std::optional<int> parse_time_window(std::string_view text, std::string& why);
using host::name_match_word;
using host::parse_name_match;

// What the tolerance changes for these compare fields: the time options only
// when Date and Time are both compared (as one moment), the name option only
// when Name is.
struct Effect {
    bool moment = false;    // Date and Time matched as Moment, within the window
    bool name_key = false;  // Name matched as NameKey
};
Effect effect_of(const Tolerance& t, const CompareFields& f);

// The fields the run adds to both listings for it, and in whole trees
// (`trees`) whether directories are listed for matching by name alone.
host::MatchFields match_fields(const Tolerance& t, const CompareFields& f, bool trees = false);

// The differences (directory two's moment minus directory one's) that agree:
// within the window, and with the hour shift also within the window of one or
// two whole hours either way. Sorted, overlapping ranges joined.
struct Range {
    std::int64_t lo, hi;
    bool operator==(const Range&) const = default;
};
std::vector<Range> agreeing_differences(const Tolerance& t);

// The comparison's texts with the tolerance: the example elements of the
// compare fields, and the added columns (none when nothing takes effect).
ExampleElements set_query_options(const CompareFields& f, const Tolerance& t);
MatchColumns match_columns(const CompareFields& f, const Tolerance& t);

// "time window 2 s, hour shifts ignored, names nocase": the settings that take
// effect, for the status line; empty when none does.
std::string describe(const Tolerance& t, const CompareFields& f);
// One line per setting that is given but has no effect with these fields.
std::vector<std::string> without_effect(const Tolerance& t, const CompareFields& f);

}  // namespace dircomp
