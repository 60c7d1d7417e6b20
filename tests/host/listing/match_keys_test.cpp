// Match keys: names under each matching mode (NFC against NFD, case pairs,
// invalid UTF-8, path components), moments read from the listing's texts, and
// the rebuild that adds both fields to a table.
#include "host/listing/match_keys.h"

#include <gtest/gtest.h>

#include "fixture_dirs.h"
#include "host/listing/filesystem.h"
#include "host/tables/table.h"
#include "temp_dir.h"

using namespace host;
using testing_support::TempDir;

namespace {

// Two names and the expected verdict on them in each mode. The text in edge describes the case and
// also becomes the test's name.
struct NamePair {
    const char* edge;
    std::string a, b;
    bool exact, nfc, nocase;  // whether a and b agree under each mode
};

// These strings must be defined before k_pairs, which copies and concatenates them during
// start-up; objects in one source file are initialized in order of definition.
const std::string k_cafe_nfc = "caf\xc3\xa9.txt";   // é as one code point
const std::string k_cafe_nfd = "cafe\xcc\x81.txt";  // e and a combining acute accent

// The modes widen from left to right: a pair that agrees exactly agrees in all three, and one that
// agrees under NFC also agrees without case. Some literals are split after a hex escape because
// the escape takes in every hex digit that follows: "\x9f" directly before "e" would be read as
// one longer escape.
const NamePair k_pairs[] = {
    {"same bytes", "a.txt", "a.txt", true, true, true},
    {"NFC against NFD", k_cafe_nfc, k_cafe_nfd, false, true, true},
    {"NFD against NFD", k_cafe_nfd, k_cafe_nfd, true, true, true},
    {"ASCII case pair", "IMG_0001.JPG", "img_0001.jpg", false, false, true},
    {"sharp s folds to ss",
     "stra\xc3\x9f"
     "e",
     "STRASSE", false, false, true},
    {"case pair with NFD", "CAFE\xcc\x81.TXT", k_cafe_nfc, false, false, true},
    {"different names", "a.txt", "b.txt", false, false, false},
    {"invalid UTF-8 compared as bytes", "A\xff.txt", "a\xff.txt", false, false, false},
    {"invalid UTF-8, same bytes", "A\xff.txt", "A\xff.txt", true, true, true},
    // Each component stands alone: the valid one folds, the invalid one not.
    {"path: a valid component folds beside an invalid one", "DIR/x\xff", "dir/x\xff", false, false,
     true},
    {"path: backslash separates too", "DIR\\" + k_cafe_nfd, "dir\\" + k_cafe_nfc, false, false,
     true},
    {"path: an invalid component keeps its case", "dir/X\xff", "dir/x\xff", false, false, false},
    {"lone continuation byte", "\x80", "\x80", true, true, true},
    {"surrogate encoded is invalid",
     "\xed\xa0\x80"
     "A",
     "\xed\xa0\x80"
     "a",
     false, false, false},
};

class NameKeys : public testing::TestWithParam<NamePair> {};

// Compares whether the keys are equal with whether they should be, so pairs that must stay apart
// are tested as strictly as those that must meet.
TEST_P(NameKeys, AgreeUnderEachMode) {
    const auto& p = GetParam();
    EXPECT_EQ(name_key(p.a, NameMatch::Exact) == name_key(p.b, NameMatch::Exact), p.exact);
    EXPECT_EQ(name_key(p.a, NameMatch::Nfc) == name_key(p.b, NameMatch::Nfc), p.nfc);
    EXPECT_EQ(name_key(p.a, NameMatch::NoCase) == name_key(p.b, NameMatch::NoCase), p.nocase);
}

INSTANTIATE_TEST_SUITE_P(Pairs, NameKeys, testing::ValuesIn(k_pairs),
                         [](const testing::TestParamInfo<NamePair>& i) {
                             // Test names may hold only letters, digits and underscores, so "NFC
                             // against NFD" becomes "NFC_against_NFD". Names must also be unique:
                             // two edges that differ only in punctuation would collide.
                             std::string n;
                             // The cast is needed because isalnum is undefined for negative
                             // values, which a plain char may have.
                             for (const char* c = i.param.edge; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

// The pairs above only show which keys agree; this fixes the text of the key itself. NFC composes
// e and its accent but keeps case, NoCase lowers "IMG" to "img", and a name that is not valid
// UTF-8 comes back unchanged, capital included.
TEST(NameKey, IsTheNormalFormItself) {
    EXPECT_EQ(name_key(k_cafe_nfd, NameMatch::Nfc), k_cafe_nfc);
    EXPECT_EQ(name_key("IMG_0001.JPG", NameMatch::NoCase), "img_0001.jpg");
    EXPECT_EQ(name_key("IMG_0001.JPG", NameMatch::Nfc), "IMG_0001.JPG");
    EXPECT_EQ(name_key("A\xff", NameMatch::NoCase), "A\xff");
}

// A date and a time as the listing writes them, with the seconds since the epoch they stand for.
struct MomentCase {
    const char* edge;
    const char *date, *time;
    // Empty when the texts give no moment. 0 and -1 are real moments, so neither could serve as a
    // mark for a missing one.
    std::optional<std::int64_t> moment;
};

// The leap day checks the calendar: 2024-01-01 starts at 1704067200, 59 days later is 1709164800,
// and 12 hours more give 1709208000. Month 13 and hour 24 are refused, not carried over into the
// next year or day.
const MomentCase k_moments[] = {
    {"the epoch", "1970-01-01", "00:00:00", 0},
    {"a second later", "1970-01-01", "00:00:01", 1},
    {"a day later", "1970-01-02", "00:00:00", 86400},
    {"a known moment", "2023-11-14", "22:13:20", 1700000000},
    {"leap day", "2024-02-29", "12:00:00", 1709208000},
    {"before the epoch", "1969-12-31", "23:59:59", -1},
    {"blank date", "", "10:00:00", std::nullopt},
    {"blank time", "2024-01-01", "", std::nullopt},
    {"not a time", "2024-01-01", "10:00", std::nullopt},
    {"letters", "2024-0a-01", "10:00:00", std::nullopt},
    {"month 13", "2024-13-01", "10:00:00", std::nullopt},
    {"hour 24", "2024-01-01", "24:00:00", std::nullopt},
};

class Moments : public testing::TestWithParam<MomentCase> {};

// The optionals are compared whole, so a value where none is expected fails just as a wrong value
// does.
TEST_P(Moments, AreWholeSecondsOfTheTexts) {
    const auto& c = GetParam();
    EXPECT_EQ(moment_of(c.date, c.time), c.moment);
}

INSTANTIATE_TEST_SUITE_P(Texts, Moments, testing::ValuesIn(k_moments),
                         [](const testing::TestParamInfo<MomentCase>& i) {
                             // Same rule as for the name pairs: anything but letters and digits
                             // becomes an underscore, as in "month_13".
                             std::string n;
                             for (const char* c = i.param.edge; *c; ++c)
                                 n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return n;
                         });

TEST(AddMatchFields, AddsBothFieldsAndKeepsTheRecordsAndKey) {
    TempDir d;
    const Value blank = std::monostate{};
    // The second record has a blank date and time and a name that is not valid UTF-8, so neither
    // of its new fields can be derived in the usual way.
    ASSERT_TRUE(write_table(
        d / "FILES1.DB", file_list_layout(),
        {{std::string("B.TXT"), 1.0, blank, std::string("2024-01-01"), std::string("10:00:02")},
         {std::string("a\xff"), 2.0, std::string("d"), blank, blank}},
        std::string("Name")));
    HostPaths paths(d.path());
    // The table was written as FILES1.DB and is named in lower case here; the call must find that
    // same file, as the checks below reopen it under its first name.
    ASSERT_TRUE(add_match_fields(paths, ":work:files1.db", {NameMatch::NoCase, true}));
    auto t = Table::open(d / "FILES1.DB");
    ASSERT_TRUE(t) << t.error().text();
    // Five file-list fields plus the two new ones, which go at the end so that the old field
    // positions stay valid.
    ASSERT_EQ(t->layout().size(), 7u);
    EXPECT_EQ(t->layout()[5].name, "NameKey");
    EXPECT_EQ(t->layout()[6].name, "Moment");
    EXPECT_EQ(t->key(), std::optional<std::string>("Name"));
    auto rows = t->rows().value();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(std::get<std::string>(rows[0][0]), "B.TXT");  // key order, names unchanged
    EXPECT_EQ(std::get<std::string>(rows[0][5]), "b.txt");
    // 2024-01-01 begins at 1704067200, and 10:00:02 adds 36002 seconds.
    EXPECT_EQ(std::get<double>(rows[0][6]), 1704103202.0);
    EXPECT_EQ(std::get<std::string>(rows[1][5]), "a\xff");
    // Without a date and time the moment is blank; a 0 would claim the epoch.
    EXPECT_TRUE(is_blank(rows[1][6]));
    EXPECT_EQ(std::get<std::string>(rows[1][2]), "d");

    // Again with names only: Moment stays, NameKey is recomputed, not doubled.
    ASSERT_TRUE(add_match_fields(paths, ":work:files1.db", {NameMatch::Nfc, false}));
    t = Table::open(d / "FILES1.DB");
    ASSERT_EQ(t->layout().size(), 7u);
    // The key was "b.txt" after the first call; NFC keeps case, so "B.TXT" proves it was computed
    // again from the name.
    EXPECT_EQ(std::get<std::string>(t->rows().value()[0][t->field_index("NameKey")]), "B.TXT");
}

TEST(AddMatchFields, RefusesATableWithoutTheFileListFields) {
    TempDir d;
    // The table has no records, so the refusal can come only from its layout.
    ASSERT_TRUE(write_table(d / "X.DB", dircomp_layout(), {}));
    HostPaths paths(d.path());
    const std::string before = testing_support::read_file(d / "X.DB");
    EXPECT_FALSE(add_match_fields(paths, "X.DB", {std::nullopt, true}));
    // A refused table must keep its bytes; the check comes before any rewriting.
    EXPECT_EQ(testing_support::read_file(d / "X.DB"), before);
}

// Folded names are found from the table's NameKey when it has one, else from
// its names.
TEST(FoldedNames, GroupsInByteOrderFromTheKeyOrTheNames) {
    // Only names that share a key with another are returned, so "a" appears in no group.
    TempDir d;
    const Value blank = std::monostate{};
    std::vector<Row> rows;
    for (const char* n :
         {"FOO", "Foo", "a", "b/X", "b/x", "caf\xc3\xa9", "cafe\xcc\x81", "foo", "z\xff", "Z\xff"})
        rows.push_back({std::string(n), 1.0, blank, blank, blank});
    ASSERT_TRUE(write_table(d / "FILES1.DB", file_list_layout(), rows, std::string("Name")));
    auto without_key = folded_names(d / "FILES1.DB", NameMatch::NoCase);
    ASSERT_TRUE(without_key) << without_key.error().text();
    // Byte order holds within a group and between groups: "FOO" precedes "Foo" because "O" is 0x4F
    // and "o" 0x6F, and the decomposed "cafe" precedes the composed one because "e" is 0x65 and
    // the other's byte is 0xC3.
    const std::vector<std::vector<std::string>> nocase = {
        {"FOO", "Foo", "foo"}, {"b/X", "b/x"}, {"cafe\xcc\x81", "caf\xc3\xa9"}};
    EXPECT_EQ(without_key.value(), nocase);  // bytes that are not UTF-8 never fold
    HostPaths paths(d.path());
    // The stored keys are made with NFC while the next call asks for NoCase, so the result shows
    // which of the two was used.
    ASSERT_TRUE(add_match_fields(paths, ":work:files1.db", {NameMatch::Nfc, false}));
    // The table's own NameKey decides.
    auto with_key = folded_names(d / "FILES1.DB", NameMatch::NoCase);
    ASSERT_TRUE(with_key);
    // Under NFC keys the pairs that differ in case no longer meet, and only the two spellings of
    // the accented name remain.
    EXPECT_EQ(with_key.value(),
              (std::vector<std::vector<std::string>>{{"cafe\xcc\x81", "caf\xc3\xa9"}}));
    // A missing table is an error, not an empty list of groups.
    EXPECT_FALSE(folded_names(d / "missing.db", NameMatch::NoCase));
}

// The listing computes the fields as it stores each entry: the same table as
// a plain listing with the fields added afterwards.
TEST(ListingWithMatchFields, GivesTheTableThatAddingThemGives) {
    TempDir d;
    // Each entry gives a name, a size, a modification time in seconds and, for "sub", the
    // directory flag. The names cover case, a decomposed accent and invalid UTF-8.
    testing_support::make_entries(d / "dir", {{"IMG_0001.JPG", 3, 1700000000},
                                              {"CAFE\xcc\x81", 1, 1700003601},
                                              {"x\xff", 2, 1700000002},
                                              {"sub", 0, 1700000000, true}});
    HostPaths paths(d.path());
    const std::string pattern = (d / "dir").string() + "\\*.*";
    // Both fields, the name key alone and the moment alone, since each can be asked for without
    // the other.
    for (const MatchFields m :
         {MatchFields{NameMatch::NoCase, true}, MatchFields{NameMatch::Nfc, false},
          MatchFields{std::nullopt, true}}) {
        // Two separate objects, because match fields set on one would stay in force for its later
        // listings.
        Filesystem listed(paths), plain(paths);
        listed.set_match_fields(m);
        ASSERT_TRUE(listed.enumfilelist(pattern, ":work:listed.db"));
        ASSERT_TRUE(plain.enumfilelist(pattern, ":work:added.db"));
        ASSERT_TRUE(add_match_fields(paths, ":work:added.db", m));
        auto a = Table::open(d / "listed.db"), b = Table::open(d / "added.db");
        ASSERT_TRUE(a && b);
        // Gives 7 fields for the first set of options and 6 for each of the others.
        EXPECT_EQ(a->layout().size(), 5u + (m.name_key ? 1 : 0) + (m.moment ? 1 : 0));
        // This has to stop the test on a mismatch, as the loop below indexes both layouts by the
        // length of the first.
        ASSERT_EQ(a->layout().size(), b->layout().size());
        for (size_t i = 0; i < a->layout().size(); ++i)
            EXPECT_EQ(a->layout()[i].name, b->layout()[i].name);
        EXPECT_EQ(a->key(), b->key());
        // Compares every value of every record, in the order of the key.
        EXPECT_EQ(a->rows().value(), b->rows().value());
    }
}

}  // namespace
