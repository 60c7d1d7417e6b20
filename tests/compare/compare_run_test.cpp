// The comparison run: status line, pointer, beep, query files and tables, on
// small directories, against an independently computed expectation.
#include "compare/compare_run.h"

#include <atomic>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "fixture_dirs.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/field_text.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"
#include "host/tables/work_dir_lock.h"

using namespace dircomp;
using namespace testing_support;
using host::MouseShape;
using host::ScreenCall;

namespace {

// Each test runs compare_run on small directories made on disk, then reads the resulting tables,
// the recorded screen calls and the query files left in the work directory. The fixture's run()
// fills the page, wraps it in this record and checks that the pair is posted exactly once by a
// completed run and not at all otherwise. The expected lists come from the same entry tables that
// the directories are made from, by a separate calculation. Later tests make runs fail, stop or
// wait for the lock and check what is left behind.
class Record : public PageRecord {
  public:
    Record(host::Env& env, const PageFields& f) : env_(env), f_(f) {}
    void dataendedit() override {
        ++calls;
        // Ignored as the form ignores it: a failure shows in the tables.
        std::ignore = host::write_directory_pair(env_.paths, f_.Directory_one, f_.Directory_two);
    }
    // Read by the fixture's run(), which expects 1 after a completed run and 0 after any other
    // outcome.
    int calls = 0;

  private:
    host::Env& env_;
    // A reference, so the page must outlive the record and must hold the directories of the
    // current run when the pair is posted.
    const PageFields& f_;
};

const CompareFields k_defaults{"Name", "Size", "", "Date", "Time"};

// Each entry is there for one kind of difference against k_two: bigger.txt in size (5 and 6),
// newer.txt in time (500 seconds apart), case.TXT in letter case only, samesize_a in name but not
// in size. sub is a directory, for the option that leaves directories out.
const std::vector<FixtureEntry> k_one = {
    {"same.txt", 10},
    {"bigger.txt", 5},
    {"newer.txt", 7, 1700000500},
    {"only1.txt", 3},
    {"sub", 0, 1700000000, true},
    {"samesize_a", 42},
    {"case.TXT", 4},
};
const std::vector<FixtureEntry> k_two = {
    {"same.txt", 10},
    {"bigger.txt", 6},
    {"newer.txt", 7, 1700000000},
    {"only2.txt", 3},
    {"sub", 0, 1700000000, true},
    {"samesize_b", 42},
    {"case.txt", 4},
};

// Gives the first column of a table as a set, so order does not matter and repeated names count
// once. If the table does not open, the failure is recorded and an empty set returned, which lets
// the test go on.
std::set<std::string> names_in(const std::filesystem::path& table) {
    std::set<std::string> out;
    auto t = host::Table::open(table);
    EXPECT_TRUE(t) << table;
    if (!t) return out;
    for (auto& r : t->rows().value()) out.insert(std::get<std::string>(r[0]));
    return out;
}

class CompareRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.paths = host::HostPaths(work.path());
        // The work directory has to be set up before any run; an assertion here keeps the test
        // body from starting without it.
        ASSERT_TRUE(host::setup_work_dir(env.paths));
        make_entries(data / "one", k_one);
        make_entries(data / "two", k_two);
    }
    RunOutcome run(const CompareFields& fields, const std::string& option = "No",
                   std::string d1 = "", std::string d2 = "") {
        // An empty d1 or d2 stands for the usual directory, so a test can replace one side only.
        // The page is a member because the record keeps a reference to it.
        page = {d1.empty() ? (data / "one").string() : d1,
                d2.empty() ? (data / "two").string() : d2,
                fields,
                option,
                {}};
        Record rec(env, page);
        auto r = compare_run(env, screen, rec, page);
        // The pair is posted with the lists, by a completed run only.
        EXPECT_EQ(rec.calls, r == RunOutcome::Completed ? 1 : 0);
        return r;
    }
    void expect_lists(const Expected& x) {
        EXPECT_EQ(names_in(work / "file0.db"), x.both);
        EXPECT_EQ(names_in(work / "files1.db"), x.one_only);
        EXPECT_EQ(names_in(work / "files2.db"), x.two_only);
    }

    TempDir work, data;
    host::Env env;
    // Kept across the runs of one test. Tests that check messages or beeps of several runs put a
    // fresh one in place before each.
    host::RecordingScreen screen;
    PageFields page;
};

