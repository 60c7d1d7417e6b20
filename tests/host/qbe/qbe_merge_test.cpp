// The merge plan against the SQL plans: the comparison's three queries run both
// ways over listings with blanks, integer and real sizes, names differing only
// in case, non-UTF-8 bytes and SQL wildcards give the same tables, value for
// value and kind for kind; the merge gives up (and the SQL plan runs) when it
// cannot vouch for the order or the definition; a failing merge changes nothing.
// Deletes under the SQL plan, in place against rebuilt from the survivors,
// delete the same records; the choice between the two follows a sample.
#include <algorithm>
#include <cctype>
#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "host/qbe/qbe.h"
#include "host/qbe/qbe_exec.h"
#include "host/tables/table.h"
#include "temp_dir.h"

using namespace host;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

namespace fs = std::filesystem;

// Runs SQL on a table file.
void exec(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    char* msg = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK)
        << (msg ? msg : "") << "\n"
        << sql;
    sqlite3_free(msg);
    sqlite3_close(db);
}

// A new table file built the way the host builds tables, then filled by SQL
// (so the values can be of any kind: integers, reals, text in a number field, blobs).
void make(const fs::path& file, const Layout& layout, std::optional<std::string> key,
          const std::string& values) {
    auto b = TableBuilder::create(file, layout, std::move(key));
    ASSERT_TRUE(b) << b.error().text();
    if (!values.empty()) {
        auto s =
            b->db().exec("INSERT INTO " + sql::quote_ident(b->sql_name()) + " VALUES " + values);
        ASSERT_TRUE(s) << s.error().text();
    }
    ASSERT_TRUE(b->commit());
}

// The table's definition and its rows in table order, each value with its kind
// (and its rowid, for a table that has one).
std::string dump(const fs::path& file) {
    std::string out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "missing";
    }
    auto each = [&](const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(st); ++c) {
                out += std::to_string(sqlite3_column_type(st, c)) + ":";
                const char* t = reinterpret_cast<const char*>(sqlite3_column_blob(st, c));
                out.append(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(st, c)));
                out += "|";
            }
            out += "\n";
        }
        sqlite3_finalize(st);
    };
    each("SELECT type, name, sql FROM sqlite_schema");
    std::string table;
    {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table'", -1, &st,
                           nullptr);
        if (sqlite3_step(st) == SQLITE_ROW)
            table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_stmt* probe = nullptr;
    const bool rowid =
        sqlite3_prepare_v2(db, ("SELECT rowid FROM " + sql::quote_ident(table)).c_str(), -1, &probe,
                           nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    each("SELECT " + std::string(rowid ? "rowid, " : "") + "* FROM " + sql::quote_ident(table));
    sqlite3_close(db);
    return out;
}

std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir))
        files[e.path().filename().string()] = read_file(e.path());
    return files;
}

struct Fields {
    const char* name;
    bool on[5];  // Name, Size, Attributes, Date, Time
};

const char* const k_fields[] = {"Name", "Size", "Attributes", "Date", "Time"};

// The comparison's three queries for a field choice: the duplicates into
// FILE0.DB, then the records of each listing that agree with one of FILE0.DB.
std::vector<std::string> queries(const Fields& f) {
    std::string header = " | Name | Size | Attributes | Date | Time |\n";
    std::string checks, elems;
    for (int i = 0; i < 5; ++i) {
        std::string e = f.on[i] ? " _f" + std::to_string(i) : "";
        checks += " Check" + e + " |";
        elems += e + " |";
    }
    auto only = [&](const char* t) {
        return "Query\nANSWER: :work:answer.db\n\nFILE0.DB" + header + " |" + elems + "\n\n" + t +
               header + " delete |" + elems + "\n\nEndQuery\n";
    };
    return {"Query\nANSWER: :work:file0.db\n\nFILES1.DB" + header + " |" + checks +
                "\n\nFILES2.DB" + header + " |" + elems + "\n\nEndQuery\n",
            only("FILES1.DB"), only("FILES2.DB")};
}

