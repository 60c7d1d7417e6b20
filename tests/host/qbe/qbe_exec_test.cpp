// The query operations on small tables: what a query asks of the host (answer
// tables, conditions, example elements, delete rows), the errors with their
// positions, all-or-nothing, the plan chosen, and the query files.
#include "host/qbe/qbe_exec.h"

#include <cstdio>
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/qbe/qbe.h"
#include "host/qbe/qbe_parse.h"
#include "host/qbe/qbe_sql.h"
#include "host/tables/catalog.h"
#include "host/tables/table.h"
#include "host/tables/table_memo.h"
#include "host/tables/table_writes.h"
#include "temp_dir.h"
#include "unprivileged.h"

using namespace host;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

// A null pointer becomes a blank, so `nullptr` in the listings below stands for a field without a
// value, not for an empty text.
Value text(const char* s) {
    if (!s) return std::monostate{};
    return std::string(s);
}
// Gives a whole literal such as 1 the double alternative of Value, which is the one show() prints
// as a number.
Value num(double d) { return d; }
constexpr std::monostate blank{};

// The size is a Value rather than a double so that a test can pass `blank` for it. Date and time
// default to one moment, so records made without them differ in name, size and attributes alone.
Row entry(const char* name, Value size, const char* attr, const char* date = "2024-01-01",
          const char* time = "10:00:00") {
    return {std::string(name), size, text(attr), text(date), text(time)};
}

// Turns a value into text the tests can compare at a glance. A blank prints as "-", which keeps
// its place in a row visible. %g drops trailing zeros, so 2.0 prints as "2", but it keeps six
// significant digits, so larger sizes would be rounded. Whatever is neither blank nor a double
// must hold a string, or std::get throws.
std::string show(const Value& v) {
    if (is_blank(v)) return "-";
    if (auto* d = std::get_if<double>(&v)) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", *d);
        return buf;
    }
    return std::get<std::string>(v);
}

// A table's rows in table order, one text per row: "a_b 1 - 2024-01-01".
std::vector<std::string> rows_of(const std::filesystem::path& file) {
    auto t = Table::open(file);
    EXPECT_TRUE(t) << t.error().text();
    // EXPECT_TRUE records the failure without leaving the function, so this return keeps the code
    // below from using a table that did not open. A caller that expects no rows still fails
    // through that EXPECT.
    if (!t) return {};
    std::vector<std::string> out;
    for (const auto& r : t->rows().value()) {
        std::string s;
        for (const auto& v : r) s += (s.empty() ? "" : " ") + show(v);
        out.push_back(s);
    }
    return out;
}

// The first field of each row.
std::vector<std::string> names_of(const std::filesystem::path& file) {
    // Keeps table order and duplicates, so the result also serves as a count of records. It reads
    // the first field whatever its name: for an answer whose first checked field is Size, these
    // are sizes.
    std::vector<std::string> out;
    for (const auto& r : Table::open(file).value().rows().value()) out.push_back(show(r[0]));
    return out;
}

// Maps each file name in the directory to its whole content. Two equal snapshots therefore mean
// that no file was added, removed or changed by a byte, which is how the tests below show that a
// failed query left nothing behind, temporary files included.
std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        files[e.path().filename().string()] = read_file(e.path());
    return files;
}

using Names = std::vector<std::string>;

// Two listings that differ the way real ones do: a name in both with equal
// values, one with another size, blank attributes on both sides, wildcard
// characters of SQL in names, and a sub-directory.
struct Fixture : testing::Test {
    TempDir dir;
    Env env;
    void SetUp() override {
        // Table names in the queries resolve against the temporary directory, so each test works
        // on its own copy of the listings.
        env.paths = HostPaths(dir.path());
        const auto& l = file_list_layout();
        // The records are given out of key order on purpose. Keyed by Name they come back in byte
        // order: A_B, a%b, a_b, axb, c,d, same. Capitals sort before small letters, and % before _
        // before x. The expected lists in the tests rely on this order.
        ASSERT_TRUE(write_table(
            dir / "FILES1.DB", l,
            {entry("a_b", num(1), nullptr), entry("axb", num(2), "d"), entry("a%b", num(2), "rh"),
             entry("same", num(5), "r"), entry("c,d", blank, "D"), entry("A_B", num(10), nullptr)},
            "Name"));
        // Against directory one, a_b and same agree in all fields, axb has size 3 instead of 2,
        // and new exists here alone. The sizes are 1, 3, 5 and 2, so the 2 of new matches axb and
        // a%b of directory one when a query links by Size only.
        ASSERT_TRUE(write_table(dir / "FILES2.DB", l,
                                {entry("a_b", num(1), nullptr), entry("axb", num(3), "d"),
                                 entry("same", num(5), "r"), entry("new", num(2), nullptr)},
                                "Name"));
    }
    // Returns the bare success flag. The reason for a failure stays in env.errors, where error()
    // reads it for the assertion messages.
    bool run(const std::string& q) { return executeqbestring(env, q); }
    std::string error() const { return env.errors.report(); }
};

// ---------------------------------------------------------------------------
// Answer tables

TEST_F(Fixture, AnswerHoldsTheCheckedFieldsInColumnOrderWithTheirTypes) {
    // Size comes before Name in the header: column order is the header's.
    ASSERT_TRUE(
        run("Query\nANSWER: out.db\nFILES1.DB | Attributes | Size | Name |\n"
            " | Check | Check | |\nEndQuery"))
        << error();
    auto t = Table::open(dir / "out.db").value();
    // Name stands in the header but is not checked, so it is missing here. The checked fields keep
    // the type and length they have in the listing.
    const Layout want = {{"Attributes", FieldType::Alpha, 10}, {"Size", FieldType::Number, 0}};
    EXPECT_EQ(t.layout(), want);
    // Each distinct record once, ordered by the fields (blank first, numbers as numbers).
    EXPECT_EQ(rows_of(dir / "out.db"), (Names{"- 1", "- 10", "D -", "d 2", "r 5", "rh 2"}));
}

