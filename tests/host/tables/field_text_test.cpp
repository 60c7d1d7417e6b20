// The one rule by which field values become text, and its options.
#include "host/tables/field_text.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

using host::FieldTextOptions;

struct Case {
    const char* name;
    host::Value v;
    FieldTextOptions options;
    const char* text;
};

const FieldTextOptions k_whole{.whole_number = true};
// Seventeen significant digits are enough to tell any two doubles apart, so 1536.6 shows its
// stored value, 1536.5999999999999, where the default gives 1536.6.
const FieldTextOptions k_exact{.digits = 17};
const FieldTextOptions k_escaped{.escape_controls = true};

// The halves pin the rounding rule: 1536.5 gives 1537 and -2.5 gives -3, where rounding ties to
// even would give 1536 and -2. When escaping, a backslash is itself doubled, so a stored backslash
// followed by n stays distinct from a newline. Bytes above 0x7f pass through, which keeps UTF-8
// whole.
const Case k_cases[] = {
    {"blank", host::Value{}, {}, ""},
    {"text as stored, spaces kept", std::string(" a b "), {}, " a b "},
    {"text that looks like a number", std::string("0012"), {}, "0012"},
    {"whole number without decimals or separators", 2483121.0, {}, "2483121"},
    {"fraction on screen", 0.5, {}, "0.5"},
    {"negative zero", -0.0, {}, "0"},
    {"fifteen digits on screen", 1536.6, {}, "1536.6"},
    {"every digit for a reader", 1536.6, k_exact, "1536.5999999999999"},
    {"whole number rounds up", 1536.5, k_whole, "1537"},
    {"whole number rounds down", 0.4, k_whole, "0"},
    {"whole number rounds away from zero", -2.5, k_whole, "-3"},
    {"big whole number", 1e12, k_whole, "1000000000000"},
    {"past 1e18 in exponent form", 1e20, {}, "1e+20"},
    {"whole number option leaves text alone", std::string("12.7"), k_whole, "12.7"},
    {"escapes for a terminal", std::string("a\\b\nc\td\re\x01\x7f"), k_escaped,
     "a\\\\b\\nc\\td\\re\\x01\\x7f"},
    {"no escapes for a widget", std::string("a\nb"), {}, "a\nb"},
    {"UTF-8 kept when escaping", std::string("caf\xc3\xa9"), k_escaped, "caf\xc3\xa9"},
};

TEST(FieldText, EachValueAndOption) {
    for (const auto& c : k_cases) EXPECT_EQ(host::field_text(c.v, c.options), c.text) << c.name;
}

TEST(FieldText, NotANumberIsNoDigitsAndNeverThrows) {
    // Infinity has no integer form, so the whole number option must still yield text.
    EXPECT_EQ(host::field_text(std::numeric_limits<double>::infinity(), k_whole), "inf");
    // The spelling of NaN can differ between libraries, so only the absence of digits is checked.
    EXPECT_EQ(host::field_text(std::nan(""), k_exact).find_first_of("0123456789"),
              std::string::npos);
}

}  // namespace
