// The comparison's query texts: their lengths for every field choice, one text
// character for character, their parse under other spacing and letter case,
// and what the five texts do to small listings, checked against partners
// computed here from the fixture rows.
#include "compare/query_texts.h"

#include <algorithm>
#include <cctype>

#include <gtest/gtest.h>

#include "host/qbe/qbe.h"
#include "host/qbe/qbe_parse.h"
#include "host/tables/table.h"
#include "temp_dir.h"

using namespace dircomp;
using testing_support::TempDir;

namespace {

// A ticked field is given as its own column name and an unticked one as the empty text, so
// emptiness is the test for "not ticked" here and in the partner rule further down.
CompareFields fields(bool name, bool size, bool attr, bool date, bool time) {
    return {name ? "Name" : "", size ? "Size" : "", attr ? "Attributes" : "", date ? "Date" : "",
            time ? "Time" : ""};
}

struct LengthCase {
    const char* name;
    CompareFields f;
    size_t dup, one, two;
};

class Lengths : public testing::TestWithParam<LengthCase> {};

// The two sub-directory texts take no field choice, so their lengths are the same constants in
// every case.
TEST_P(Lengths, OfTheComposedTexts) {
    const auto& c = GetParam();
    const auto e = set_query_options(c.f);
    EXPECT_EQ(duplicates_query(e).size(), c.dup);
    EXPECT_EQ(dir_one_only_query(e).size(), c.one);
    EXPECT_EQ(dir_two_only_query(e).size(), c.two);
    EXPECT_EQ(dir_one_subdir_delete_query().size(), 138u);
    EXPECT_EQ(dir_two_subdir_delete_query().size(), 141u);
}

// Each ticked field puts its three-character variable into two rows of a text and so adds 6. From
// 230 with none ticked, the defaults give 230 + 4 * 6 = 254 and all five give 260. The same step
// leads from 212 to 236 and from 214 to 238.
INSTANTIATE_TEST_SUITE_P(
    FieldChoices, Lengths,
    testing::Values(
        LengthCase{"Defaults", fields(true, true, false, true, true), 254, 236, 238},
        LengthCase{"AllFive", fields(true, true, true, true, true), 260, 242, 244},
        LengthCase{"NameAlone", fields(true, false, false, false, false), 236, 218, 220},
        LengthCase{"SizeAlone", fields(false, true, false, false, false), 236, 218, 220},
        LengthCase{"NameAndSize", fields(true, true, false, false, false), 242, 224, 226},
        LengthCase{"None", fields(false, false, false, false, false), 230, 212, 214}),
    [](const auto& info) { return std::string(info.param.name); });

// The number in a variable belongs to the column, not to the count of ticked fields: name,
// attributes and time give _f1, _f3 and _f5, with gaps left at 2 and 4.
TEST(QueryTexts, VariablesFollowTheTickedFields) {
    const auto e = set_query_options(fields(true, false, true, false, true));
    EXPECT_EQ(e.f1, "_f1");
    EXPECT_EQ(e.f2, "");
    EXPECT_EQ(e.f3, "_f3");
    EXPECT_EQ(e.f4, "");
    EXPECT_EQ(e.f5, "_f5");
}

TEST(QueryTexts, DuplicatesTextWithTheDefaultsCharacterForCharacter) {
    // The uneven spacing is part of what is checked, such as "|Attributes" without a space in the
    // second table and the two spaces after _f2. An unticked field leaves a bare "Check" in the
    // first table and an empty cell in the second.
    const std::string want =
        "Query \n\nANSWER: :work:file0.db \n\n FILES1.DB | Name | Size | Attributes | Date | Time "
        "| \n"
        "  | Check _f1 | Check _f2 | Check  | Check _f4 | Check _f5 | \n\n"
        " FILES2.DB | Name | Size |Attributes | Date | Time | \n"
        "  | _f1 | _f2  |      | _f4 | _f5 | \n\n  EndQuery ";
    EXPECT_EQ(duplicates_query(set_query_options(fields(true, true, false, true, true))), want);
}

// The five texts parse; so do the same texts respaced or in other letter case,
// and to the same tree.
TEST(QueryTexts, ParseWhateverTheSpacingAndLetterCase) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    auto lower = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    // Other spaces around lines and bars, and two spaces where an entry has one.
    auto respace = [](const std::string& s) {
        std::string out = "\n  ";
        std::string cell;
        // Called at each bar, each line end and once at the end. It trims the collected cell,
        // doubles its inner spaces and writes it with the given ending, so "Check _f1" comes out
        // as "Check  _f1". A cell of spaces alone becomes empty.
        auto flush = [&](const char* after) {
            size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
            std::string t = b == std::string::npos ? "" : cell.substr(b, e - b + 1);
            // The search resumes two places on, behind both the old space and the inserted one.
            // Resuming any earlier would find the same gap again and never end.
            for (size_t p = t.find(' '); p != std::string::npos; p = t.find(' ', p + 2))
                t.insert(p, " ");
            out += t + after;
            cell.clear();
        };
        for (char c : s) {
            if (c == '|')
                flush("\t |   ");
            else if (c == '\n')
                flush("\t\n   ");
            else
                cell += c;
        }
        // The text behind the last line end has no separator to trigger a flush, so "EndQuery"
        // would be lost without this call.
        flush("\n\n");
        return out;
    };
    // The first choice fills most cells with variables. The second leaves them all empty, so the
    // parser also meets bare "Check" cells under changed spacing.
    for (const auto& f :
         {fields(true, true, false, true, true), fields(false, false, false, false, false)}) {
        const auto e = set_query_options(f);
        for (const auto& text :
             {dir_one_subdir_delete_query(), dir_two_subdir_delete_query(), duplicates_query(e),
              dir_one_only_query(e), dir_two_only_query(e)}) {
            auto q = host::qbe::parse(text);
            ASSERT_TRUE(q) << q.error().text() << "\n" << text;
            // Trees are compared in lower case because the printed tree may carry names in the
            // letter case of the text, which the upper and lower variants change on purpose.
            const std::string tree = lower(q->to_string());
            for (const auto& variant : {lower(text), upper(text), respace(text)}) {
                auto v = host::qbe::parse(variant);
                ASSERT_TRUE(v) << v.error().text() << "\n" << variant;
                EXPECT_EQ(lower(v->to_string()), tree) << variant;
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The texts executed.

struct Entry {
    std::string name;
    double size;
    std::string attr, date, time;  // "" is blank
};

// An empty text becomes a true blank and not a string of length zero. The values follow the column
// order of the listing layout, and name and size are always filled.
host::Row to_row(const Entry& e) {
    auto t = [](const std::string& s) -> host::Value {
        if (s.empty()) return std::monostate{};
        return s;
    };
    return {e.name, e.size, t(e.attr), t(e.date), t(e.time)};
}

// Joins the fields with bars and prints a blank as nothing, so the first fixture row reads
// "same.txt|10||2024-01-01|10:00:00". Sizes go through an integer to lose their decimals. Expected
// and stored rows both pass through here, so they compare as plain strings.
std::string show(const host::Row& r) {
    std::string s;
    for (const auto& v : r) {
        s += s.empty() ? "" : "|";
        if (auto* d = std::get_if<double>(&v))
            s += std::to_string(static_cast<long long>(*d));
        else if (auto* t = std::get_if<std::string>(&v))
            s += *t;
    }
    return s;
}

// Listings with every kind of pair: identical entries, a name with another
// size, date or time, attributes that differ, blank attributes on both sides,
// sizes shared by several entries, sub-directories, names in one side only.
const std::vector<Entry> dir_one = {
    {"same.txt", 10, "", "2024-01-01", "10:00:00"},
    {"bigger.txt", 20, "", "2024-01-01", "10:00:00"},
    {"newer.txt", 30, "", "2024-01-01", "10:00:00"},
    {"later.txt", 40, "", "2024-01-01", "10:00:00"},
    {"ro.txt", 50, "r", "2024-01-01", "10:00:00"},
    {"docs", 0, "d", "2024-01-01", "10:00:00"},
    {"only1.txt", 10, "", "2024-02-02", "12:00:00"},
    {"lonely.txt", 77, "h", "2024-03-03", "13:00:00"},
};
const std::vector<Entry> dir_two = {
    {"same.txt", 10, "", "2024-01-01", "10:00:00"},
    {"bigger.txt", 21, "", "2024-01-01", "10:00:00"},
    {"newer.txt", 30, "", "2024-01-05", "10:00:00"},
    {"later.txt", 40, "", "2024-01-01", "10:00:01"},
    {"ro.txt", 50, "", "2024-01-01", "10:00:00"},
    {"docs", 0, "d", "2024-01-01", "10:00:00"},
    {"only2.txt", 10, "", "2024-02-02", "12:00:00"},
    {"tiny", 0, "", "2024-01-01", "10:00:00"},
};

struct RunCase {
    const char* name;
    CompareFields f;
    bool subdirs;    // the sub-directory option "Yes"
    bool empty_two;  // directory two without entries
};

class Execution : public testing::TestWithParam<RunCase> {};

TEST_P(Execution, GivesThePartnerTables) {
    const auto& c = GetParam();
    TempDir dir;
    host::Env env;
    env.paths = host::HostPaths(dir.path());
    std::vector<Entry> one = dir_one, two = c.empty_two ? std::vector<Entry>{} : dir_two;
    // A lambda that returns nothing, as ASSERT_TRUE requires. Both tables are keyed on Name, like
    // those the listing step makes.
    auto write = [&](const char* file, const std::vector<Entry>& es) {
        std::vector<host::Row> rows;
        for (const auto& e : es) rows.push_back(to_row(e));
        ASSERT_TRUE(host::write_table(dir / file, host::file_list_layout(), rows, "Name"));
    };
    write("FILES1.DB", one);
    write("FILES2.DB", two);

    const auto e = set_query_options(c.f);
    std::vector<std::string> texts;
    // The order matters. Sub-directories must be gone before duplicates are sought, or they would
    // reach file0.db. The duplicates text must run before the last two, because these delete from
    // FILES1.DB and FILES2.DB what they find in FILE0.DB.
    if (c.subdirs) texts = {dir_one_subdir_delete_query(), dir_two_subdir_delete_query()};
    for (const auto& t : {duplicates_query(e), dir_one_only_query(e), dir_two_only_query(e)})
        texts.push_back(t);
    for (const auto& t : texts)
        ASSERT_TRUE(host::executeqbestring(env, t)) << env.errors.report() << "\n" << t;

    // The expectation, from the definition of a partner.
    auto strip = [&](std::vector<Entry>& es) {
        // Mirrors the two sub-directory texts on the fixture rows, so docs disappears from all
        // three expected tables. Without the option the lists stay as they are.
        if (c.subdirs)
            es.erase(std::remove_if(
                         es.begin(), es.end(),
                         [](const Entry& x) { return x.attr.find('d') != std::string::npos; }),
                     es.end());
    };
    strip(one);
    strip(two);
    // An unticked field counts as agreeing, so with nothing ticked any two entries are partners.
    // Blank agrees with blank, since both are the empty text here.
    auto partner = [&](const Entry& a, const Entry& b) {
        return (c.f.xname.empty() || a.name == b.name) && (c.f.xsize.empty() || a.size == b.size) &&
               (c.f.xattributes.empty() || a.attr == b.attr) &&
               (c.f.xdate.empty() || a.date == b.date) && (c.f.xtime.empty() || a.time == b.time);
    };
    // Over an empty list any_of is false whatever the fields. That is why, with directory two
    // empty, everything stays in files1 even when no field is ticked.
    auto has_partner = [&](const Entry& a, const std::vector<Entry>& other) {
        return std::any_of(other.begin(), other.end(),
                           [&](const Entry& b) { return partner(a, b); });
    };
    std::vector<std::string> file0, files1, files2;
    // An entry of directory one lands in exactly one list and only once, however many partners it
    // has. By size alone same.txt (10) pairs with same.txt and only2.txt, yet is expected in file0
    // a single time.
    for (const auto& a : one) (has_partner(a, two) ? file0 : files1).push_back(show(to_row(a)));
    // Duplicates are shown by their row from directory one, so an entry of directory two that has
    // a partner is expected in none of the three lists.
    for (const auto& b : two)
        if (!has_partner(b, one)) files2.push_back(show(to_row(b)));
    // Keyed tables and the answer stand in Name order (names are unique).
    for (auto* v : {&file0, &files1, &files2}) std::sort(v->begin(), v->end());

    auto rows = [&](const char* file) {
        std::vector<std::string> out;
        auto t = host::Table::open(dir / file);
        EXPECT_TRUE(t) << t.error().text();
        if (t)
            for (const auto& r : t->rows().value()) out.push_back(show(r));
        return out;
    };
    EXPECT_EQ(rows("file0.db"), file0);
    EXPECT_EQ(rows("FILES1.DB"), files1);
    EXPECT_EQ(rows("FILES2.DB"), files2);
    // The answer has to keep the full listing layout, including columns that were not ticked, so
    // that it can be read like the other two tables.
    EXPECT_EQ(host::Table::open(dir / "file0.db").value().layout(), host::file_list_layout());
}

// The cases with directory two empty still expect file0.db to exist, as a table without rows, and
// directory one to remain complete.
INSTANTIATE_TEST_SUITE_P(
    FieldChoices, Execution,
    testing::Values(RunCase{"AllFive", fields(true, true, true, true, true), false, false},
                    RunCase{"Defaults", fields(true, true, false, true, true), false, false},
                    RunCase{"DefaultsWithoutSubdirectories", fields(true, true, false, true, true),
                            true, false},
                    RunCase{"NameAlone", fields(true, false, false, false, false), false, false},
                    RunCase{"SizeAlone", fields(false, true, false, false, false), false, false},
                    RunCase{"NameAndSize", fields(true, true, false, false, false), false, false},
                    RunCase{"None", fields(false, false, false, false, false), false, false},
                    RunCase{"NoneWithDirectoryTwoEmpty", fields(false, false, false, false, false),
                            false, true},
                    RunCase{"DefaultsWithDirectoryTwoEmpty", fields(true, true, false, true, true),
                            false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

TEST(QueryTexts, ContentAddsOneColumnToTheMatchingTexts) {
    // Size is left unticked on purpose: the text must bring _f2 in by itself, because entries of
    // different size cannot have equal contents.
    CompareFields f = fields(true, false, false, true, true);
    f.xcontent = "Content";
    const auto e = set_query_options(f);
    EXPECT_EQ(e.f2, "_f2") << "content implies size";
    EXPECT_EQ(e.f6, "_f6");
    EXPECT_EQ(
        duplicates_query(e),
        "Query \n\nANSWER: :work:file0.db \n\n FILES1.DB | Name | Size | Attributes | Date | Time "
        "| Content | \n  | Check _f1 | Check _f2 | Check  | Check _f4 | Check _f5 | Check _f6 | "
        "\n\n FILES2.DB | Name | Size |Attributes | Date | Time | Content | \n  | _f1 | _f2  |  "
        "    | _f4 | _f5 | _f6 | \n\n  EndQuery ");
    EXPECT_EQ(
        dir_one_only_query(e),
        "Query \n\nANSWER: :work:answer.db \n\n FILE0.DB | Name | Size | Attributes | Date | Time "
        "| Content | \n    |  _f1 | _f2 |  |  _f4 |  _f5 | _f6 | \n\n FILES1.DB | Name | Size "
        "|Attributes | Date | Time | Content | \n  Delete | _f1 | _f2  |      | _f4 | _f5 | _f6 | "
        "\n\n  EndQuery ");
    EXPECT_NE(dir_two_only_query(e).find(
                  "FILES2.DB | Name | Size |Attributes | Date | Time | Content | "),
              std::string::npos);
    // Without content the texts are the five-field ones, whatever else is ticked.
    f.xcontent.clear();
    const auto five = set_query_options(f);
    EXPECT_EQ(five.f2, "");
    EXPECT_EQ(duplicates_query(five).find("Content"), std::string::npos);
    EXPECT_EQ(duplicates_query(five).size(), 248u);
}