TEST_F(Fixture, AnswerIsWrittenEmptyAndReplacesTheOldTableWhole) {
    ASSERT_TRUE(
        run("Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check | Check |\nEndQuery"))
        << error();
    // The first answer has to hold records, or the empty table found after the second query would
    // not show that the old content was replaced.
    ASSERT_EQ(names_of(dir / "out.db").size(), 6u);
    ASSERT_TRUE(
        run("Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check | Check >100 |\nEndQuery"))
        << error();
    // The largest size is 10 and a blank does not count as greater than 100, so no record
    // qualifies. The answer must still be written, with both fields in its layout and no records.
    auto t = Table::open(dir / "out.db").value();
    EXPECT_EQ(t.layout().size(), 2u);
    EXPECT_EQ(t.count().value(), 0);
    // Nothing but the tables is left in the directory (no temporary file).
    EXPECT_EQ(snapshot(dir.path()).size(), 3u);
}

TEST_F(Fixture, SameFieldNameFromTwoTablesGetsANumber) {
    ASSERT_TRUE(
        run("Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check | _s |\n\n"
            "FILES2.DB | Name | Size |\n | Check | _s, 3 |\nEndQuery"))
        << error();
    auto t = Table::open(dir / "out.db").value();
    EXPECT_EQ(t.layout()[0].name, "Name");
    EXPECT_EQ(t.layout()[1].name, "Name_2");
    EXPECT_TRUE(rows_of(dir / "out.db").empty());  // no size 3 in directory one
}

TEST_F(Fixture, ElementsLinkTablesAndBlankAgreesWithBlank) {
    // a_b has blank attributes on both sides; new is blank too but its name differs.
    ASSERT_TRUE(
        run("Query\nANSWER: out.db\nFILES1.DB | Name | Attributes |\n | Check _n | _a |\n\n"
            "FILES2.DB | Name | Attributes |\n | _n | _a |\nEndQuery"))
        << error();
    // axb qualifies although its sizes differ, 2 against 3, because Size is not part of this
    // query. a%b, c,d and A_B fall out since FILES2.DB has no such names.
    EXPECT_EQ(names_of(dir / "out.db"), (Names{"a_b", "axb", "same"}));
}

TEST_F(Fixture, OneElementTwiceInOneRowComparesTwoFieldsOfARecord) {
    // The table has no key, so its two blank fields are allowed. The three rows cover equal
    // values, different values and two blanks.
    ASSERT_TRUE(write_table(dir / "T.DB", {{"A", FieldType::Alpha, 5}, {"B", FieldType::Alpha, 5}},
                            {{text("x"), text("x")}, {text("x"), text("y")}, {blank, blank}}));
    ASSERT_TRUE(run("Query\nANSWER: out.db\nT.DB | A | B |\n | Check _e | Check _e |\nEndQuery"))
        << error();
    // The row x, y is dropped. The two blanks count as equal, and their row comes first because
    // the answer is sorted, although it was written last.
    EXPECT_EQ(rows_of(dir / "out.db"), (Names{"- -", "x x"}));
}

TEST_F(Fixture, ATableWithNothingCheckedOnlyHasToBeNonEmpty) {
    // FILES2.DB has no check, no condition and no element in common with FILES1.DB, so all it can
    // contribute is whether it holds a record.
    const std::string q =
        "Query\nANSWER: out.db\nFILES1.DB | Name |\n | Check |\n\nFILES2.DB | Name |\n |  "
        "|\nEndQuery";
    ASSERT_TRUE(run(q)) << error();
    // Six names, not the 6 x 4 = 24 combinations of the two tables: each record of FILES1.DB
    // appears once however many records stand on the other side.
    EXPECT_EQ(names_of(dir / "out.db").size(), 6u);
    ASSERT_TRUE(Table::open(dir / "FILES2.DB", true).value().delete_all());
    ASSERT_TRUE(run(q)) << error();
    EXPECT_TRUE(names_of(dir / "out.db").empty());
}

// ---------------------------------------------------------------------------
// Conditions: one entry under one field of FILES1.DB, and the names it keeps.

struct ConditionCase {
    // Becomes the suffix of the test's name, so it has to be unique in the suite and made of
    // letters and digits.
    const char* name;
    const char* field;
    // Put into the query as it stands, so the quotes, commas and `or` in it go through the parser
    // like those of a user's entry.
    const char* entry;
    // Listed in byte order of Name, because the answer is sorted and the comparison is exact about
    // order.
    Names want;
};

class Conditions : public Fixture, public testing::WithParamInterface<ConditionCase> {};

TEST_P(Conditions, SelectTheRecordsThatMeetThem) {
    const auto& c = GetParam();
    const std::string f = c.field;
    // A condition on Name has to share its cell with the check, as in `| Check, a_b |`. For
    // another field Name is checked in its own column and the condition stands beside it, as in `|
    // Check | <2 |`. Either way the answer holds Name alone.
    const std::string q = f == "Name"
                              ? "FILES1.DB | Name |\n | Check, " + std::string(c.entry) + " |"
                              : "FILES1.DB | Name | " + f + " |\n | Check | " + c.entry + " |";
    ASSERT_TRUE(run("Query\nANSWER: out.db\n" + q + "\nEndQuery")) << error();
    EXPECT_EQ(names_of(dir / "out.db"), c.want);
}