const Fields k_choices[] = {{"defaults", {true, true, false, true, true}},
                            {"all five", {true, true, true, true, true}},
                            {"name", {true, false, false, false, false}},
                            {"size", {false, true, false, false, false}},
                            {"name+size", {true, true, false, false, false}},
                            {"none", {false, false, false, false, false}}};

// The listings: blanks in every field but the key, equal sizes stored as an
// integer on one side and a real on the other, a text in a number field,
// names differing only in letter case, non-UTF-8 bytes, SQL wildcards, a blob
// name, and records on one side only.
void listings(const fs::path& dir) {
    Layout two = file_list_layout();
    two[1].type = FieldType::Integer;  // sizes kept as integers where they are whole
    make(dir / "FILES1.DB", file_list_layout(), "Name",
         "('a%b', 1, NULL, '2024-01-01', '10:00:00'), ('a_b', 2.5, 'r', NULL, '10:00:00'),"
         "('ABC', 3, 'd', '2024-01-02', NULL), ('abc', 3, 'd', '2024-01-02', NULL),"
         "('blank', NULL, NULL, NULL, NULL), (CAST(X'ff41' AS TEXT), 7, 'h', '2024-01-03', "
         "'11:00:00'), (X'00ff', 8, NULL, '2024-01-03', '11:00:00'), ('one only', 9, NULL, "
         "'2024-01-04', '12:00:00'), ('text size', 'x1', NULL, '2024-01-05', '12:00:00'),"
         "('big', 9007199254740993, NULL, '2024-01-05', '12:00:00')");
    make(dir / "FILES2.DB", two, "Name",
         "('a%b', 1, NULL, '2024-01-01', '10:00:00'), ('a_b', 2.5, 'r', NULL, '10:00:00'),"
         "('ABC', 3, 'D', '2024-01-02', NULL), ('abd', 3, 'd', '2024-01-02', NULL),"
         "('blank', NULL, NULL, NULL, NULL), (CAST(X'ff41' AS TEXT), 7.0, 'h', '2024-01-03', "
         "'11:00:01'), (X'00ff', 8, NULL, '2024-01-03', '11:00:00'), ('two only', 9, NULL, "
         "'2024-01-04', '12:00:00'), ('text size', 'x1', NULL, '2024-01-05', '12:00:00'),"
         "('big', 9007199254740992.0, NULL, '2024-01-05', '12:00:00')");
}

struct Outcome {
    std::vector<std::vector<std::string>> notes;
    std::map<std::string, std::string> tables;
};

Outcome run_all(const fs::path& dir, const Fields& f, bool merge) {
    Outcome r;
    HostPaths paths(dir);
    for (const auto& q : queries(f)) {
        std::vector<std::string> notes;
        auto s = qbe::run_query(paths, q, &notes, {merge});
        EXPECT_TRUE(s) << s.error().text() << "\n" << q;
        r.notes.push_back(notes);
    }
    for (const char* t : {"file0.db", "FILES1.DB", "FILES2.DB"}) r.tables[t] = dump(dir / t);
    return r;
}

bool mentions(const std::vector<std::string>& notes, const std::string& what) {
    for (const auto& n : notes)
        if (n.find(what) != std::string::npos) return true;
    return false;
}

class MergeAgainstSql : public testing::TestWithParam<Fields> {};

