// The comparison run when a listing fails: a directory that is gone by the
// time it is listed ends the run on the failure path, and no table changes.
#include <gtest/gtest.h>

#include "compare/compare_run.h"
#include "fixture_dirs.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"

using namespace dircomp;
using namespace testing_support;
using host::MouseShape;
using host::ScreenCall;

namespace {

// A first run that succeeds fills the tables, and their bytes are kept as the reference. The run
// is then repeated with directory one missing and with directory two missing, and each time the
// outcome, the status line, the closing screen calls and the table bytes are checked. The record
// does nothing when told that the data has ended, as the posted pair plays no part here.
class Record : public PageRecord {
  public:
    void dataendedit() override {}
};

}  // namespace

TEST(CompareRunFaults, ADirectoryGoneBeforeItsListingEndsTheRun) {
    TempDir work, data;
    host::Env env;
    env.paths = host::HostPaths(work.path());
    ASSERT_TRUE(host::setup_work_dir(env.paths));
    make_entries(data / "one", {{"x", 1}});
    Record rec;
    const CompareFields fields{"Name", "Size", "", "Date", "Time"};
    host::RecordingScreen first;
    // Comparing the directory with itself is enough to get all three tables written.
    ASSERT_EQ(compare_run(env, first, rec,
                          {(data / "one").string(), (data / "one").string(), fields, "No"}),
              RunOutcome::Completed);
    std::map<std::string, std::string> before;
    for (const char* t : {"files1.db", "files2.db", "file0.db"}) before[t] = read_file(work / t);

    for (int gone : {1, 2}) {
        SCOPED_TRACE(gone);
        const std::string missing = (data / "vanished").string();
        PageFields f{gone == 1 ? missing : (data / "one").string(),
                     gone == 2 ? missing : (data / "one").string(), fields, "No"};
        host::RecordingScreen screen;
        EXPECT_EQ(compare_run(env, screen, rec, f), RunOutcome::ListingFailed);
        EXPECT_EQ(screen.status_line(),
                  gone == 1 ? "Get dir 1 file names..." : "Get dir 2 file names...");
        EXPECT_EQ(screen.beeps(), 1);
        const auto& calls = screen.calls();
        // Guards the subtractions below: size() is unsigned and would wrap around with fewer than
        // three calls.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[calls.size() - 3].kind, ScreenCall::Kind::Beep);
        EXPECT_EQ(calls[calls.size() - 2].kind, ScreenCall::Kind::ErrorShow);
        EXPECT_NE(calls[calls.size() - 2].text.find(missing), std::string::npos)
            << calls[calls.size() - 2].text;
        // The system's own wording for a missing path has to reach the user, along with the path
        // itself.
        EXPECT_NE(calls[calls.size() - 2].text.find("No such file or directory"),
                  std::string::npos);
        EXPECT_EQ(calls.back(), (ScreenCall{ScreenCall::Kind::MouseShape, "", MouseShape::Arrow}));
        for (const char* t : {"files2.db", "file0.db"})
            EXPECT_EQ(read_file(work / t), before[t]) << t;
        // Checked for a missing directory one only: when directory two is missing, directory one
        // has been listed into files1.db by then.
        if (gone == 1) {
            EXPECT_EQ(read_file(work / "files1.db"), before["files1.db"]);
        }
    }
}