// The expected names follow from the fixture's sizes: a_b 1, axb 2, a%b 2, same 5, A_B 10 and c,d
// blank. So `>5` keeps A_B, which a comparison as text would lose because "10" sorts before "5".
// `<> 2` keeps c,d, since a blank is not 2. A comma binds tighter than `or`: `>= 2, <= 2, or
// blank` is the sizes equal to 2, and beside them the blank one.
INSTANTIATE_TEST_SUITE_P(
    Entries, Conditions,
    testing::Values(
        ConditionCase{"NumberAsNumber", "Size", "2.0", {"a%b", "axb"}},
        ConditionCase{"Less", "Size", "<2", {"a_b"}},
        ConditionCase{"AtMostAndAtLeast", "Size", ">= 2, <= 5", {"a%b", "axb", "same"}},
        ConditionCase{"GreaterIsNumericNotText", "Size", ">5", {"A_B"}},
        ConditionCase{"NotEqualIncludesBlank", "Size", "<> 2", {"A_B", "a_b", "c,d", "same"}},
        ConditionCase{"NotAValueIncludesBlank", "Size", "not 2", {"A_B", "a_b", "c,d", "same"}},
        ConditionCase{"Blank", "Size", "blank", {"c,d"}},
        ConditionCase{"NotBlank", "Attributes", "not blank", {"a%b", "axb", "c,d", "same"}},
        ConditionCase{"TextIsExactAndCaseSensitive", "Name", "a_b", {"a_b"}},
        ConditionCase{"TextLessInByteOrder", "Name", "< a", {"A_B"}},
        ConditionCase{"QuotedTextWithAComma", "Name", "\"c,d\"", {"c,d"}},
        ConditionCase{"QuotedTextThatLooksLikeSql", "Name", "\"x' OR '1'='1\"", {}},
        ConditionCase{"PatternAnyRun", "Name", "a..", {"a%b", "a_b", "axb"}},
        ConditionCase{"PatternEmptyRun", "Name", "same..", {"same"}},
        ConditionCase{"PatternUnderscoreIsPlain", "Name", "..\\_..", {}},
        ConditionCase{"PatternUnderscoreInQuotes", "Name", "..\"_\"..", {"A_B", "a_b"}},
        ConditionCase{"PatternUnderscoreBare", "Name", "@_@", {"A_B", "a_b"}},
        ConditionCase{"PatternPercentIsPlain", "Name", "..%..", {"a%b"}},
        ConditionCase{"PatternOneCharacter", "Name", "a@b", {"a%b", "a_b", "axb"}},
        ConditionCase{"PatternIsCaseSensitive", "Attributes", "..d..", {"axb"}},
        ConditionCase{"NotPatternIncludesBlank",
                      "Attributes",
                      "not ..d..",
                      {"A_B", "a%b", "a_b", "c,d", "same"}},
        ConditionCase{"PatternAndMore", "Attributes", "..r.., not ..h..", {"same"}},
        ConditionCase{"OrBetweenGroups", "Size", "< 2, or > 5", {"A_B", "a_b"}},
        ConditionCase{"OrAfterAGroupOfTwo", "Size", ">= 2, <= 2, or blank", {"a%b", "axb", "c,d"}},
        ConditionCase{"OrAfterCheck", "Name", "> b, or < a", {"A_B", "c,d", "same"}},
        ConditionCase{"OrOfPatterns", "Attributes", "..d.., or ..h..", {"a%b", "axb"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Delete rows

TEST_F(Fixture, DeleteRowDeletesEveryRecordInAQualifyingCombination) {
    // Records of FILES1.DB whose size stands in FILES2.DB: 1, 2 (new), 5.
    ASSERT_TRUE(
        run("Query\nANSWER: :work:answer.db\nFILES2.DB | Size |\n | _s |\n\n"
            "FILES1.DB | Size |\n delete | _s |\nEndQuery"))
        << error();
    // axb goes too, although its own size in FILES2.DB is 3: its 2 is found in the record new, and
    // Name plays no part in the link. A_B stays because no 10 stands in FILES2.DB, and c,d because
    // no blank does.
    EXPECT_EQ(names_of(dir / "FILES1.DB"), (Names{"A_B", "c,d"}));
    EXPECT_EQ(names_of(dir / "FILES2.DB").size(), 4u);  // only read
    // A delete query must still have its ANSWER line, but it writes no table under that name.
    EXPECT_FALSE(std::filesystem::exists(dir / "answer.db"));
}

TEST_F(Fixture, DeleteRowWithoutConditionsDeletesAllWhenTheOtherTableHasRecords) {
    const std::string q =
        "Query\nANSWER: :work:answer.db\nFILES2.DB | Name |\n | |\n\nFILES1.DB | Name |\n delete | "
        "|\nEndQuery";
    // The empty case has to run first, since the second run removes the records it would be tested
    // on. With no record in FILES2.DB there is no combination, so the query succeeds and deletes
    // nothing.
    ASSERT_TRUE(Table::open(dir / "FILES2.DB", true).value().delete_all());
    ASSERT_TRUE(run(q)) << error();
    EXPECT_EQ(names_of(dir / "FILES1.DB").size(), 6u);
    // The name z matches nothing in FILES1.DB. One record of any content is enough for the whole
    // table to be deleted.
    ASSERT_TRUE(
        write_table(dir / "FILES2.DB", file_list_layout(), {entry("z", num(1), nullptr)}, "Name"));
    ASSERT_TRUE(run(q)) << error();
    EXPECT_TRUE(names_of(dir / "FILES1.DB").empty());
}

TEST_F(Fixture, DeleteKeepsTheTableKeyedAndInKeyOrder) {
    // The command is written `Delete` here and `delete` elsewhere, and both are accepted. The
    // pattern, in contrast, respects case: it finds the "d" of axb and leaves the "D" of c,d.
    ASSERT_TRUE(run("Query\nANSWER: a.db\nFILES1.DB | Attributes |\n Delete | ..d.. |\nEndQuery"))
        << error();
    auto t = Table::open(dir / "FILES1.DB").value();
    // The key must survive the delete, because later queries choose their plan by it and readers
    // expect the records in its order.
    EXPECT_EQ(t.key(), std::optional<std::string>("Name"));
    EXPECT_EQ(names_of(dir / "FILES1.DB"), (Names{"A_B", "a%b", "a_b", "c,d", "same"}));
}

// ---------------------------------------------------------------------------
// All or nothing

TEST_F(Fixture, ADeleteThatFailsHalfWayDeletesNothing) {
    // A trigger in the table file stops the delete at its last record.
    {
        // The trigger is stored in the table file itself, so it also fires on the connection the
        // query opens. The name same is the last in key order, so the other records have already
        // been deleted when the abort comes and must be restored.
        sqlite3* db = nullptr;
        sqlite3_open((dir / "FILES1.DB").c_str(), &db);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TRIGGER stop BEFORE DELETE ON FILES1 WHEN old.Name = 'same' "
                               "BEGIN SELECT RAISE(ABORT, 'this record is protected'); END",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Closed before the snapshot and the query, so that this connection holds neither a lock
        // nor unwritten changes on the file.
        sqlite3_close(db);
    }
    // Taken after the trigger was added, since that changed the file too.
    const auto before = snapshot(dir.path());
    EXPECT_FALSE(run("Query\nANSWER: a.db\nFILES1.DB | Name |\n delete | |\nEndQuery"));
    EXPECT_NE(error().find("this record is protected"), std::string::npos) << error();
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(names_of(dir / "FILES1.DB").size(), 6u);
}

TEST_F(Fixture, AnAnswerThatFailsHalfWayLeavesTheOldAnswer) {
    // A table whose later pages are damaged: it opens, and reading it fails part way.
    std::vector<Row> many;
    // The numbers start at 100000 so that all names have the same width. 3000 records make the
    // file large enough for its second half to be plain data.
    for (int i = 0; i < 3000; ++i)
        many.push_back(entry(("n" + std::to_string(100000 + i)).c_str(), num(i), "x"));
    ASSERT_TRUE(write_table(dir / "BIG.DB", file_list_layout(), many));
    {
        std::string bytes = read_file(dir / "BIG.DB");
        // Guards the damage below: in a very small file the second half could reach the pages
        // needed to open the table, and the test would fail for another reason than a broken read.
        ASSERT_GT(bytes.size(), 40000u);
        // The first half stays as it was, with the file header and the schema at its start, so the
        // table opens and the error appears while records are being read.
        for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = '\x5a';
        write_file(dir / "BIG.DB", bytes);
    }
    // Puts a good answer in place first. The snapshot then covers it together with the damaged
    // table, and the failed query must leave both as they are, with no half-written file beside
    // them.
    ASSERT_TRUE(run("Query\nANSWER: out.db\nFILES1.DB | Name |\n | Check |\nEndQuery")) << error();
    const auto before = snapshot(dir.path());
    EXPECT_FALSE(run("Query\nANSWER: out.db\nBIG.DB | Name |\n | Check |\nEndQuery"));
    EXPECT_NE(error().find("Cannot carry out the query"), std::string::npos) << error();
    EXPECT_EQ(snapshot(dir.path()), before);
}

// The limit on an answer's records, lowered, under each plan that writes an
// answer. `records` is the answer's size, each from as many combinations: at
// that limit it is written whole, one below it the query stops with every
// file as it was.
struct LimitCase {
    const char* name;
    const char* text;
    std::int64_t records;
    const char* note;  // a part of the first note (the plan taken), if any
};

// Two listings of 20 names each, sizes 0 to 3, kept in memory when asked, so
// that a key-linked query merges the memo.
struct Listings : testing::Test {
    // Must stay declared before `paths`, which is initialised from it; members are initialised in
    // the order of their declaration.
    TempDir dir;
    HostPaths paths{dir.path()};
    // Both tables get the same records: names n10 to n29, whose equal width makes the order of
    // insertion the key order, and sizes that repeat 0, 1, 2, 3, so five names share each size. A
    // link by Name thus finds one partner per record, a link by Size five.
    void write(bool in_memory) {
        for (const char* t : {"FILES1.DB", "FILES2.DB"}) {
            auto b = TableBuilder::create(dir / t, file_list_layout(), std::string("Name"));
            ASSERT_TRUE(b);
            if (in_memory) b->keep_in_memory();
            for (int i = 0; i < 20; ++i)
                ASSERT_TRUE(
                    b->add(entry(("n" + std::to_string(10 + i)).c_str(), num(i % 4), nullptr)));
            ASSERT_TRUE(b->commit());
        }
    }
};

class AnswerLimit : public Listings, public testing::WithParamInterface<LimitCase> {
  protected:
    void SetUp() override { write(std::string(GetParam().name).ends_with("InMemory")); }
};

TEST_P(AnswerLimit, StopsPastItAndChangesNothing) {
    const LimitCase& c = GetParam();
    ASSERT_TRUE(
        qbe::run_query(paths, "Query\nANSWER: out.db\nFILES1.DB | Name |\n | Check |\nEndQuery"));
    const auto before = snapshot(dir.path());
    qbe::RunOptions options;
    options.max_answer_records = c.records - 1;
    std::vector<std::string> notes;
    const Status s = qbe::run_query(paths, c.text, &notes, options);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "Cannot carry out the query: the answer would pass " +
                                    std::to_string(c.records - 1) + " records (line 2, column 9)");
    EXPECT_EQ(snapshot(dir.path()), before);

    options.max_answer_records = c.records;
    ASSERT_TRUE(qbe::run_query(paths, c.text, &notes, options));
    EXPECT_EQ(static_cast<std::int64_t>(names_of(dir / "out.db").size()), c.records);
    if (*c.note) {
        ASSERT_FALSE(notes.empty());
        EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Plans, AnswerLimit,
    testing::Values(
        // Read in key order, written as found.
        LimitCase{"InKeyOrder",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check | Check |\n\n"
                  "FILES2.DB | Size |\n | |\nEndQuery",
                  20, "evaluated once"},
        // Sorted before the first record is written: on Size, and to drop
        // the duplicates of a cross product.
        LimitCase{"Sorted",
                  "Query\nANSWER: out.db\nFILES1.DB | Size | Name |\n | Check | Check |\n\n"
                  "FILES2.DB | Size |\n | |\nEndQuery",
                  20, "evaluated once"},
        LimitCase{"CrossProduct",
                  "Query\nANSWER: out.db\nFILES1.DB | Name |\n | Check |\n\n"
                  "FILES2.DB | Name |\n | Check |\nEndQuery",
                  400, ""},
        LimitCase{"MergeOnTheFiles",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check _n | Check |\n\n"
                  "FILES2.DB | Name |\n | _n |\nEndQuery",
                  20, "merged with FILES1.DB in Name order"},
        LimitCase{"MergeInMemory",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check _n | Check |\n\n"
                  "FILES2.DB | Name |\n | _n |\nEndQuery",
                  20, ", in memory"},
        LimitCase{"LookupInMemory",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check | Check _s |\n\n"
                  "FILES2.DB | Size |\n | _s |\nEndQuery",
                  20, "looked up by Size for each record of FILES1.DB, in memory"}),
    [](const auto& info) { return std::string(info.param.name); });

// A query stops once it has examined more than twice the limit of
// combinations, even when duplicates would leave a small answer; duplicates
// within that do not count.
TEST_F(Listings, ExaminingPastTwiceTheLimitStops) {
    write(false);
    const char* cross =  // 20 x 20 combinations of 4 x 4 sizes
        "Query\nANSWER: out.db\nFILES1.DB | Size |\n | Check |\n\n"
        "FILES2.DB | Size |\n | Check |\nEndQuery";
    const auto before = snapshot(dir.path());
    qbe::RunOptions options;
    options.max_answer_records = 199;
    const Status s = qbe::run_query(paths, cross, nullptr, options);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(),
              "Cannot carry out the query: the query would examine more than 398 combinations "
              "of records (line 2, column 9)");
    EXPECT_EQ(snapshot(dir.path()), before);

    options.max_answer_records = 400;
    ASSERT_TRUE(qbe::run_query(paths, cross, nullptr, options));
    EXPECT_EQ(rows_of(dir / "out.db").size(), 16u);
}

// An answer on the SQL plan still compares under its column's own collation.
TEST_F(Fixture, AnAnswerKeepsItsColumnsCollation) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "NOCASE.DB").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE NOCASE (Name VARCHAR(20) COLLATE NOCASE, Size DOUBLE); "
                           "INSERT INTO NOCASE VALUES ('b', 1), ('a', 2), ('A', 3), ('B', 4)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    qbe::RunOptions options;
    options.merge = false;
    ASSERT_TRUE(qbe::run_query(env.paths,
                               "Query\nANSWER: out.db\nNOCASE.DB | Name |\n | Check |\nEndQuery",
                               nullptr, options));
    EXPECT_EQ(names_of(dir / "out.db").size(), 2u);
}

// ---------------------------------------------------------------------------
// Errors: false, a message naming what to fix, its position, and no file changed.

struct ErrorCase {
    const char* name;
    const char* text;
    // Needs to be only a part of the report, but has to name what the user can correct.
    const char* message;  // with $DIR for the working directory
    // Both count from 1 within the query text, blank lines and leading spaces included.
    int line, column;
};

class Errors : public Fixture, public testing::WithParamInterface<ErrorCase> {};

TEST_P(Errors, FailWithAMessageAndChangeNothing) {
    const auto& c = GetParam();
    // A file with a table's extension that is no table. One case reads it, another names it as its
    // answer in small letters, and neither may change it.
    write_file(dir / "NOTE.DB", "just some notes\n");
    // An old answer with a layout no query here would produce, so a failed query that touched
    // out.db would show in the snapshot.
    ASSERT_TRUE(write_table(dir / "out.db", {{"X", FieldType::Alpha, 3}}, {{text("old")}}));
    const auto before = snapshot(dir.path());
    EXPECT_FALSE(run(c.text));
    // Stops the test here if no error was recorded, because last() is dereferenced below.
    ASSERT_TRUE(env.errors.has_error());
    std::string want = c.message;
    // Replaces the first $DIR only, 4 being its length, so a message can name the directory once.
    if (auto p = want.find("$DIR"); p != std::string::npos) want.replace(p, 4, dir.path().string());
    EXPECT_NE(error().find(want), std::string::npos) << error();
    EXPECT_EQ(env.errors.last()->line, c.line) << error();
    EXPECT_EQ(env.errors.last()->column, c.column) << error();
    EXPECT_EQ(snapshot(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, Errors,
    testing::Values(
        ErrorCase{"UnknownTable",
                  "Query\nANSWER: out.db\n FILES9.DB | Name |\n | Check |\nEndQuery",
                  "there is no table $DIR/FILES9.DB", 3, 2},
        ErrorCase{"UnmappedDrive",
                  "Query\nANSWER: out.db\nq:\\x\\T.DB | Name |\n | Check |\nEndQuery",
                  "its drive is not mapped", 3, 1},
        ErrorCase{"UnknownField",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Sise |\n | Check | |\nEndQuery",
                  "has no field Sise; its fields are Name, Size, Attributes, Date, Time", 3, 20},
        ErrorCase{"ColumnCounts",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check |\nEndQuery",
                  "has 3 columns, its row 2", 4, 2},
        ErrorCase{"UnreadableEntry",
                  "Query\nANSWER: out.db\nFILES1.DB | Name |\n | Check, >> 3 |\nEndQuery",
                  "Cannot read the entry \"Check, >> 3\"", 4, 12},
        ErrorCase{"NoEndQuery", "Query\nANSWER: out.db\nFILES1.DB | Name |\n | Check |\n",
                  "does not end with EndQuery", 5, 1},
        ErrorCase{"TextAfterEndQuery",
                  "Query\nANSWER: out.db\nFILES1.DB | Name |\n | Check |\nEndQuery\nx",
                  "text after EndQuery", 6, 1},
        ErrorCase{"CheckWithDelete",
                  "Query\nANSWER: out.db\nFILES2.DB | Name |\n | Check _n |\n\nFILES1.DB | Name "
                  "|\n delete | _n |\nEndQuery",
                  "Check has no place in a query with a delete row", 4, 4},
        ErrorCase{"NotATable", "Query\nANSWER: out.db\nNOTE.DB | Name |\n | Check |\nEndQuery",
                  "Cannot use the table NOTE.DB", 3, 1},
        ErrorCase{"AnswerOverAFileThatIsNoTable",
                  "Query\nANSWER: note.db\nFILES1.DB | Name |\n | Check |\nEndQuery",
                  "is a file that is not a table", 2, 9},
        ErrorCase{"AnswerInAMissingDirectory",
                  "Query\nANSWER: :work:nodir\\x.db\nFILES1.DB | Name |\n | Check |\nEndQuery",
                  "nodir does not exist", 2, 9},
        ErrorCase{"TextInANumberField",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check | big |\nEndQuery",
                  "Size is a number field and big is not a number", 4, 12},
        ErrorCase{"PatternOnANumberField",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check | 1.. |\nEndQuery",
                  "a pattern applies to an alphanumeric field", 4, 12},
        ErrorCase{"TwoDeleteRows",
                  "Query\nANSWER: a.db\nFILES1.DB | Name |\n delete | |\n\nFILES2.DB | Name |\n "
                  "delete | |\nEndQuery",
                  "a query deletes from one table", 7, 2},
        ErrorCase{"NoAnswerLine", "Query\nFILES1.DB | Name |\n | Check |\nEndQuery",
                  "no ANSWER: line", 1, 1},
        ErrorCase{"NothingAsked", "Query\nANSWER: out.db\nFILES1.DB | Name |\n | _x |\nEndQuery",
                  "checks no field and has no delete row", 1, 1},
        // Bands: what a comparison with an example element may stand with.
        ErrorCase{"BandOnAnAlphanumericField",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check _n | |\n\n"
                  "FILES2.DB | Name | Size |\n | >= _n | |\nEndQuery",
                  "a comparison with an example element applies to a number field", 7, 4},
        ErrorCase{"BandWithAConstant",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check | _s |\n\n"
                  "FILES2.DB | Name | Size |\n | | >= _s, <= 3 |\nEndQuery",
                  "holds such comparisons only, all with that element", 7, 13},
        ErrorCase{"BandWithGreaterThan",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check | _s |\n\n"
                  "FILES2.DB | Name | Size |\n | | > _s - 1 |\nEndQuery",
                  "only =, >= and <= compare with an example element", 7, 6},
        ErrorCase{"BandWithTwoElements",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check _n | _s |\n\n"
                  "FILES2.DB | Name | Size |\n | | >= _s, or <= _n |\nEndQuery",
                  "all with that element", 7, 16},
        ErrorCase{"BandOnAnElementWithNoValue",
                  "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check | |\n\n"
                  "FILES2.DB | Name | Size |\n | | >= _q - 1 |\nEndQuery",
                  "it stands in no entry of its own", 7, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The plan chosen for a table that only takes part, by its links and indexes.

struct PlanCase {
    const char* name;
    const char* text;
    // Compared as a whole, unlike the note of LimitCase, so a change in the wording of a plan's
    // note has to be made here too.
    const char* note;
};

class Plans : public Fixture, public testing::WithParamInterface<PlanCase> {};

TEST_P(Plans, AvoidCrossProductsAndUnindexedLookups) {
    // Written without a key, which is what the cases on an unkeyed table need. It has the fields
    // of the listings, so it can be linked to them by any of these.
    ASSERT_TRUE(write_table(dir / "FILE0.DB", file_list_layout(), {entry("a_b", num(1), nullptr)}));
    std::vector<std::string> notes;
    ASSERT_TRUE(qbe::run_query(env.paths, GetParam().text, &notes));
    // Each query has one table that only takes part, and it gets one note.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], GetParam().note);
}

// The cases go in pairs that differ in one thing. Linked by the key, the tables are merged; a
// further condition on Attributes turns that into lookups through the unique index. A link by Size
// alone needs a temporary index, and no link at all a single test. For deletes, the unkeyed
// FILE0.DB is sorted and merged, but drives the delete itself once it has a condition such as >0.
INSTANTIATE_TEST_SUITE_P(
    Links, Plans,
    testing::Values(
        PlanCase{"LinkedOnTheKey",
                 "Query\nANSWER: o.db\nFILES1.DB | Name | Size |\n | Check _n | Check _s |\n\n"
                 "FILES2.DB | Name | Size |\n | _n | _s |\nEndQuery",
                 "FILES2.DB: merged with FILES1.DB in Name order"},
        PlanCase{"LinkedOnTheKeyWithACondition",
                 "Query\nANSWER: o.db\nFILES1.DB | Name | Size |\n | Check _n | Check _s |\n\n"
                 "FILES2.DB | Name | Size | Attributes |\n | _n | _s | not blank |\nEndQuery",
                 "FILES2.DB: EXISTS through its own unique index"},
        PlanCase{"DeleteAgainstAnUnkeyedTableWithACondition",
                 "Query\nANSWER: a.db\nFILE0.DB | Name | Size |\n | _n | >0 |\n\n"
                 "FILES1.DB | Name |\n delete | _n |\nEndQuery",
                 "FILE0.DB: drives the delete through the deleted table's unique index"},
        PlanCase{"LinkedOffTheKey",
                 "Query\nANSWER: o.db\nFILES1.DB | Name | Size |\n | Check | Check _s |\n\n"
                 "FILES2.DB | Size | Attributes |\n | _s | not blank |\nEndQuery",
                 "FILES2.DB: EXISTS on a temporary index of its distinct Size"},
        PlanCase{"NotLinked",
                 "Query\nANSWER: o.db\nFILES1.DB | Name |\n | Check |\n\nFILES2.DB | Name |\n | "
                 "|\nEndQuery",
                 "FILES2.DB: EXISTS, evaluated once (no example element links it)"},
        PlanCase{"DeleteAgainstAnUnkeyedTable",
                 "Query\nANSWER: a.db\nFILE0.DB | Name | Date |\n | _n | _d |\n\n"
                 "FILES1.DB | Name | Date |\n delete | _n | _d |\nEndQuery",
                 "FILE0.DB: merged with FILES1.DB in Name order (read in rowid order, which must "
                 "be sorted), the survivors rebuilt"},
        PlanCase{"DeleteOffTheKey",
                 "Query\nANSWER: a.db\nFILE0.DB | Size | Date |\n | _s | _d |\n\n"
                 "FILES1.DB | Size | Date |\n delete | _s | _d |\nEndQuery",
                 "FILE0.DB: EXISTS on a temporary index of its distinct Size, Date"}),
    [](const auto& info) { return std::string(info.param.name); });

// A catalog of the test's own: the tables it holds are nowhere on the disk,
// as a run's replacements are before they are put in place.
class HeldTables final : public Catalog {
  public:
    std::map<std::string, std::shared_ptr<const MemoTable>> held;  // by file name
    int settled = 0;
    Known find(const std::filesystem::path& file) override {
        auto it = held.find(file.filename().string());
        if (it == held.end()) return {};
        return {true, file, it->second};
    }
    Status settle() override {
        ++settled;
        return {};
    }
};

std::shared_ptr<const MemoTable> held_listing(const std::vector<Row>& rows) {
    MemoCollector c(file_list_layout());
    for (const auto& r : rows) EXPECT_TRUE(c.add_row(r));
    return c.finish(std::string("Name"));
}

// The binder and the executor know a run's tables only from the catalog they
// are handed: the same query against the process's own finds no such table.
TEST_F(Fixture, AQueryBindsAndRunsAgainstTheCatalogItIsHanded) {
    HeldTables tables;
    tables.held["HELD1.DB"] = held_listing(
        {entry("a", num(1), nullptr), entry("b", num(2), nullptr), entry("c", num(3), "r")});
    tables.held["HELD2.DB"] = held_listing({entry("b", num(2), nullptr), entry("c", num(4), "r")});
    const std::string q =
        "Query\nANSWER: out.db\nHELD1.DB | Name | Size | Attributes |\n | Check _n | Check _s | "
        "Check |\n\nHELD2.DB | Name | Size |\n | _n | _s |\nEndQuery";
    const Status alone = qbe::run_query(env.paths, q);
    ASSERT_FALSE(alone);
    EXPECT_NE(alone.error().text().find("HELD1.DB"), std::string::npos) << alone.error().text();
    ASSERT_FALSE(std::filesystem::exists(dir / "out.db"));

    const Status s = qbe::run_query(env.paths, q, nullptr, {.tables = &tables});
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(rows_of(dir / "out.db"), Names{"b 2 -"});
    EXPECT_FALSE(std::filesystem::exists(dir / "HELD1.DB"));  // read from memory, never the disk
    EXPECT_EQ(tables.settled, 0);
}

// A band against a table that only takes part is looked up range by range on
// its temporary index: every lookup a seek on the equal field and a range of
// the banded one, never a scan of all records with the equal field (which
// would be quadratic when many entries share a size).
TEST_F(Fixture, ABandIsLookedUpRangeByRange) {
    Layout l = file_list_layout();
    l.push_back({"Moment", FieldType::Integer, 0});
    for (const char* t : {"ONE.DB", "TWO.DB"}) ASSERT_TRUE(write_table(dir / t, l, {}, "Name"));
    const std::string q =
        "Query\nANSWER: out.db\nONE.DB | Name | Size | Moment |\n | Check | Check _s | Check _t "
        "|\n\nTWO.DB | Name | Size | Moment |\n | | _s | >= _t - 2, <= _t + 2, or = _t + 3600 "
        "|\nEndQuery";
    auto parsed = qbe::parse(q);
    ASSERT_TRUE(parsed);
    auto bound = qbe::bind(*parsed, env.paths, *env.tables);
    ASSERT_TRUE(bound) << bound.error().text();
    const qbe::Plan plan = qbe::translate(*bound, "out");
    auto db = sql::Db::memory();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE out (Name TEXT, Size REAL, Moment INTEGER)"));
    // The executor's count of the combinations examined: any function will do.
    ASSERT_TRUE(db->define_stateful_function(
        qbe::k_examined_fn, -1,
        [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }, nullptr));
    for (const auto& [schema, file] : plan.attach) {
        auto st = db->prepare("ATTACH ? AS " + schema);
        ASSERT_TRUE(st && st->bind_text(1, file.string()) && st->run());
    }
    for (const auto& step : plan.prepare) {
        auto st = db->prepare(step.sql);
        ASSERT_TRUE(st) << step.sql;
        for (size_t i = 0; i < step.params.size(); ++i)
            if (const double* d = std::get_if<double>(&step.params[i])) {
                ASSERT_TRUE(st->bind_double(int(i) + 1, *d));
            }
        ASSERT_TRUE(st->run()) << step.sql;
    }
    auto explain = db->prepare("EXPLAIN QUERY PLAN " + plan.main.sql);
    ASSERT_TRUE(explain) << plan.main.sql;
    int seeks = 0;
    std::string all;
    for (auto r = explain->step(); r && *r; r = explain->step()) {
        const std::string line = explain->column_text(3);
        all += line + "\n";
        if (line.find("k0") == std::string::npos) continue;
        EXPECT_TRUE(line.find("c1>") != std::string::npos || line.find("c1=") != std::string::npos)
            << line;
        ++seeks;
    }
    EXPECT_GE(seeks, 3) << all;  // blank against blank, the window, the hour
}

// ---------------------------------------------------------------------------
// Query files

TEST_F(Fixture, WriteqbeStoresTheTextByteForByte) {
    // The odd spaces, the one at the very end and the missing last line break are there on
    // purpose: trimming or tidying the text would show in the comparison.
    const std::string q =
        "Query \n\nANSWER: out.db \n\n FILES1.DB | Name | \n  | Check | \n\n EndQuery ";
    write_file(dir / "Q0.QBE", "older text");
    ASSERT_TRUE(writeqbe(env, q, "q0.qbe"));
    EXPECT_EQ(read_file(dir / "Q0.QBE"), q);  // the file of that name in another case
    EXPECT_FALSE(std::filesystem::exists(dir / "q0.qbe"));
    ASSERT_TRUE(writeqbe(env, q, "new.qbe"));
    EXPECT_EQ(read_file(dir / "new.qbe"), q);
    // A name with a directory in it is refused, and the message says so.
    EXPECT_FALSE(writeqbe(env, q, "sub/x.qbe"));
    EXPECT_NE(error().find("named without a directory"), std::string::npos);
}

// A query file whose temporary file cannot be made is not written, and the
// step says why. Nothing is written under another name instead: a file of
// the name an earlier version fell back on is left as it is.
TEST_F(Fixture, WriteqbeThatCannotMakeItsTemporaryFileSaysWhy) {
    write_file(dir / ".q0.qbe.tmp-failed", "someone else's");
    ::chmod(dir.path().c_str(), 0755);
    testing_support::hand_over(dir.path());
    ::chmod(dir.path().c_str(), 0555);  // no new name can be made in it
    EXPECT_TRUE(testing_support::as_unprivileged_user([&] {
        EXPECT_FALSE(writeqbe(env, "Query\n\nEndQuery\n", "q0.qbe"));
        EXPECT_NE(error().find("Permission denied"), std::string::npos) << error();
    }));
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(read_file(dir / ".q0.qbe.tmp-failed"), "someone else's");
    EXPECT_FALSE(std::filesystem::exists(dir / "q0.qbe"));
}

// The same comparison run again writes the same texts: a file that holds one
// already is left alone, unless it is a link or a replacement of it is still
// on its way.
TEST_F(Fixture, WriteqbeLeavesAFileThatHoldsTheTextAlone) {
    // This text and the next differ in one letter and have the same length, so comparing lengths
    // cannot tell them apart.
    const std::string a =
        "Query \n\nANSWER: a.db \n\n FILES1.DB | Name | \n  | Check | \n\n EndQuery ";
    const std::string b =
        "Query \n\nANSWER: b.db \n\n FILES1.DB | Name | \n  | Check | \n\n EndQuery ";
    // Tells whether a file was replaced: a new file moved into its place has another inode. lstat
    // looks at a link itself, not at its target, and a missing file gives 0.
    const auto inode = [&](const char* name) {
        struct stat st {};
        return ::lstat((dir / name).c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ASSERT_TRUE(writeqbe(env, a, "q0.qbe"));
    const auto first = inode("q0.qbe");
    ASSERT_TRUE(writeqbe(env, a, "q0.qbe"));
    EXPECT_EQ(inode("q0.qbe"), first);
    // The old text is the beginning of the new one here, and the other way round in the next
    // write. A comparison that stopped at the shorter of the two would wrongly leave the file
    // alone.
    ASSERT_TRUE(writeqbe(env, a + " ", "q0.qbe"));  // one byte more
    EXPECT_EQ(read_file(dir / "q0.qbe"), a + " ");
    ASSERT_TRUE(writeqbe(env, a, "q0.qbe"));  // one byte less
    EXPECT_EQ(read_file(dir / "q0.qbe"), a);

    // Inside a run: b is still waiting to be put in place when a comes again.
    {
        // The file holds a when the batch begins. Looking at the disk alone, the second write
        // would seem needless and be skipped, and finish() would then put b in place. The write
        // that came last has to win.
        writes::Batch batch;
        ASSERT_TRUE(writeqbe(env, b, "q0.qbe"));
        ASSERT_TRUE(writeqbe(env, a, "q0.qbe"));
        ASSERT_TRUE(batch.finish());
    }
    EXPECT_EQ(read_file(dir / "q0.qbe"), a);

    // A link to a file with the text is replaced by a file of its own.
    write_file(dir / "elsewhere.txt", a);
    // create_symlink fails where a file already exists, so the old one goes first.
    std::filesystem::remove(dir / "q0.qbe");
    std::filesystem::create_symlink(dir / "elsewhere.txt", dir / "q0.qbe");
    // Read through the link, the text is already the right one, so a comparison of contents alone
    // would leave the link in place.
    ASSERT_TRUE(writeqbe(env, a, "q0.qbe"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "q0.qbe"));
    EXPECT_EQ(read_file(dir / "q0.qbe"), a);
}

TEST_F(Fixture, ExecuteqbefileRunsTheStoredTextAndNamesItInErrors) {
    // Stored as Good.QBE and asked for as good.qbe: query files, like tables, are found by a name
    // in another case.
    write_file(dir / "Good.QBE", "Query\nANSWER: out.db\nFILES1.DB | Name |\n | Check |\nEndQuery");
    EXPECT_TRUE(executeqbefile(env, "good.qbe")) << error();
    EXPECT_EQ(names_of(dir / "out.db").size(), 6u);

    write_file(dir / "bad.qbe", "Query\nANSWER: out.db\nFILES1.DB | Nme |\n | Check |\nEndQuery");
    EXPECT_FALSE(executeqbefile(env, "bad.qbe"));
    // rfind with position 0 finds a match at the very start or none, so the report has to begin
    // with the name of the query file.
    EXPECT_EQ(error().rfind("Query file bad.qbe: Unknown field Nme", 0), 0u) << error();
    // Line and column count within the stored text: Nme follows the 12 characters of `FILES1.DB |
    // `.
    EXPECT_NE(error().find("(line 3, column 13)"), std::string::npos) << error();

    // For a file that does not exist the message gives the full path, which shows the directory
    // that was searched.
    EXPECT_FALSE(executeqbefile(env, "missing.qbe"));
    EXPECT_NE(error().find((dir / "missing.qbe").string()), std::string::npos) << error();
}

}  // namespace