// The closing empty message is part of the sequence: a completed run clears its status line, while
// a failed one leaves its last step standing.
const std::vector<std::string> k_no_steps = {"Get dir 1 file names...",
                                             "Get dir 2 file names...",
                                             "set query options...",
                                             "create file with duplicates...",
                                             "create file1.db dir one files...",
                                             "create file2.db dir two files...",
                                             ""};

}  // namespace

TEST_F(CompareRunTest, StatusLineAndPointerForEachOptionValue) {
    std::vector<std::string> yes_steps = k_no_steps;
    // Position 3 is right after "set query options...", so sub-directories are removed from both
    // lists before the duplicates are looked for.
    yes_steps.insert(yes_steps.begin() + 3, {"delete sub directory entries file1.db...",
                                             "delete sub directory entries file2.db..."});
    // Only the exact text "Yes" turns the option on; "YES" and the empty string act like "No". It
    // comes last because all five runs share a work directory, and its qf1.qbe could still be
    // there for a later check.
    for (const char* option : {"No", "", "no", "YES", "Yes"}) {
        screen = host::RecordingScreen();
        ASSERT_EQ(run(k_defaults, option), RunOutcome::Completed) << env.errors.report();
        EXPECT_EQ(screen.messages(), std::string(option) == "Yes" ? yes_steps : k_no_steps)
            << option;
        ASSERT_FALSE(screen.calls().empty());
        // The wait pointer has to be the very first call, before any message, and the arrow must
        // be back at the end.
        EXPECT_EQ(screen.calls().front(),
                  (ScreenCall{ScreenCall::Kind::MouseShape, "", MouseShape::Wait}));
        EXPECT_EQ(screen.shape(), MouseShape::Arrow);
        EXPECT_EQ(screen.beeps(), 0);
        EXPECT_EQ(std::filesystem::exists(work / "qf1.qbe"), std::string(option) == "Yes")
            << option;
    }
}

