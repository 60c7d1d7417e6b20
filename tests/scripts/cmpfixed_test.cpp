// The fixed-path script on drive maps pointing into temporary folders.
#include "scripts/cmpfixed.h"

#include <set>

#include <gtest/gtest.h>

#include "fixture_dirs.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"

using namespace testing_support;
using host::ScreenCall;
namespace fs = std::filesystem;

namespace {

// The fixture tests run cmpfixed_run on small entry lists in temporary folders, then check the
// tables left in c's velkor folder and the calls kept by the RecordingScreen. After a full run,
// file0.db holds the names that agree on both sides, while files1.db and files2.db keep what is
// left of each side. The failure cases stop the run at different stages and read from the
// remaining tables how far it came. The two CmpfixedSetup tests run no script: they check where
// the stored query texts come from and how they reach the working directory.
std::set<std::string> names_in(const fs::path& table) {
    std::set<std::string> out;
    auto t = host::Table::open(table);
    EXPECT_TRUE(t) << t.error().text();
    if (!t) return out;
    for (auto& r : t->rows().value()) out.insert(std::get<std::string>(r[0]));
    return out;
}

// Each comparison adds 0 or 1, so the order of the calls plays no part; tests that care about the
// last call look at calls().back().
int count(const host::RecordingScreen& s, ScreenCall::Kind k) {
    int n = 0;
    for (const auto& c : s.calls()) n += c.kind == k;
    return n;
}

class CmpfixedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Only the parent of the compared directory is made, because the tables go there. A test
        // that makes no entries therefore starts with neither directory present.
        fs::create_directories(c / "velkor");
        env.paths = host::HostPaths(work.path(), {{'c', c.path()}, {'t', t.path()}});
        ASSERT_TRUE(host::setup_work_dir(env.paths, dircomp::cmpfixed_stored_queries()));
    }
    fs::path one() const { return c / "velkor" / "mardun"; }
    fs::path two() const {
        return t / "shared" / "dev" / "gen" / "dbdata" / "fenmoor" / "velkor" / "mardun";
    }
    fs::path table(const char* n) const { return c / "velkor" / n; }

    TempDir work, c, t;
    host::Env env;
    host::RecordingScreen screen;
};

}  // namespace

TEST_F(CmpfixedTest, BothDirectoriesFound) {
    // "changed" is on both sides but with 3 here and 4 there, so it does not count as agreeing: it
    // must stay in files1.db and files2.db and be absent from file0.db.
    make_entries(one(), {{"same", 1}, {"only1", 2}, {"changed", 3}, {"sub", 0, 1700000000, true}});
    make_entries(two(), {{"same", 1}, {"only2", 2}, {"changed", 4}, {"sub", 0, 1700000000, true}});
    ASSERT_TRUE(dircomp::cmpfixed_run(env, screen)) << env.errors.report();
    EXPECT_EQ(count(screen, ScreenCall::Kind::TableView), 2);
    EXPECT_EQ(screen.beeps(), 0);
    EXPECT_TRUE(screen.messages().empty());  // no status line, no pointer change
    EXPECT_EQ(count(screen, ScreenCall::Kind::MouseShape), 0);
    // Sub-directories are entries like files.
    EXPECT_EQ(names_in(table("file0.db")), (std::set<std::string>{"same", "sub"}));
    EXPECT_EQ(names_in(table("files1.db")), (std::set<std::string>{"only1", "changed"}));
    EXPECT_EQ(names_in(table("files2.db")), (std::set<std::string>{"only2", "changed"}));
    EXPECT_EQ(host::Table::open(table("files1.db"))->key(), "Name");
    EXPECT_TRUE(host::Table::open(table("files1")));  // the index, under its own path
    EXPECT_TRUE(host::Table::open(table("files2")));
}

TEST_F(CmpfixedTest, DirectoryTwoUnreachableKeepsItsEarlierTable) {
    make_entries(one(), {{"a", 1}, {"b", 2}});
    // This row plays the listing of an earlier run. It agrees with entry "a" of directory one, so
    // the queries put "a" in file0.db and take it out of both lists, which leaves "b" in files1.db
    // and nothing here.
    ASSERT_TRUE(host::write_table(table("files2.db"), host::file_list_layout(),
                                  {{std::string("a"), 1.0, std::monostate{},
                                    std::string("2023-11-14"), std::string("22:13:20")}},
                                  std::string("Name")));
    // The working directory stays the same, so the queries that SetUp stored there are still
    // found; only the drive of directory two goes.
    env.paths = host::HostPaths(work.path(), {{'c', c.path()}});  // t: not mapped
    ASSERT_TRUE(dircomp::cmpfixed_run(env, screen)) << env.errors.report();
    EXPECT_EQ(count(screen, ScreenCall::Kind::TableView), 1);
    EXPECT_EQ(names_in(table("file0.db")), std::set<std::string>{"a"});
    EXPECT_EQ(names_in(table("files1.db")), std::set<std::string>{"b"});
    EXPECT_TRUE(names_in(table("files2.db")).empty());  // the queries still ran on it
}

