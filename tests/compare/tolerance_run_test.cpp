// Matching tolerances through the whole comparison run, on real files: times
// apart by seconds and hours, names in other Unicode forms and letter cases,
// each with and without Name compared (the merge plan and the SQL plan).
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "compare/compare_run.h"
#include "compare/tolerance.h"
#include "fixture_dirs.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"

using namespace dircomp;
using namespace testing_support;

namespace {

// Writes the page's two directory names to the work directory when the edit ends. f_ is a
// reference, so the PageFields must outlive the record, as it does in compare().
class Record : public PageRecord {
  public:
    Record(host::Env& env, const PageFields& f) : env_(env), f_(f) {}
    void dataendedit() override {
        std::ignore = host::write_directory_pair(env_.paths, f_.Directory_one, f_.Directory_two);
    }

  private:
    host::Env& env_;
    const PageFields& f_;
};

// An empty string leaves that field out of the comparison.
const CompareFields k_defaults{"Name", "Size", "", "Date", "Time"};
const CompareFields k_no_name{"", "Size", "", "Date", "Time"};
const CompareFields k_name_size{"Name", "Size", "", "", ""};
const CompareFields k_size{"", "Size", "", "", ""};

// Gathers the names into a set, so the order of the records does not matter. A table that cannot
// be opened counts as a failure and gives an empty set, and the test goes on.
std::set<std::string> names_in(const std::filesystem::path& table) {
    std::set<std::string> out;
    auto t = host::Table::open(table);
    EXPECT_TRUE(t) << table;
    if (!t) return out;
    // Looked up by name because the column can move: a listing extended for loose names has
    // NameKey before Name.
    const auto name = static_cast<size_t>(t->field_index("Name"));
    for (auto& r : t->rows().value()) out.insert(std::get<std::string>(r[name]));
    return out;
}

struct Lists {
    std::set<std::string> both, one_only, two_only;
    bool operator==(const Lists&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Lists
// for a failed comparison to print the names.
void PrintTo(const Lists& l, std::ostream* os) {
    *os << "both " << testing::PrintToString(l.both) << ", one only "
        << testing::PrintToString(l.one_only) << ", two only "
        << testing::PrintToString(l.two_only);
}

// Runs whole comparisons in a work directory of its own. compare() may be called several times on
// one object: the fixture trees and the screen start afresh for each call, while the work
// directory and env carry over.
class Comparison {
  public:
    Comparison() {
        env.paths = host::HostPaths(work.path());
        EXPECT_TRUE(host::setup_work_dir(env.paths));
    }
    Lists compare(const std::vector<FixtureEntry>& one, const std::vector<FixtureEntry>& two,
                  const CompareFields& fields, const Tolerance& t) {
        // Files of an earlier call would be listed again: in TimesApart the a.jpg of the first run
        // would turn up beside the one.jpg of the second.
        std::filesystem::remove_all(data.path() / "one");
        std::filesystem::remove_all(data.path() / "two");
        make_entries(data.path() / "one", one);
        make_entries(data.path() / "two", two);
        // The tolerance reaches the run through env, not the page, so it is set before
        // compare_run.
        env.matching = t;
        PageFields page{(data.path() / "one").string(), (data.path() / "two").string(), fields,
                        "No"};
        Record rec(env, page);
        screen = host::RecordingScreen();
        EXPECT_EQ(compare_run(env, screen, rec, page), RunOutcome::Completed)
            << env.errors.report();
        // After the run file0.db holds the entries that agree, files1.db those left over from
        // directory one and files2.db those left over from directory two.
        return {names_in(work.path() / "file0.db"), names_in(work.path() / "files1.db"),
                names_in(work.path() / "files2.db")};
    }

    TempDir work, data;
    host::Env env;
    host::RecordingScreen screen;
};

// An agreeing pair stands under directory one's name alone, since FILE0.DB takes its records from
// there; a differing name in directory two appears in no list.
Lists agree(const std::string& one) { return {{one}, {}, {}}; }
Lists apart(const std::string& one, const std::string& two) { return {{}, {one}, {two}}; }

struct Times {
    const char* edge;
    long seconds;  // directory two's time minus directory one's
    int window;
    bool shift;
    bool agree;
};

// With shift and a window of 2 the range around one hour is 3598 to 3602 s, so 3602 agrees while
// 3603 and 3597 do not. Three hours lie beyond the two that shift covers. With a window of 86400
// the ranges overlap and reach 86400 + 7200 = 93600, so 93601 is the first second outside.
const Times k_times[] = {
    {"same second, window 0", 0, 0, false, true},
    {"1 s, window 0", 1, 0, false, false},
    {"2 s, window 0", 2, 0, false, false},
    {"3 s, window 0", 3, 0, false, false},
    {"same second, window 2", 0, 2, false, true},
    {"1 s, window 2", 1, 2, false, true},
    {"2 s, window 2", 2, 2, false, true},
    {"3 s, window 2", 3, 2, false, false},
    {"2 s earlier, window 2", -2, 2, false, true},
    {"3 s earlier, window 2", -3, 2, false, false},
    {"1 hour, no shift", 3600, 0, false, false},
    {"1 hour, shift", 3600, 0, true, true},
    {"1 hour earlier, shift", -3600, 0, true, true},
    {"2 hours, no shift", 7200, 0, false, false},
    {"2 hours earlier, shift", -7200, 0, true, true},
    {"3 hours, shift", 10800, 0, true, false},
    {"1 hour and 1 s, shift, window 0", 3601, 0, true, false},
    {"1 hour and 2 s, shift, window 2", 3602, 2, true, true},
    {"1 hour and 3 s, shift, window 2", 3603, 2, true, false},
    {"1 hour less 3 s, shift, window 2", 3597, 2, true, false},
    {"over midnight, window 2", 2, 2, false, true},
    {"a day, window a day", 86400, 86400, false, true},
    {"a day and 2 hours, window a day, shift", 93600, 86400, true, true},
    {"a day and 2 hours and 1 s, window a day, shift", 93601, 86400, true, false},
};

// Turns a description into a test name, where GoogleTest takes letters, digits and underscores: "2
// s, window 2" becomes 2_s__window_2. Names in a suite must be unique, so descriptions may not
// differ in punctuation alone.
std::string name_of(const char* edge) {
    std::string n;
    for (const char* c = edge; *c; ++c)
        n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return n;
}

class TimesApart : public testing::TestWithParam<Times> {};

// With Name compared the merge plan carries the band; without it, the SQL
// plan does, pairing entries of other names by size and moment.
TEST_P(TimesApart, AgreeWithinTheWindowAndItsHourShifts) {
    const Times& c = GetParam();
    // Local midnight is not known here; "over midnight" starts 1 s before a
    // UTC midnight, which is one in the test's own time zone only under UTC.
    const long base =
        std::string(c.edge).find("midnight") != std::string::npos ? 1700006399 : 1700000000;
    const Tolerance t{c.window, c.shift, host::NameMatch::Exact};
    Comparison run;
    EXPECT_EQ(run.compare({{"a.jpg", 5, base}}, {{"a.jpg", 5, base + c.seconds}}, k_defaults, t),
              c.agree ? agree("a.jpg") : apart("a.jpg", "a.jpg"));
    EXPECT_EQ(run.compare({{"one.jpg", 5, base}}, {{"two.jpg", 5, base + c.seconds}}, k_no_name, t),
              c.agree ? agree("one.jpg") : apart("one.jpg", "two.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Cases, TimesApart, testing::ValuesIn(k_times),
                         [](const auto& i) { return name_of(i.param.edge); });

struct Names {
    const char* edge;
    const char* one;
    const char* two;
    host::NameMatch mode;
    bool agree;
};

// "café.txt" composed (NFC) and decomposed (NFD); "straße" folds to "strasse".
const char* const k_nfc = "caf\xc3\xa9.txt";
const char* const k_nfd = "cafe\xcc\x81.txt";

// Some literals are split because a hex escape takes in every hex digit that follows: the e after
// \x9f, or the a after \xff, would become part of it. NoCase also evens out the Unicode form, so
// CAFE with a combining accent matches the composed lower-case name. A name that is not valid
// UTF-8 is compared by its bytes, which keeps A and a apart.
const Names k_names[] = {
    {"NFC and NFD, exact", k_nfc, k_nfd, host::NameMatch::Exact, false},
    {"NFC and NFD, nfc", k_nfc, k_nfd, host::NameMatch::Nfc, true},
    {"NFC and NFD, nocase", k_nfc, k_nfd, host::NameMatch::NoCase, true},
    {"letter case, exact", "IMG_0001.JPG", "img_0001.jpg", host::NameMatch::Exact, false},
    {"letter case, nfc", "IMG_0001.JPG", "img_0001.jpg", host::NameMatch::Nfc, false},
    {"letter case, nocase", "IMG_0001.JPG", "img_0001.jpg", host::NameMatch::NoCase, true},
    {"sharp s folded, nocase",
     "stra\xc3\x9f"
     "e",
     "STRASSE", host::NameMatch::NoCase, true},
    {"sharp s, nfc",
     "stra\xc3\x9f"
     "e",
     "STRASSE", host::NameMatch::Nfc, false},
    {"NFD in capitals, nocase", "CAFE\xcc\x81.TXT", k_nfc, host::NameMatch::NoCase, true},
    {"invalid UTF-8 kept as bytes, nocase",
     "\xff"
     "A.txt",
     "\xff"
     "a.txt",
     host::NameMatch::NoCase, false},
    {"invalid UTF-8 equal bytes, nocase",
     "\xff"
     "a.txt",
     "\xff"
     "a.txt",
     host::NameMatch::NoCase, true},
};

class NamesMatched : public testing::TestWithParam<Names> {};

TEST_P(NamesMatched, ByTheirFormAndCase) {
    const Names& c = GetParam();
    // Window 0 and no shift leave the name mode as the one tolerance in play; the sizes are equal,
    // so the names decide.
    const Tolerance t{0, false, c.mode};
    Comparison run;
    const Lists both = agree(c.one), neither = apart(c.one, c.two);
    EXPECT_EQ(run.compare({{c.one, 3}}, {{c.two, 3}}, k_defaults, t), c.agree ? both : neither);
    EXPECT_EQ(run.compare({{c.one, 3}}, {{c.two, 3}}, k_name_size, t), c.agree ? both : neither);
    // Without Name the mode has no effect: equal sizes agree whatever the names.
    EXPECT_EQ(run.compare({{c.one, 3}}, {{c.two, 3}}, k_size, t), both);
}

INSTANTIATE_TEST_SUITE_P(Cases, NamesMatched, testing::ValuesIn(k_names),
                         [](const auto& i) { return name_of(i.param.edge); });

// Counted from 1700000000, x at 0 agrees with y at 1 and z at -1. w at 2 agrees with y, 1 s
// earlier, but not with z, 3 s earlier. v at 100 and u at 200 are out of reach.
TEST(Partners, AnEntryWithSeveralStandsOnceAndTheOnlyListsHoldThoseWithNone) {
    Comparison run;
    const Tolerance t{2, false, host::NameMatch::Exact};
    // x has two partners (y and z), w one (y); v none, and u none.
    EXPECT_EQ(run.compare({{"x", 5, 1700000000}, {"w", 5, 1700000002}, {"v", 5, 1700000100}},
                          {{"y", 5, 1700000001}, {"z", 5, 1699999999}, {"u", 5, 1700000200}},
                          k_no_name, t),
              (Lists{{"x", "w"}, {"v"}, {"u"}}));
}

TEST(Tolerances, CombineWithEachOtherAndTheStatusLineNamesThem) {
    Comparison run;
    const Tolerance all{2, true, host::NameMatch::NoCase};
    // The IMG pair needs all three tolerances at once: another letter case, and 3602 s apart,
    // which is one hour plus the full window. keep and KEEP match in name and time but differ in
    // size, which no tolerance covers.
    EXPECT_EQ(
        run.compare({{"IMG_0001.JPG", 5, 1700000000}, {"keep", 1, 1700000000}},
                    {{"img_0001.jpg", 5, 1700003602}, {"KEEP", 2, 1700000000}}, k_defaults, all),
        (Lists{{"IMG_0001.JPG"}, {"keep"}, {"KEEP"}}));
    const auto m = run.screen.messages();
    EXPECT_NE(
        std::find(m.begin(), m.end(),
                  "set query options (time window 2 s, hour shifts ignored, names nocase)..."),
        m.end())
        << testing::PrintToString(m);
    // The lists keep each entry's own fields: directory one's time in FILE0.DB.
    auto t = host::Table::open(run.work.path() / "file0.db");
    ASSERT_TRUE(t);
    const auto rows = t->rows().value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(rows[0][static_cast<size_t>(t->field_index("Name"))]),
              "IMG_0001.JPG");
}

TEST(Tolerances, WithoutAnEffectTheRunWritesTheSeedsTexts) {
    // Every option set, but Name, Date and Time unticked: the texts and the
    // status line are those of an exact run.
    Comparison loose, exact;
    const Tolerance all{2, true, host::NameMatch::NoCase};
    const std::vector<FixtureEntry> one = {{"a", 1}}, two = {{"A", 1}};
    // Two objects give two work directories, so the query files of both runs are still there to
    // compare. The texts name tables by alias, such as :work:file0.db, and not by path, so they
    // can be equal byte for byte.
    EXPECT_EQ(loose.compare(one, two, k_size, all), exact.compare(one, two, k_size, {}));
    EXPECT_EQ(loose.screen.messages(), exact.screen.messages());
    for (const char* q : {"q0.qbe", "q1.qbe", "q2.qbe"})
        EXPECT_EQ(read_file(loose.work.path() / q), read_file(exact.work.path() / q)) << q;
}

}  // namespace