TEST_F(CompareRunTest, ResultsFollowThePartnersOfEachFieldChoice) {
    struct Case {
        const char* name;
        CompareFields fields;
        // Says the same as fields, as flags in the order name, size, attributes, date, time. The
        // expectation is computed from these flags and the run from the texts, so the two must be
        // changed together.
        Selected sel;
        const char* option;
    } cases[] = {
        {"defaults", k_defaults, {true, true, false, true, true}, "No"},
        {"all five",
         {"Name", "Size", "Attributes", "Date", "Time"},
         {true, true, true, true, true},
         "No"},
        {"name alone", {"Name", "", "", "", ""}, {true, false, false, false, false}, "No"},
        {"size alone", {"", "Size", "", "", ""}, {false, true, false, false, false}, "No"},
        {"name and size", {"Name", "Size", "", "", ""}, {true, true, false, false, false}, "No"},
        {"none", {"", "", "", "", ""}, {false, false, false, false, false}, "No"},
        {"defaults without sub-directories", k_defaults, {true, true, false, true, true}, "Yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(run(c.fields, c.option), RunOutcome::Completed) << env.errors.report();
        // With size alone, for example, samesize_a and samesize_b match at 42 although their names
        // differ, while bigger.txt, 5 against 6, does not.
        expect_lists(expected_lists(k_one, k_two, c.sel, std::string(c.option) == "Yes"));
    }
}

TEST_F(CompareRunTest, SameDirectoryTwiceAndAnEmptyDirectoryOne) {
    ASSERT_EQ(run(k_defaults, "No", (data / "one").string(), (data / "one").string()),
              RunOutcome::Completed);
    // Comparing sizes is enough, as the names in k_one are distinct and the set loses none; sub is
    // counted too, the option being "No".
    EXPECT_EQ(names_in(work / "file0.db").size(), k_one.size());
    EXPECT_TRUE(names_in(work / "files1.db").empty());
    EXPECT_TRUE(names_in(work / "files2.db").empty());

    std::filesystem::create_directories(data / "empty");
    // Directory two is left at its default, so everything in it has to turn up as found only
    // there.
    ASSERT_EQ(run(k_defaults, "No", (data / "empty").string()), RunOutcome::Completed);
    EXPECT_TRUE(names_in(work / "file0.db").empty());
    EXPECT_TRUE(names_in(work / "files1.db").empty());
    EXPECT_EQ(names_in(work / "files2.db").size(), k_two.size());
}

TEST_F(CompareRunTest, TwoRunsInARowKeepNothingOfTheFirst) {
    ASSERT_EQ(run(k_defaults), RunOutcome::Completed);
    auto first = names_in(work / "file0.db");
    make_entries(data / "three", {{"x", 1}});
    // The directory shares no name with the first two, so any row left over from the earlier run
    // would show beside "x".
    ASSERT_EQ(run(k_defaults, "No", (data / "three").string(), (data / "three").string()),
              RunOutcome::Completed);
    EXPECT_EQ(names_in(work / "file0.db"), std::set<std::string>{"x"});
    ASSERT_EQ(run(k_defaults), RunOutcome::Completed);
    // Going back to the first directories must give the first result again, with no trace of "x".
    EXPECT_EQ(names_in(work / "file0.db"), first);
    // The directory pair of the last run is posted.
    auto rows = host::Table::open(work / "DIRCOMP.DB")->rows().value();
    EXPECT_EQ(std::get<std::string>(rows[0][0]), (data / "one").string());
}

TEST_F(CompareRunTest, AFailingListingOrQueryTakesTheFailurePath) {
    struct Case {
        const char* name;
        // A table cannot be written where a directory has its name, which makes one chosen step
        // fail while those before it succeed.
        const char* blocker;  // a directory in the way of this table
        const char* option;
        const char* status;  // the status line left standing
        RunOutcome outcome;
        // Together these show how far the run got. q0.qbe exists although its query failed, so it
        // is written before the query is run; with directory one unlisted, no query file appears
        // even with "Yes".
        std::vector<std::string> written, not_written;
    } cases[] = {
        {"duplicates query",
         "file0.db",
         "No",
         "create file with duplicates...",
         RunOutcome::QueryFailed,
         {"q0.qbe"},
         {"q1.qbe", "q2.qbe", "qf1.qbe"}},
        {"dir-one listing",
         "files1.db",
         "Yes",
         "Get dir 1 file names...",
         RunOutcome::ListingFailed,
         {},
         {"qf1.qbe", "qf2.qbe", "q0.qbe", "q1.qbe", "q2.qbe"}},
        {"dir-two listing",
         "files2.db",
         "Yes",
         "Get dir 2 file names...",
         RunOutcome::ListingFailed,
         {"files1.db"},
         {"qf1.qbe", "q0.qbe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new work directory for each case, since files from the case before would upset the
        // checks on what was not written. The fixture's own work directory is not used here.
        TempDir w;
        env.paths = host::HostPaths(w.path());
        ASSERT_TRUE(host::setup_work_dir(env.paths));
        std::filesystem::create_directories(w / c.blocker);
        screen = host::RecordingScreen();
        EXPECT_EQ(run(k_defaults, c.option), c.outcome);
        EXPECT_EQ(screen.status_line(), c.status);
        EXPECT_EQ(screen.beeps(), 1);
        EXPECT_EQ(screen.shape(), MouseShape::Arrow);
        // beep, error report, arrow: the last three calls, in that order.
        const auto& calls = screen.calls();
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[calls.size() - 3].kind, ScreenCall::Kind::Beep);
        EXPECT_EQ(calls[calls.size() - 2].kind, ScreenCall::Kind::ErrorShow);
        EXPECT_FALSE(calls[calls.size() - 2].text.empty());
        EXPECT_EQ(calls.back(), (ScreenCall{ScreenCall::Kind::MouseShape, "", MouseShape::Arrow}));
        for (const auto& f : c.written) EXPECT_TRUE(std::filesystem::exists(w / f)) << f;
        for (const auto& f : c.not_written) EXPECT_FALSE(std::filesystem::exists(w / f)) << f;
        // A failed run must leave the obstacle as it was, not delete it to make room.
        EXPECT_TRUE(std::filesystem::is_directory(w / c.blocker));
    }
}

// A run that does not complete leaves the last completed comparison's pair,
// and the lists say whether they still answer it.
TEST_F(CompareRunTest, AStoppedOrFailedRunKeepsThePairAndTheListsSayWhatTheyAnswer) {
    // Reads the posted pair from disk at every call, so each check sees what the latest run left
    // there.
    auto pair = [&] {
        auto p = host::read_directory_pair(env.paths).value();
        return std::make_pair(host::field_text(p.one), host::field_text(p.two));
    };
    const auto first = std::make_pair((data / "one").string(), (data / "two").string());
    const std::string other = (data / "other").string();
    make_entries(data / "other", {{"x.txt", 1}});
    ASSERT_EQ(run(k_defaults), RunOutcome::Completed);
    EXPECT_EQ(pair(), first);
    EXPECT_EQ(host::lists_state(env.paths).kind, host::ListsState::Current);

    // Directory one cannot be listed: no table changed, the lists still answer.
    EXPECT_EQ(run(k_defaults, "No", (data / "gone").string(), other), RunOutcome::ListingFailed);
    EXPECT_EQ(pair(), first);
    EXPECT_EQ(host::lists_state(env.paths).kind, host::ListsState::Current);

    // Stopped once directory one is listed: FILES1.DB is of the new run.
    std::atomic<bool> stop{false};
    env.stop = &stop;
    // The stop is raised from inside the run, at the message that announces the second listing.
    // Directory one is done by then, so the point of stopping does not depend on timing.
    screen.on_message = [&](std::string_view t) {
        if (t == "Get dir 2 file names...") stop = true;
    };
    EXPECT_EQ(run(k_defaults, "No", other, other), RunOutcome::Stopped);
    // Both have to be undone: the flag is still true and would stop the next run as well, and the
    // callback refers to this test's local variable.
    env.stop = nullptr;
    screen.on_message = nullptr;
    EXPECT_EQ(pair(), first);
    // The table already holds the new run's listing while the pair is still the old one. That
    // mismatch is what the Incomplete state reports.
    EXPECT_EQ(names_in(work / "files1.db"), std::set<std::string>{"x.txt"});
    auto st = host::lists_state(env.paths);
    EXPECT_EQ(st.kind, host::ListsState::Incomplete);
    EXPECT_NE(host::lists_out_of_date_text(st).find("stopped or failed"), std::string::npos);

    // A completed run answers its pair again; a pair posted without a run
    // (Exit, Edit data) is not what the lists answer.
    ASSERT_EQ(run(k_defaults, "No", other, other), RunOutcome::Completed);
    EXPECT_EQ(host::lists_state(env.paths).kind, host::ListsState::Current);
    // Posts the first pair by hand while the lists still come from comparing other with itself.
    ASSERT_TRUE(host::write_directory_pair(env.paths, first.first, first.second));
    st = host::lists_state(env.paths);
    EXPECT_EQ(st.kind, host::ListsState::OtherPair);
    // The state names the directories the lists were made from, not the pair now posted.
    EXPECT_EQ(st.one, other);
    EXPECT_NE(host::lists_out_of_date_text(st).find("they compare " + other + " and " + other),
              std::string::npos);
}

TEST_F(CompareRunTest, ASecondRunWaitsForTheFirst) {
    // The test itself holds the lock in place of a first run. Being optional, it can be released
    // at a chosen moment by reset().
    std::optional<host::WorkDirLock> held = host::WorkDirLock::take(env.paths).value();
    ASSERT_TRUE(held->held());
    std::atomic<bool> waiting{false};
    screen.on_message = [&](std::string_view text) {
        if (text == k_waiting_message) {
            // The value must be set before the notification, because the waiting side checks it
            // again when woken and would go back to sleep on false.
            waiting = true;
            waiting.notify_all();
        }
    };
    // From here to the join, the screen and the page belong to this thread; the test's own thread
    // looks only at the flag and at the disk.
    std::thread other([&] {
        // A run in another thread stands for a second window; it waits on the lock.
        RunOutcome r = run(k_defaults);
        EXPECT_EQ(r, RunOutcome::Completed);
    });
    // Returns once the flag is no longer false, and at once if the message came earlier, so no
    // wake-up can be missed.
    waiting.wait(false);
    EXPECT_FALSE(std::filesystem::exists(work / "files1.db"));  // nothing touched while waiting
    // Has to come before the join: the other thread finishes only after it gets the lock, and
    // joining first would wait forever.
    held.reset();
    other.join();
    EXPECT_EQ(screen.messages().front(), k_waiting_message);
    EXPECT_TRUE(std::filesystem::exists(work / "files1.db"));
}