TEST_F(CmpfixedTest, NeitherFoundTouchesNoTableAndTheFirstFailingQueryEndsTheRun) {
    ASSERT_FALSE(dircomp::cmpfixed_run(env, screen));
    EXPECT_EQ(count(screen, ScreenCall::Kind::TableView), 0);
    EXPECT_EQ(screen.beeps(), 1);
    EXPECT_EQ(count(screen, ScreenCall::Kind::ErrorShow), 1);
    EXPECT_EQ(screen.calls().back().kind, ScreenCall::Kind::ErrorShow);
    // The absent directories are not reported themselves: the run goes on to the queries, and the
    // error names the table that the first of them lacks.
    EXPECT_NE(screen.calls().back().text.find("files1.db"), std::string::npos)
        << screen.calls().back().text;
    // SetUp left this folder empty, so the check also rules out a file0.db left by the failed
    // query.
    EXPECT_TRUE(fs::is_empty(c / "velkor"));
}

TEST_F(CmpfixedTest, AFailingSecondQueryStopsBeforeTheThird) {
    make_entries(one(), {{"a", 1}, {"b", 2}});
    make_entries(two(), {{"a", 1}, {"c", 2}});
    // This replaces the good query SetUp stored, so the run must take its text from the working
    // directory and not from the built-in list.
    write_file(work / "dircomp1.qbe", "Query\n\nthis is not a query\n\nEndQuery");
    ASSERT_FALSE(dircomp::cmpfixed_run(env, screen));
    EXPECT_EQ(screen.beeps(), 1);
    // Both views are there although a query failed, since the directories are listed and shown
    // before the first query runs.
    EXPECT_EQ(count(screen, ScreenCall::Kind::TableView), 2);
    EXPECT_EQ(names_in(table("file0.db")), std::set<std::string>{"a"});          // first: done
    // "a" is already in file0.db but still here too: taking the agreeing names out of files2.db is
    // the work of the query that was not reached.
    EXPECT_EQ(names_in(table("files2.db")), (std::set<std::string>{"a", "c"}));  // third: not run
}

TEST(CmpfixedSetup, StoredQueriesArePutInPlaceButNeverOverwritten) {
    TempDir w;
    write_file(w / "DIRCOMP3.QBE", "mine");
    ASSERT_TRUE(
        host::setup_work_dir(host::HostPaths(w.path()), dircomp::cmpfixed_stored_queries()));
    EXPECT_EQ(read_file(w / "dircomp.qbe"), dircomp::cmpfixed_stored_queries()[0].second);
    EXPECT_TRUE(fs::exists(w / "dircomp1.qbe"));
    // An existing copy is recognised whatever the case of its name; otherwise a second file would
    // appear beside the user's on a case-sensitive file system.
    EXPECT_FALSE(fs::exists(w / "dircomp3.qbe"));
    EXPECT_EQ(read_file(w / "DIRCOMP3.QBE"), "mine");
}

// An installation's shipped copies win over the built-in texts, file by file;
// a missing one (or no shipped directory) falls back to the built-in text.
TEST(CmpfixedSetup, StoredQueriesAreReadFromTheShippedDirectoryWhereThere) {
    TempDir share;
    write_file(share / "dircomp.qbe", "Query\nshipped\nEndQuery");
    fs::create_directories(share / "dircomp1.qbe");  // not a file: not read
    const auto& built_in = dircomp::cmpfixed_stored_queries();
    const auto shipped = dircomp::cmpfixed_stored_queries(share.path());
    // An assertion that ends the test, because the lines below index both lists up to 2.
    ASSERT_EQ(shipped.size(), built_in.size());
    EXPECT_EQ(shipped[0],
              std::make_pair(std::string("dircomp.qbe"), std::string("Query\nshipped\nEndQuery")));
    EXPECT_EQ(shipped[1], built_in[1]);
    EXPECT_EQ(shipped[2], built_in[2]);
    EXPECT_EQ(dircomp::cmpfixed_stored_queries(fs::path()), built_in);
    EXPECT_EQ(dircomp::cmpfixed_stored_queries(share / "missing"), built_in);
}

TEST_F(CmpfixedTest, AListingThatFailsEndsTheRunBeforeAnyQuery) {
    // Directory two is found but its table cannot be replaced (a directory
    // stands in its place), so its listing fails: the queries must not run on
    // what stands there, and directory one's fresh table stays as listed.
    make_entries(one(), {{"a", 1}, {"b", 2}});
    make_entries(two(), {{"a", 1}});
    fs::create_directories(table("files2.db"));
    ASSERT_FALSE(dircomp::cmpfixed_run(env, screen));
    EXPECT_EQ(screen.beeps(), 1);
    ASSERT_EQ(count(screen, ScreenCall::Kind::ErrorShow), 1);
    EXPECT_EQ(screen.calls().back().kind, ScreenCall::Kind::ErrorShow);
    EXPECT_NE(screen.calls().back().text.find("files2.db"), std::string::npos)
        << screen.calls().back().text;
    EXPECT_EQ(count(screen, ScreenCall::Kind::TableView), 1);
    // The first query is what makes file0.db, so its absence shows that no query ran.
    EXPECT_FALSE(fs::exists(table("file0.db")));
    EXPECT_EQ(names_in(table("files1.db")), (std::set<std::string>{"a", "b"}));
    EXPECT_TRUE(fs::is_directory(table("files2.db")));
}
