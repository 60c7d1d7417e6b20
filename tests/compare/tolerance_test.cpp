// Matching tolerances: the window as typed, the ranges of agreeing differences,
// what takes effect for each choice of fields, and the columns the texts gain.
#include "compare/tolerance.h"

#include <gtest/gtest.h>

using namespace dircomp;

namespace {

// Characters that a test name may not hold become underscores. The cast is needed because isalnum
// is undefined for a negative char.
std::string name_of(const char* edge) {
    std::string n;
    for (const char* c = edge; *c; ++c)
        n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
}

struct WindowText {
    const char* edge;
    const char* text;
    std::optional<int> window;
    const char* why;  // part of the message when refused
};

// The limit is inclusive: 86400 is accepted and 86401 refused. The 20-digit number does not fit in
// 64 bits and still has to be reported as too large, not as malformed. A minus sign has its own
// message, while a plus sign or a leading space makes the text not a number.
const WindowText k_windows[] = {
    {"zero", "0", 0, ""},
    {"two", "2", 2, ""},
    {"one day", "86400", 86400, ""},
    {"leading zeros", "0002", 2, ""},
    {"negative", "-1", std::nullopt, "negative"},
    {"fraction", "1.5", std::nullopt, "not a whole number"},
    {"not a number", "two", std::nullopt, "not a number"},
    {"empty", "", std::nullopt, "needs a number"},
    {"more than a day", "86401", std::nullopt, "more than 86400"},
    {"far more than a day", "99999999999999999999", std::nullopt, "more than 86400"},
    {"sign", "+2", std::nullopt, "not a number"},
    {"space", " 2", std::nullopt, "not a number"},
};

class Windows : public testing::TestWithParam<WindowText> {};

TEST_P(Windows, AreWholeSecondsUpToADay) {
    const auto& c = GetParam();
    std::string why;
    EXPECT_EQ(parse_time_window(c.text, why), c.window);
    if (!c.window) {
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, Windows, testing::ValuesIn(k_windows),
                         [](const auto& i) { return name_of(i.param.edge); });

TEST(NameMatchWords, AreReadInAnyCaseAndOthersRefused) {
    EXPECT_EQ(parse_name_match("NoCase"), host::NameMatch::NoCase);
    EXPECT_EQ(parse_name_match("nfc"), host::NameMatch::Nfc);
    EXPECT_EQ(parse_name_match("exact"), host::NameMatch::Exact);
    EXPECT_EQ(parse_name_match("nfd"), std::nullopt);
    EXPECT_EQ(parse_name_match(""), std::nullopt);
}

// Ranges include both ends and come in ascending order. With a window of 1800 the range around 0
// ends at 1800, where the one around an hour begins, so all five join and reach 7200 + 1800 = 9000
// either way.
TEST(AgreeingDifferences, JoinOverlappingRanges) {
    EXPECT_EQ(agreeing_differences({2, false}), (std::vector<Range>{{-2, 2}}));
    EXPECT_EQ(
        agreeing_differences({0, true}),
        (std::vector<Range>{{-7200, -7200}, {-3600, -3600}, {0, 0}, {3600, 3600}, {7200, 7200}}));
    // Windows of half an hour or more join the hours into one range.
    EXPECT_EQ(agreeing_differences({1800, true}), (std::vector<Range>{{-9000, 9000}}));
}

const CompareFields k_defaults{"Name", "Size", "", "Date", "Time"};

TEST(MatchColumns, NoneWithoutAnEffectSoTheTextsStayTheSeeds) {
    for (const Tolerance& t : {Tolerance{}, Tolerance{0, false, host::NameMatch::Exact}}) {
        EXPECT_TRUE(match_columns(k_defaults, t).empty());
        // Elements and columns must come from the same fields and tolerance: set_query_options
        // empties the elements that match_columns replaces, so a mismatch would lose a condition
        // or state it twice.
        const auto e = set_query_options(k_defaults, t);
        EXPECT_EQ(duplicates_query(e, match_columns(k_defaults, t)),
                  duplicates_query(set_query_options(k_defaults)));
    }
    // Options whose fields are not compared add nothing either.
    const Tolerance all{2, true, host::NameMatch::NoCase};
    const CompareFields size_only{"", "Size", "", "", ""};
    EXPECT_TRUE(match_columns(size_only, all).empty());
    EXPECT_EQ(dir_two_only_query(set_query_options(size_only, all), match_columns(size_only, all)),
              dir_two_only_query(set_query_options(size_only)));
    // A moment needs Date and Time together, so with Date alone neither the window nor the shift
    // adds a column.
    const CompareFields date_only{"Name", "", "", "Date", ""};
    EXPECT_EQ(match_columns(date_only, {2, true, host::NameMatch::Exact}).size(), 0u);
}

TEST(MatchColumns, MoveTheElementsToTheAddedFields) {
    const Tolerance t{2, false, host::NameMatch::NoCase};
    const auto e = set_query_options(k_defaults, t);
    // Name moves to NameKey, and Date with Time to Moment, so their own elements are empty. Size
    // has no tolerance and keeps _f2.
    EXPECT_EQ(e.f1, "");
    EXPECT_EQ(e.f2, "_f2");
    EXPECT_EQ(e.f4, "");
    EXPECT_EQ(e.f5, "");
    const auto x = match_columns(k_defaults, t);
    // _t is the moment of the FILES1.DB row, and the FILES2.DB row has to lie within 2 s of it.
    // The Check marks stand in the first table alone, so the answer takes directory one's fields.
    EXPECT_EQ(duplicates_query(e, x),
              "Query \n\nANSWER: :work:file0.db \n\n FILES1.DB | NameKey | Name | Size | "
              "Attributes | Date | Time | Moment | \n  | Check _f1 | Check  | Check _f2 | Check  | "
              "Check  | Check  | Check _t | \n\n FILES2.DB | NameKey | Name | Size |Attributes | "
              "Date | Time | Moment | \n  | _f1 |  | _f2  |      |  |  | >= _t - 2, <= _t + 2 | "
              "\n\n  EndQuery ");
    // FILE0.DB holds directory one's own records: q1 matches them exactly.
    EXPECT_NE(dir_one_only_query(e, x).find(" Delete | _f1 |  | _f2  |      |  |  | _t | "),
              std::string::npos);
    EXPECT_NE(dir_two_only_query(e, x).find(" Delete | _f1 |  | _f2  |      |  |  | >= _t - 2, "
                                            "<= _t + 2 | "),
              std::string::npos);
}

// Within a group the comma asks for both bounds, and each "or" starts another group. The bounds
// are the hour shift plus or minus the window: 7200 + 2 = 7202, 7200 - 2 = 7198. With a window of
// 0 a group shrinks to one equality.
TEST(MatchColumns, HourShiftsAreGroupsJoinedByOr) {
    const auto x = match_columns(k_defaults, {2, true, host::NameMatch::Exact});
    // Exact names need no NameKey, which leaves the moment as the one column.
    ASSERT_EQ(x.size(), 1u);
    EXPECT_EQ(x[0].two,
              ">= _t - 7202, <= _t - 7198, or >= _t - 3602, <= _t - 3598, or >= _t - 2, <= _t + 2, "
              "or >= _t + 3598, <= _t + 3602, or >= _t + 7198, <= _t + 7202");
    EXPECT_EQ(match_columns(k_defaults, {0, true, host::NameMatch::Exact})[0].two,
              "= _t - 7200, or = _t - 3600, or = _t, or = _t + 3600, or = _t + 7200");
}

TEST(Describe, NamesWhatTakesEffectAndWhatDoesNot) {
    const Tolerance t{2, true, host::NameMatch::NoCase};
    EXPECT_EQ(describe(t, k_defaults), "time window 2 s, hour shifts ignored, names nocase");
    EXPECT_EQ(describe({}, k_defaults), "");
    EXPECT_TRUE(without_effect(t, k_defaults).empty());
    // Without Time there is no moment and without Name nothing for the mode to act on, so all
    // three options drop out, each with its note in the order window, shift, names.
    const CompareFields size_date{"", "Size", "", "Date", ""};
    EXPECT_EQ(describe(t, size_date), "");
    const auto notes = without_effect(t, size_date);
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_NE(notes[0].find("--time-window has no effect: Time is not compared"),
              std::string::npos);
    EXPECT_NE(notes[1].find("--ignore-hour-shift has no effect"), std::string::npos);
    EXPECT_NE(notes[2].find("--names nocase has no effect: Name is not compared"),
              std::string::npos);
}

}  // namespace