TEST_P(MergeAgainstSql, TheComparisonsQueriesGiveTheSameTables) {
    TempDir merged, plain;
    listings(merged.path());
    listings(plain.path());
    const Outcome m = run_all(merged.path(), GetParam(), true);
    const Outcome s = run_all(plain.path(), GetParam(), false);
    EXPECT_EQ(m.tables, s.tables);
    // The merge applies exactly when Name is compared.
    for (int q = 0; q < 3; ++q) {
        EXPECT_EQ(mentions(m.notes[size_t(q)], "merged with"), GetParam().on[0]) << q;
        EXPECT_FALSE(mentions(m.notes[size_t(q)], "given up")) << q;
        EXPECT_FALSE(mentions(s.notes[size_t(q)], "merged with")) << q;
    }
    // Not vacuous: the duplicates were found.
    EXPECT_NE(m.tables.at("file0.db").find("a%b"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(FieldChoices, MergeAgainstSql, testing::ValuesIn(k_choices),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (auto& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

// The merge's own cases, each run both ways: what it gives up on, and empty tables.
struct GiveUpCase {
    const char* name;
    std::function<void(const fs::path&)> setup;
    const char* query;
    const char* note;  // expected in the merge run's notes
};

class MergeGivesUp : public testing::TestWithParam<GiveUpCase> {};

TEST_P(MergeGivesUp, AndTheSqlPlanGivesTheSameTables) {
    TempDir merged, plain;
    GetParam().setup(merged.path());
    GetParam().setup(plain.path());
    std::vector<std::string> notes;
    auto a = qbe::run_query(HostPaths(merged.path()), GetParam().query, &notes);
    ASSERT_TRUE(a) << a.error().text();
    auto b = qbe::run_query(HostPaths(plain.path()), GetParam().query, nullptr, {false});
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_TRUE(mentions(notes, GetParam().note)) << testing::PrintToString(notes);
    for (const auto& e : fs::directory_iterator(plain.path()))
        if (e.path().filename().string()[0] != '.') {
            EXPECT_EQ(dump(merged.path() / e.path().filename()), dump(e.path()))
                << e.path().filename();
        }
}

const char* const k_delete1 =
    "Query\nANSWER: a.db\nFILE0.DB | Name | Size |\n | _n | _s |\n\n"
    "FILES1.DB | Name | Size |\n delete | _n | _s |\nEndQuery\n";
const char* const k_answer =
    "Query\nANSWER: out.db\nFILES1.DB | Name | Size |\n | Check _n | Check _s |\n\n"
    "FILES2.DB | Name | Size |\n | _n | _s |\nEndQuery\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeGivesUp,
    testing::Values(
        GiveUpCase{"File0OutOfNameOrder",
                   [](const fs::path& d) {
                       listings(d);
                       make(d / "FILE0.DB", file_list_layout(), std::nullopt,
                            "('abc', 3, NULL, NULL, NULL), ('a%b', 1, NULL, NULL, NULL)");
                   },
                   k_delete1, "given up: FILE0.DB is not in Name order"},
        GiveUpCase{"File0WithBlankNamesInOrder",
                   [](const fs::path& d) {
                       listings(d);
                       make(d / "FILE0.DB", file_list_layout(), std::nullopt,
                            "(NULL, 1, NULL, NULL, NULL), ('a%b', 1, NULL, NULL, NULL), "
                            "('a%b', 2, NULL, NULL, NULL), ('blank', NULL, NULL, NULL, NULL)");
                   },
                   k_delete1, "merged with"},
        GiveUpCase{"EmptyFile0",
                   [](const fs::path& d) {
                       listings(d);
                       make(d / "FILE0.DB", file_list_layout(), std::nullopt, "");
                   },
                   k_delete1, "merged with"},
        GiveUpCase{"EmptyListings",
                   [](const fs::path& d) {
                       make(d / "FILES1.DB", file_list_layout(), "Name", "");
                       make(d / "FILES2.DB", file_list_layout(), "Name", "");
                       make(d / "FILE0.DB", file_list_layout(), std::nullopt,
                            "('a', 1, NULL, NULL, NULL)");
                   },
                   k_answer, "merged with"},
        GiveUpCase{"DeletedTableWithATrigger",
                   [](const fs::path& d) {
                       listings(d);
                       make(d / "FILE0.DB", file_list_layout(), std::nullopt,
                            "('a%b', 1, NULL, NULL, NULL)");
                       exec(d / "FILES1.DB",
                            "CREATE TRIGGER keep BEFORE DELETE ON FILES1 WHEN old.Name = "
                            "'a%b' BEGIN SELECT RAISE(IGNORE); END");
                   },
                   k_delete1, "given up: FILES1.DB is defined otherwise"},
        GiveUpCase{"KeyWithAnotherCollation",
                   [](const fs::path& d) {
                       listings(d);
                       exec(d / "FILES2.DB",
                            "DROP TABLE FILES2; CREATE TABLE FILES2 (Name VARCHAR(20) COLLATE "
                            "NOCASE, Size DOUBLE, Attributes VARCHAR(5), Date VARCHAR(10), Time "
                            "VARCHAR(8), PRIMARY KEY (Name)) WITHOUT ROWID; INSERT INTO FILES2 "
                            "VALUES ('a', 1, NULL, NULL, NULL), ('abc', 3, NULL, NULL, NULL)");
                   },
                   k_answer, "given up: FILES2.DB.Name has another collation"}),
    [](const auto& info) { return std::string(info.param.name); });

// A merge that fails half way (a damaged table) leaves every file as it was.
TEST(MergeFailure, ChangesNothing) {
    for (const char* query : {k_delete1, k_answer}) {
        TempDir dir;
        std::string values;
        for (int i = 0; i < 3000; ++i)
            values += std::string(i ? "," : "") + "('n" + std::to_string(100000 + i) + "', " +
                      std::to_string(i) + ", 'x', NULL, NULL)";
        make(dir / "FILES1.DB", file_list_layout(), "Name", values);
        make(dir / "FILES2.DB", file_list_layout(), "Name", values);
        make(dir / "FILE0.DB", file_list_layout(), std::nullopt, values);
        make(dir / "OUT.DB", file_list_layout(), std::nullopt, "('old', 1, NULL, NULL, NULL)");
        const char* damaged = query == k_answer ? "FILES2.DB" : "FILE0.DB";
        std::string bytes = read_file(dir / damaged);
        ASSERT_GT(bytes.size(), 40000u);
        for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = '\x5a';
        write_file(dir / damaged, bytes);
        const auto before = snapshot(dir.path());
        Env env;
        env.paths = HostPaths(dir.path());
        EXPECT_FALSE(executeqbestring(env, query)) << damaged;
        EXPECT_NE(env.errors.report().find("Cannot carry out the query"), std::string::npos)
            << env.errors.report();
        EXPECT_EQ(snapshot(dir.path()), before) << damaged;
    }
}

// ---------------------------------------------------------------------------
// Deletes in place against rebuilt from the survivors.

// FILE0.DB beside the listings: blanks in every field, an integer size where
// the listings hold a real one and the other way round.
void with_file0(const fs::path& dir) {
    listings(dir);
    make(dir / "FILE0.DB", file_list_layout(), std::nullopt,
         "('a%b', 1.0, NULL, '2024-01-01', '10:00:00'), ('ABC', 3, 'd', NULL, NULL),"
         "('blank', NULL, NULL, NULL, NULL), (NULL, 7, 'h', '2024-01-03', '11:00:00'),"
         "('zz', 2.5, 'r', NULL, '10:00:00'), ('big', 9007199254740992.0, NULL, NULL, NULL)");
}

std::string delete_query(const std::string& target, const std::string& fields,
                         const std::string& entries, const std::string& other = "") {
    return "Query\nANSWER: :work:answer.db\n\n" + other + target + " | " + fields +
           " |\n delete | " + entries + " |\n\nEndQuery\n";
}

// Linked off the key (a link on Name drives the delete from FILE0.DB instead).
const std::string k_file0_four =
    "FILE0.DB | Size | Attributes | Date | Time |\n | _s | _a | _d | _t |\n\n";

struct WayCase {
    const char* name;
    std::string query;
};

class DeleteWays : public testing::TestWithParam<WayCase> {};

TEST_P(DeleteWays, InPlaceAndRebuiltKeepTheSameRecords) {
    TempDir in_place, rebuilt;
    with_file0(in_place.path());
    with_file0(rebuilt.path());
    const auto before = snapshot(rebuilt.path());
    std::vector<std::string> notes_in, notes_re;
    auto a = qbe::run_query(HostPaths(in_place.path()), GetParam().query, &notes_in,
                            {.merge = false, .deletes = qbe::DeleteWay::InPlace});
    auto b = qbe::run_query(HostPaths(rebuilt.path()), GetParam().query, &notes_re,
                            {.merge = false, .deletes = qbe::DeleteWay::Rebuild});
    ASSERT_TRUE(a) << a.error().text();
    ASSERT_TRUE(b) << b.error().text();
    EXPECT_TRUE(mentions(notes_re, "rebuilt from its survivors")) << notes_re.size();
    EXPECT_FALSE(mentions(notes_in, "rebuilt")) << GetParam().query;
    // Same definitions, same records in the same order, same rowids, same kinds.
    for (const char* t : {"FILE0.DB", "FILES1.DB", "FILES2.DB"})
        EXPECT_EQ(dump(in_place / t), dump(rebuilt / t)) << t;
    // Not vacuous: something went, something stayed (or, for the query that
    // deletes nothing, the file is untouched byte for byte).
    const auto after = snapshot(rebuilt.path());
    size_t changed = 0;
    for (const auto& [name, bytes] : after) changed += before.at(name) != bytes;
    EXPECT_EQ(changed, std::string(GetParam().name) == "NothingMatches" ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Queries, DeleteWays,
    testing::Values(
        WayCase{"SizeAlone",
                delete_query("FILES1.DB", "Size", "_s", "FILE0.DB | Size |\n | _s |\n\n")},
        WayCase{"FourFieldsWithBlanks", delete_query("FILES2.DB", "Size | Attributes | Date | Time",
                                                     "_s | _a | _d | _t", k_file0_four)},
        WayCase{"SubDirectories", delete_query("FILES1.DB", "Attributes", "..d..")},
        WayCase{"NoField", delete_query("FILES1.DB", "Name", "", "FILE0.DB | Name |\n | |\n\n")},
        // Blank sizes make "<5" NULL: those records are not deleted.
        WayCase{"ComparisonOnBlanks", delete_query("FILES1.DB", "Size | Attributes", "<5 | blank")},
        WayCase{"NegatedPatternAndConstants",
                delete_query("FILES2.DB", "Attributes | Size | Time",
                             "not ..d.. | >= 2.5 | not \"12:00:00\"")},
        WayCase{"FromARowidTable", delete_query("FILE0.DB", "Size | Date", "_s | _d",
                                                "FILES2.DB | Size | Date |\n | _s | _d |\n\n")},
        WayCase{"NothingMatches", delete_query("FILES1.DB", "Size", "< -1")}),
    [](const auto& info) { return std::string(info.param.name); });

// Numbered records n100000.. with size i % `sizes`, attribute 'd' on every 50th.
std::string numbered(int count, int sizes) {
    std::string values;
    for (int i = 0; i < count; ++i)
        values += std::string(i ? "," : "") + "('n" + std::to_string(100000 + i) + "', " +
                  std::to_string(i % sizes) + ", " + (i % 50 ? "NULL" : "'d'") + ", NULL, NULL)";
    return values;
}

// Above the small-table size, the sample decides: a delete of most records
// rebuilds, the sub-directory delete (one record in fifty) deletes in place;
// a table with a trigger is never rebuilt. Each way the records are right.
TEST(DeleteChoice, FollowsTheSampleAndTheDefinition) {
    struct Case {
        const char* name;
        std::string query;
        bool trigger;
        const char* note;
        std::int64_t left;
    };
    const std::string by_size =
        delete_query("FILES1.DB", "Size", "_s", "FILE0.DB | Size |\n | _s |\n\n");
    const Case cases[] = {
        {"most", by_size, false, "FILES1.DB: rebuilt from its survivors (900 of 1000 sampled",
         1200},
        {"few", delete_query("FILES1.DB", "Attributes", "..d.."), false,
         "FILES1.DB: deleted in place (20 of 1000 sampled", 11760},
        {"trigger", by_size, true,
         "FILES1.DB: deleted in place, rebuild given up: FILES1.DB is defined otherwise", 1200},
    };
    for (const auto& c : cases) {
        TempDir dir;
        make(dir / "FILES1.DB", file_list_layout(), "Name", numbered(12000, 100));
        make(dir / "FILE0.DB", file_list_layout(), std::nullopt, numbered(90, 90));
        if (c.trigger)
            exec(dir / "FILES1.DB", "CREATE TRIGGER t AFTER DELETE ON FILES1 BEGIN SELECT 1; END");
        std::vector<std::string> notes;
        auto s = qbe::run_query(HostPaths(dir.path()), c.query, &notes, {.merge = false});
        ASSERT_TRUE(s) << c.name << ": " << s.error().text();
        EXPECT_TRUE(mentions(notes, c.note))
            << c.name << ": " << (notes.empty() ? "" : notes.back());
        auto t = Table::open(dir / "FILES1.DB");
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->count().value(), c.left) << c.name;
        // Still keyed, read back in key order.
        EXPECT_EQ(t->key(), std::optional<std::string>("Name")) << c.name;
        EXPECT_EQ(t->layout(), file_list_layout()) << c.name;
        auto rows = t->rows().value();
        EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(), [](const Row& x, const Row& y) {
            return std::get<std::string>(x[0]) < std::get<std::string>(y[0]);
        })) << c.name;
    }
}

// A rebuild that fails half way (the deleted table is damaged past its first
// pages) leaves every file as it was, and no temporary file behind.
TEST(DeleteChoice, ARebuildThatFailsChangesNothing) {
    TempDir dir;
    make(dir / "FILES1.DB", file_list_layout(), "Name", numbered(3000, 3000));
    make(dir / "FILE0.DB", file_list_layout(), std::nullopt, numbered(3000, 3000));
    std::string bytes = read_file(dir / "FILES1.DB");
    ASSERT_GT(bytes.size(), 40000u);
    for (size_t i = bytes.size() / 2; i < bytes.size(); ++i) bytes[i] = '\x5a';
    write_file(dir / "FILES1.DB", bytes);
    const auto before = snapshot(dir.path());
    std::vector<std::string> notes;
    auto s =
        qbe::run_query(HostPaths(dir.path()),
                       delete_query("FILES1.DB", "Size", "_s", "FILE0.DB | Size |\n | _s |\n\n"),
                       &notes, {.merge = false, .deletes = qbe::DeleteWay::Rebuild});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().text().find("Cannot carry out the query"), std::string::npos)
        << s.error().text();
    EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace

namespace {

// Listings with the fields loose matching adds: a key that several names share
// (as "ABC" and "abc" do under case folding) and a moment in whole seconds,
// blank on both sides for one entry and a text on one side for another.
void loose_listings(const fs::path& dir) {
    Layout l = file_list_layout();
    l.insert(l.begin(), {"NameKey", FieldType::Alpha, 255});
    l.push_back({"Moment", FieldType::Integer, 0});
    const char* cols = "(NameKey, Name, Size, Attributes, Date, Time, Moment)";
    auto fill = [&](const fs::path& f, const std::string& rows) {
        make(f, l, "Name", "");
        exec(f, std::string("INSERT INTO ") + sql::quote_ident(f.stem().string()) + " " + cols +
                    " VALUES " + rows);
    };
    fill(dir / "FILES1.DB",
         "('abc', 'ABC', 1, NULL, NULL, NULL, 1000), ('abc', 'abc', 1, NULL, NULL, NULL, 5000),"
         "('b', 'b', 2, NULL, NULL, NULL, 2000), ('c', 'c', 3, NULL, NULL, NULL, NULL),"
         "('d', 'd', 4, NULL, NULL, NULL, 4000), ('e', 'e', 5, NULL, NULL, NULL, 100),"
         "('f', 'f', 6, NULL, NULL, NULL, 7000)");
    fill(dir / "FILES2.DB",
         "('abc', 'Abc', 1, NULL, NULL, NULL, 1002), ('b', 'B', 2, NULL, NULL, NULL, 5600),"
         "('c', 'c', 3, NULL, NULL, NULL, NULL), ('d', 'D', 4, NULL, NULL, NULL, 4003),"
         "('e', 'e', 5, NULL, NULL, NULL, NULL), ('f', 'f', 6, NULL, NULL, NULL, 3401),"
         "('f', 'F', 6, NULL, NULL, NULL, 7002)");
}

std::vector<std::string> loose_queries(const std::string& band, bool name_key) {
    const std::string k = name_key ? " _k |" : " |";
    const std::string header = " | NameKey | Name | Size | Attributes | Date | Time | Moment |\n";
    auto only = [&](const char* t, const std::string& moment) {
        return "Query\nANSWER: :work:answer.db\n\nFILE0.DB" + header + " |" + k +
               " | _s | | | | _t |\n\n" + t + header + " delete |" + k + " | _s | | | | " + moment +
               " |\n\nEndQuery\n";
    };
    return {"Query\nANSWER: :work:file0.db\n\nFILES1.DB" + header + " | Check" + k +
                " Check | Check _s | Check | Check | Check | Check _t |\n\nFILES2.DB" + header +
                " |" + k + " | _s | | | | " + band + " |\n\nEndQuery\n",
            only("FILES1.DB", "_t"), only("FILES2.DB", band)};
}

struct BandCase {
    const char* name;
    const char* band;
    bool name_key;
};

class BandsMergedAndInSql : public testing::TestWithParam<BandCase> {};

TEST_P(BandsMergedAndInSql, GiveTheSameTables) {
    TempDir merged, plain;
    loose_listings(merged.path());
    loose_listings(plain.path());
    const auto qs = loose_queries(GetParam().band, GetParam().name_key);
    std::vector<std::string> notes;
    for (const auto& q : qs) {
        std::vector<std::string> n;
        auto a = qbe::run_query(HostPaths(merged.path()), q, &n);
        ASSERT_TRUE(a) << a.error().text() << "\n" << q;
        auto b = qbe::run_query(HostPaths(plain.path()), q, nullptr, {false});
        ASSERT_TRUE(b) << b.error().text() << "\n" << q;
        notes.insert(notes.end(), n.begin(), n.end());
    }
    for (const char* t : {"file0.db", "FILES1.DB", "FILES2.DB"})
        EXPECT_EQ(dump(merged.path() / t), dump(plain.path() / t)) << t;
    // With the shared key, all three queries merge in runs of equal keys.
    if (GetParam().name_key) {
        for (size_t q = 0; q < 3; ++q)
            EXPECT_TRUE(mentions({notes[q]}, "merged with")) << testing::PrintToString(notes);
    }
    // Not vacuous: blank moments agree (c), and something was left unmatched (d,
    // 3 s apart, under every band).
    EXPECT_NE(dump(merged.path() / "file0.db").find("3:c|"), std::string::npos);
    EXPECT_NE(dump(merged.path() / "FILES1.DB").find("3:d|"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, BandsMergedAndInSql,
    testing::Values(BandCase{"window", ">= _t - 2, <= _t + 2", true},
                    BandCase{"hour_shifts",
                             ">= _t - 3602, <= _t - 3598, or >= _t - 2, <= _t + 2, or >= _t + "
                             "3598, <= _t + 3602",
                             true},
                    BandCase{"exact_moment", "= _t", true},
                    BandCase{"open_range", ">= _t + 600", true},
                    BandCase{"window_without_key", ">= _t - 2, <= _t + 2", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
