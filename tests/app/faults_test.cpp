// The command line under faults: a full disk and failing reads and writes
// (through the fault shim, tests/support/fault_shim.c), files other programs
// left or hold, a user who may not examine what they may list, interrupted
// and killed runs, and the lock. A failure is never reported as a result.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <map>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "fixture_dirs.h"
#include "host/tables/table.h"
#include "reachable_program.h"
#include "run_program.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The user the tests that need one run as: made here when missing (CI runs as
// root), or the one running the tests when that is not root.
struct TestUser {
    uid_t uid;
    gid_t gid;
    // Runs with umask 002, as the members of a group sharing files do.
    bool shares_with_group = false;
};
TestUser test_user() {
    if (::geteuid() != 0) return {::geteuid(), ::getegid()};
    const char* name = "dircomp-test";
    if (!::getpwnam(name))  // two test processes may race to add it: either one wins
        (void)std::system(
            "useradd --system --no-create-home --shell /usr/sbin/nologin dircomp-test "
            ">/dev/null 2>&1");
    const passwd* pw = ::getpwnam(name);
    if (!pw) return {0, 0};
    return {pw->pw_uid, pw->pw_gid};
}

class FaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        work = tmp / "work";
        fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read |
                                        fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec);
    }

    // Runs dircomp on this test's working directory; `faults` are the shim's
    // rules (none: the shim is not loaded); `as` runs it as that user. A run
    // that hangs (waiting for a lock that is never released) is killed after
    // two minutes and fails its test instead of stopping the suite.
    RunResult dircomp(const std::vector<std::string>& args, const std::string& faults = "",
                      const TestUser* as = nullptr) {
        std::vector<std::string> cmd;
        if (as && ::geteuid() == 0)
            cmd = {"setpriv", "--reuid=" + std::to_string(as->uid),
                   "--regid=" + std::to_string(as->gid), "--clear-groups"};
        // The shim is loaded into dircomp alone, not into the user switch.
        if (!faults.empty())
            cmd.insert(cmd.end(),
                       {"env", std::string("LD_PRELOAD=") + FAULT_SHIM, "DIRCOMP_FAULTS=" + faults,
                        "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"});
        // Another user may not reach the build tree.
        cmd.push_back(as ? reachable_program(DIRCOMP_EXE) : DIRCOMP_EXE);
        cmd.push_back("--work");
        cmd.push_back(work.string());
        cmd.insert(cmd.end(), args.begin(), args.end());
        RunOptions o;
        if (as && as->shares_with_group) o.umask = 002;
        return run_program(cmd, o);
    }

    // Starts dircomp without waiting; its standard error goes to `err_file`,
    // its output to `out_fd` when given.
    pid_t spawn(const std::vector<std::string>& args, const std::string& faults = "",
                const fs::path& err_file = "/dev/null", int out_fd = -1) {
        RunOptions o;
        if (!faults.empty())
            o.env = {std::string("LD_PRELOAD=") + FAULT_SHIM, "DIRCOMP_FAULTS=" + faults,
                     "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
        o.err_file = err_file;
        o.out_fd = out_fd;
        std::vector<std::string> cmd = {DIRCOMP_EXE, "--work", work.string()};
        cmd.insert(cmd.end(), args.begin(), args.end());
        return start_program(cmd, o);
    }

    std::string dir(const char* name) const { return (tmp / name).string(); }

    // Every file of the working directory with its bytes.
    std::map<std::string, std::string> work_files() const {
        std::map<std::string, std::string> m;
        for (const auto& e : fs::directory_iterator(work))
            if (e.is_regular_file()) m[e.path().filename().string()] = read_file(e.path());
        return m;
    }
    std::vector<std::string> temp_files() const {
        std::vector<std::string> v;
        for (const auto& e : fs::directory_iterator(work)) {
            const auto n = e.path().filename().string();
            if (n.find(".tmp-") != std::string::npos) v.push_back(n);
        }
        return v;
    }

    TempDir tmp;
    fs::path work;
};

std::set<std::string> names_in(const fs::path& table) {
    std::set<std::string> out;
    auto t = host::Table::open(table);
    if (!t) return {"<unreadable: " + t.error().text() + ">"};
    for (auto& r : t->rows().value()) out.insert(std::get<std::string>(r[0]));
    return out;
}

bool waits_for(const std::function<bool()>& done,
               std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

// A listing or a table that cannot be read or written ends the run: exit 2,
// the reason on standard error naming what failed, no lists, and the tables
// the run had not finished as the run before left them.
TEST_F(FaultTest, AFailureInTheListingOrTheTablesFailsTheRun) {
    make_entries(tmp / "a", {{"x", 1}, {"y", 2}});
    make_entries(tmp / "b", {{"x", 1}, {"z", 3}});
    struct Case {
        const char* name;
        std::string faults;
        std::vector<std::string> says;       // on standard error, each
        std::vector<std::string> unchanged;  // tables as the run before left them
    } cases[] = {
        // The first read of each directory is the check that it exists.
        {"directory one cannot be read",
         "getdents:EIO:" + dir("a") + ":1",
         {"Cannot read the directory " + dir("a"), "Input/output error"},
         {"files1.db", "files2.db", "file0.db"}},
        {"neither directory can be read",
         "getdents:EIO:" + dir("a") + ":1;getdents:EIO:" + dir("b") + ":1",
         {"Cannot read the directory " + dir("a"), "Input/output error"},
         {"files1.db", "files2.db", "file0.db"}},
        {"directory two fails half way",
         "getdents:EIO:" + dir("b") + ":2",
         {"Cannot read the directory " + dir("b"), "Input/output error"},
         {"files2.db", "file0.db"}},
        // A directory changed while it is read may give a name twice.
        {"directory two gives its names twice",
         "getdents:REWIND:" + dir("b") + ":1",
         {"Cannot read the directory " + dir("b"), "two of its entries have the same name"},
         {"files2.db", "file0.db"}},
        {"the disk is full under directory one's table",
         "write:ENOSPC:files1.db.tmp",
         {"files1.db", "No space left on device"},
         {"files1.db", "files2.db", "file0.db"}},
        // Flushed and renamed in the background: the run fails at its end, and
        // the later tables of the run, made from it, are not put in place.
        {"the disk fails under directory two's table",
         "fsync:EIO:files2.db.tmp",
         {"files2.db", "Input/output error"},
         {"files2.db", "file0.db"}},
        {"no room in the directory for the rename",
         "rename:ENOSPC:/work/files2.db",
         {"files2.db", "No space left on device"},
         {"files2.db", "file0.db"}},
        {"the disk is full under the answer",
         "write:ENOSPC:file0.db.tmp",
         {"file0.db", "No space left on device"},
         {"file0.db"}},
        {"the disk fails under the answer",
         "write:EIO:file0.db.tmp",
         {"file0.db", "disk I/O error"},
         {"file0.db"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(dircomp({"compare", dir("a"), dir("a")}).status, 0);  // the earlier run
        const auto before = work_files();
        const auto r = dircomp({"compare", dir("a"), dir("b")}, c.faults);
        EXPECT_EQ(r.status, 2) << r.err;
        for (const auto& s : c.says) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(temp_files().empty());
        const auto after = work_files();
        for (const auto& t : c.unchanged) EXPECT_EQ(after.at(t), before.at(t)) << t;
    }
}

TEST_F(FaultTest, AFullDiskOnAFreshWorkingDirectorySaysSo) {
    make_entries(tmp / "a", {{"x", 1}});
    const auto r = dircomp({"compare", dir("a"), dir("a")}, "write:ENOSPC:files1.db");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Unknown table"), std::string::npos) << r.err;
}

// Entries that cannot be examined (a directory with read but no search
// right) are listed so that they agree with nothing: two different files are
// not "in Both", and the run names the directory and exits 2.
TEST_F(FaultTest, EntriesThatCannotBeExaminedAgreeWithNothing) {
    const TestUser user = test_user();
    ASSERT_NE(user.uid, 0u) << "no user to run as";
    make_entries(tmp / "a", {{"f", 1}, {"g", 2}});
    make_entries(tmp / "b", {{"f", 5}, {"g", 6}});
    for (const char* d : {"a", "b"}) {
        ASSERT_EQ(::chown((tmp / d).c_str(), user.uid, user.gid), 0);
        for (const char* f : {"f", "g"})
            ASSERT_EQ(::chown((tmp / d / f).c_str(), user.uid, user.gid), 0);
        ::chmod((tmp / d).c_str(), 0444);  // names readable, entries not
    }
    fs::create_directories(work);
    ASSERT_EQ(::chown(work.c_str(), user.uid, user.gid), 0);
    for (const auto& fields : {"name,size,date,time", "name,attributes", "name,time"}) {
        const auto r = dircomp({"compare", "--fields", fields, dir("a"), dir("b")}, "", &user);
        EXPECT_EQ(r.status, 2) << fields << "\n" << r.err;
        EXPECT_NE(r.err.find(dir("a")), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(dir("b")), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("List of files in Both directories (0)"), std::string::npos)
            << fields << "\n"
            << r.out;
    }
    // Compared on the name alone they are one entry: nothing unread takes part.
    const auto r = dircomp({"compare", "--fields", "name", dir("a"), dir("b")}, "", &user);
    EXPECT_NE(r.out.find("List of files in Both directories (2)"), std::string::npos) << r.out;
    for (const char* d : {"a", "b"}) ::chmod((tmp / d).c_str(), 0755);
}

// A look at an entry that fails for its own reasons leaves it unexaminable
// (trouble, exit 2), never an entry of another kind that passes for a
// difference: only a link whose target is missing or loops is a dangling link.
// Whole trees take links as they are, so only a failed look at the entry
// itself counts there. An entry gone before it is examined is left out, one
// level deep as in whole trees: it no longer exists.
TEST_F(FaultTest, AFailedLookAtAnEntryIsTroubleAndAVanishedOneIsLeftOut) {
    for (const char* d : {"a", "b"}) {
        make_entries(tmp / d, {{"sub/f", 1}, {"x", 1}, {"y", 2}});
        fs::create_symlink("missing", tmp / d / "dangling");
        fs::create_symlink("loop", tmp / d / "loop");
        set_times_below(tmp / d);
    }
    const std::set<std::string> all = {"dangling", "loop", "sub", "x", "y"};
    const std::string a = dir("a");
    struct Case {
        const char* name;
        bool trees;
        std::string faults;
        int status;
        std::set<std::string> both;
        std::string says;  // on standard error; "" for nothing at all
    } cases[] = {
        {"nothing fails", false, "", 0, all, ""},
        {"a directory's device fails",
         false,
         "follow:EIO:" + a + "/sub",
         2,
         {"dangling", "loop", "x", "y"},
         "cannot examine 1 of its entries (sub): Input/output error"},
        {"a file's target cannot be reached",
         false,
         "follow:EACCES:" + a + "/x",
         2,
         {"dangling", "loop", "sub", "y"},
         "cannot examine 1 of its entries (x): Permission denied"},
        {"a file is gone",
         false,
         "stat:ENOENT:" + a + "/y",
         1,
         {"dangling", "loop", "sub", "x"},
         ""},
        {"whole trees: following is never tried",
         true,
         "follow:EIO:" + a,
         0,
         {"dangling", "loop", "sub", "sub/f", "x", "y"},
         ""},
        {"whole trees: a directory's device fails",
         true,
         "stat:EIO:" + a + "/sub",
         2,
         {"dangling", "loop", "x", "y"},
         "sub': Input/output error"},
        {"whole trees: a file is gone",
         true,
         "stat:ENOENT:" + a + "/y",
         1,
         {"dangling", "loop", "sub", "sub/f", "x"},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"compare", "--format", "csv", a, dir("b")};
        if (c.trees) args.insert(args.begin() + 1, "-r");
        const auto r = dircomp(args, c.faults);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::set<std::string> both;
        std::stringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("both,", 0) == 0) both.insert(line.substr(5, line.find(',', 5) - 5));
        EXPECT_EQ(both, c.both) << r.out;
        if (c.says.empty())
            EXPECT_EQ(r.err, "");
        else
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// A -wal file beside a table belongs to whoever has it open in WAL mode: the
// table is not replaced under them, and a crashed writer's -wal is never read
// as part of a new table.
TEST_F(FaultTest, ATableInWalModeIsNeverReplacedUnderItsHolder) {
    make_entries(tmp / "a", {{"new1", 1}, {"new2", 2}});
    make_entries(tmp / "old", {{"old", 1}});
    ASSERT_EQ(dircomp({"compare", dir("old"), dir("old")}).status, 0);
    const fs::path table = work / "files1.db";
    // Another program: WAL mode, a change, and the file held open.
    int go[2], done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        sqlite3* db = nullptr;
        sqlite3_open(table.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; INSERT INTO files1 (Name) VALUES ('walrow')",
                     nullptr, nullptr, nullptr);
        char c = 'x';
        (void)!::write(go[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        _exit(0);  // as a crash: no checkpoint, the -wal stays
    }
    char c;
    ASSERT_EQ(::read(go[0], &c, 1), 1);
    ASSERT_TRUE(fs::exists(table.string() + "-wal"));
    auto r = dircomp({"compare", dir("a"), dir("a")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("files1.db"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("another program has it open"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    (void)!::write(done[1], &c, 1);
    ::waitpid(holder, nullptr, 0);

    // Its -wal left behind: the new listing holds the new entries, only.
    ASSERT_TRUE(fs::exists(table.string() + "-wal"));
    r = dircomp({"compare", dir("a"), dir("old")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(names_in(work / "file0.db"), std::set<std::string>{});
    EXPECT_EQ(names_in(table), (std::set<std::string>{"new1", "new2"}));
    EXPECT_NE(r.out.find("List of files in Directory ONE only (2)"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(table.string() + "-wal"));
}

// A link in a table's place is replaced by the new table, never followed:
// the database it names is not taken out of WAL mode, even with a -wal
// beside the link's name (which goes, as it belongs to nothing).
TEST_F(FaultTest, ALinkInATablesPlaceIsReplacedNotFollowed) {
    make_entries(tmp / "a", {{"x", 1}});
    ASSERT_EQ(dircomp({"compare", dir("a"), dir("a")}).status, 0);
    const fs::path other = tmp / "other.db";  // a table of the same layout, elsewhere
    fs::copy_file(work / "files1.db", other);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto wal_mode = [&] {
        const std::string h = read_file(other).substr(18, 2);
        return h == std::string("\x02\x02");
    };
    ASSERT_TRUE(wal_mode());
    fs::remove(work / "files1.db");
    fs::create_symlink(other, work / "files1.db");
    write_file(work / "files1.db-wal", "");
    const auto r = dircomp({"compare", dir("a"), dir("a")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::is_symlink(work / "files1.db"));
    EXPECT_EQ(names_in(work / "files1.db"), std::set<std::string>{});  // x had its partner
    EXPECT_EQ(names_in(work / "file0.db"), std::set<std::string>{"x"});
    EXPECT_FALSE(fs::exists(work / "files1.db-wal"));
    EXPECT_TRUE(wal_mode());
}

// The temporary files of a run are its own: made exclusively, removed when
// the run is interrupted, and what a killed run left is removed by the next.
TEST_F(FaultTest, InterruptedAndKilledRunsLeaveNothingBehind) {
    make_entries(tmp / "a", {{"x", 1}});
    ASSERT_EQ(dircomp({"compare", dir("a"), dir("a")}).status, 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig);
        // The run stops where its table of directory one is being flushed.
        const fs::path err = tmp / "stopped.err";
        pid_t pid = spawn({"compare", dir("a"), dir("a")}, "fsync:STALL:files1.db.tmp", err);
        ASSERT_TRUE(waits_for([&] { return !temp_files().empty(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::kill(pid, sig);
        if (sig == SIGINT) {
            // The first Ctrl-C stops the run at its next step, which a stalled
            // write never reaches; the second ends it.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ::kill(pid, sig);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig);
        if (sig != SIGKILL) {
            EXPECT_TRUE(temp_files().empty());
            // A signal that ends the run says so, as a stopped run does.
            EXPECT_EQ(read_file(err), "dircomp: the comparison was stopped\n");
        } else {
            EXPECT_FALSE(temp_files().empty());
            // A leftover of an earlier version's naming goes too.
            write_file(work / ".files2.db.tmp-1-0", "left by a run killed as process 1");
            EXPECT_EQ(dircomp({"compare", dir("a"), dir("a")}).status, 0);
            EXPECT_TRUE(temp_files().empty());
        }
    }
}

// In a PID namespace every run is process 1: a killed run's leftover must not
// be taken for the next run's temporary file.
TEST_F(FaultTest, ARunAsProcessOneIsNotStoppedByALeftover) {
    if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no PID namespaces here";
    make_entries(tmp / "old", {{"old", 1}});
    make_entries(tmp / "a", {{"x", 1}});
    ASSERT_EQ(dircomp({"compare", dir("old"), dir("old")}).status, 0);
    // What runs killed as process 1 leave, under every name such a run takes.
    for (const char* t : {"files1.db", "files2.db", "file0.db", "q0.qbe", "q1.qbe", "q2.qbe"})
        for (int n = 0; n < 8; ++n) {
            const fs::path p = work / ("." + std::string(t) + ".tmp-1-" + std::to_string(n));
            write_file(p, "garbage left by a killed run");
        }
    EXPECT_EQ(run_program({"unshare", "--pid", "--fork", DIRCOMP_EXE, "--work", work.string(),
                           "compare", dir("a"), dir("a")})
                  .status,
              0);
    EXPECT_EQ(names_in(work / "file0.db"), std::set<std::string>{"x"});
    EXPECT_TRUE(temp_files().empty());
}

// A run is complete only once its tables and DIRCOMP.DB's pair are on the
// disk: a pair that could not be posted, or a working directory the disk
// failed to flush, fails the run (exit 2, the reason, no lists) instead of
// leaving the lists beside a pair or names that are not there.
TEST_F(FaultTest, ARunWhosePairOrDirectoryIsNotStoredFails) {
    make_entries(tmp / "a", {{"x", 1}});
    make_entries(tmp / "b", {{"x", 1}});
    struct Case {
        const char* name;
        void (*plant)(const fs::path& work);
        std::string faults;
        std::vector<std::string> says;
    } cases[] = {
        {"a directory in DIRCOMP.DB's place",
         [](const fs::path& w) {
             fs::remove(w / "DIRCOMP.DB");
             fs::create_directory(w / "DIRCOMP.DB");
         },
         "",
         {"DIRCOMP.DB", "directory"}},
        {"a link in DIRCOMP.DB's place",
         [](const fs::path& w) {
             fs::rename(w / "DIRCOMP.DB", w / "elsewhere.db");
             fs::create_symlink(w / "elsewhere.db", w / "DIRCOMP.DB");
         },
         "",
         {"DIRCOMP.DB", "symbolic link"}},
        {"no room for DIRCOMP.DB's rename",
         [](const fs::path&) {},
         "rename:ENOSPC:/DIRCOMP.DB",
         {"DIRCOMP.DB", "No space left on device"}},
        {"the working directory's flush fails",
         [](const fs::path&) {},
         "fsync:EIO:/work$",
         {"Cannot write the directory " + work.string(), "Input/output error"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        ASSERT_EQ(dircomp({"compare", dir("a"), dir("a")}).status, 0);
        c.plant(work);
        const auto r = dircomp({"compare", dir("a"), dir("b")}, c.faults);
        EXPECT_EQ(r.status, 2) << r.err;
        for (const auto& w : c.says) EXPECT_NE(r.err.find(w), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Two users whose group shares the working directory take turns in it: the
// lock is made with the rights of the tables, not for its maker alone.
TEST_F(FaultTest, TwoMembersOfAGroupShareAWorkingDirectory) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs two users: run as root, as CI does";
    (void)std::system("groupadd --system dircomp-share >/dev/null 2>&1");
    const group* share = ::getgrnam("dircomp-share");
    ASSERT_NE(share, nullptr);
    const gid_t shared = share->gr_gid;
    const TestUser first{test_user().uid, shared, true};
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const TestUser second{nobody->pw_uid, shared, true};
    ASSERT_NE(first.uid, 0u);
    ASSERT_NE(first.uid, second.uid);
    make_entries(tmp / "a", {{"x", 1}});
    make_entries(tmp / "b", {{"x", 1}, {"y", 2}});
    fs::create_directories(work);
    ASSERT_EQ(::chown(work.c_str(), 0, shared), 0);
    ASSERT_EQ(::chmod(work.c_str(), 0770), 0);
    for (const auto& [user, one, two, status, both] :
         {std::tuple{first, "a", "a", 0, "(1)"}, std::tuple{second, "a", "b", 1, "(1)"},
          std::tuple{first, "b", "b", 0, "(2)"}}) {
        SCOPED_TRACE(user.uid);
        const auto r = dircomp({"compare", dir(one), dir(two)}, "", &user);
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_NE(r.out.find(std::string("List of files in Both directories ") + both),
                  std::string::npos)
            << r.out;
    }
    struct stat st {};
    ASSERT_EQ(::stat((work / ".dircomp.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);
    EXPECT_EQ(st.st_gid, shared);
}

// A snapshot killed while it writes FILE leaves its temporary file beside
// FILE; the next snapshot to FILE removes it, and nothing else: not a file
// that only looks like one, nor the temporary file of a snapshot still at work.
TEST_F(FaultTest, AKilledSnapshotsLeftoversGoWithTheNextSnapshot) {
    make_entries(tmp / "a", {{"x", 1}});
    const fs::path out = tmp / "snaps" / "a.snap";
    fs::create_directories(out.parent_path());
    auto leftovers = [&] {
        std::set<std::string> v;
        for (const auto& e : fs::directory_iterator(out.parent_path()))
            if (e.path().filename().string().find(".tmp-") != std::string::npos)
                v.insert(e.path().filename().string());
        return v;
    };
    const std::vector<std::string> snap{"snapshot", dir("a"), "-o", out.string()};
    // Stopped where it flushes its temporary file; `killed` kills it there.
    auto stalled = [&](bool killed) {
        const auto before = leftovers();
        pid_t pid = spawn(snap, "fsync:STALL:a.snap.tmp");
        std::string made;
        EXPECT_TRUE(waits_for([&] {
            for (const auto& n : leftovers())
                if (!before.count(n)) made = n;
            return !made.empty();
        }));
        if (killed) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        return std::pair{pid, made};
    };
    const std::string killed = stalled(true).second;
    ASSERT_FALSE(killed.empty());
    write_file(out.parent_path() / ".a.snap.tmp-draft", "mine");
    EXPECT_EQ(dircomp(snap).status, 0);
    EXPECT_EQ(read_file(out).rfind("SQLite format 3", 0), 0u);
    EXPECT_EQ(leftovers(), std::set<std::string>{".a.snap.tmp-draft"});

    // One still at work keeps its file, until it too is killed.
    const auto [pid, working] = stalled(false);
    EXPECT_EQ(dircomp(snap).status, 0);
    EXPECT_EQ(leftovers(), (std::set<std::string>{".a.snap.tmp-draft", working}));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(dircomp(snap).status, 0);
    EXPECT_EQ(leftovers(), std::set<std::string>{".a.snap.tmp-draft"});
}

TEST_F(FaultTest, ARunThatCannotTakeTheLockRefuses) {
    make_entries(tmp / "a", {{"x", 1}});
    fs::create_directories(work / ".dircomp.lock");  // in the way of the lock file
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"compare", dir("a"), dir("a")}, {"qbe", "q0.qbe"}}) {
        const auto r = dircomp(args);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find(".dircomp.lock"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work / "files1.db"));
    }
}

// Every command that changes the tables waits its turn; a wait says so, again
// after ten seconds with the holder's process id, and Ctrl-C ends it.
TEST_F(FaultTest, AWaitForTheLockIsSaidAndCanBeEnded) {
    make_entries(tmp / "a", {{"x", 1}});
    ASSERT_EQ(dircomp({"compare", dir("a"), dir("a")}).status, 0);
    // This process holds the lock, as a run would (its process id in the file).
    const int fd = ::open((work / ".dircomp.lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const std::string pid = std::to_string(::getpid()) + "\n";
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, pid.data(), pid.size(), 0), static_cast<ssize_t>(pid.size()));

    const fs::path qerr = tmp / "qbe.err", cerr = tmp / "compare.err";
    pid_t q = spawn({"qbe", "q0.qbe"}, "", qerr);
    pid_t c = spawn({"compare", dir("a"), dir("a")}, "", cerr);
    ASSERT_TRUE(waits_for([&] {
        return read_file(qerr).find("waiting for another comparison") != std::string::npos;
    }));
    ASSERT_TRUE(waits_for(
        [&] {
            return read_file(cerr).find("(process " + pid.substr(0, pid.size() - 1) + ")") !=
                   std::string::npos;
        },
        std::chrono::seconds(20)))
        << read_file(cerr);
    EXPECT_EQ(::waitpid(q, nullptr, WNOHANG), 0);  // still waiting
    ::kill(c, SIGINT);
    const RunResult stopped = wait_program(c);
    // Stopped, as Ctrl-C stops a run: by the program, not by the signal.
    EXPECT_TRUE(stopped.signal == 0 && stopped.status == 130) << stopped.status;
    ::close(fd);  // released: the query runs
    EXPECT_EQ(wait_program(q).status, 0);
}

// A command whose output is not read does not keep other runs waiting.
TEST_F(FaultTest, AnUnreadOutputHoldsUpNoOtherRun) {
    std::vector<FixtureEntry> many;
    for (int i = 0; i < 3000; ++i)
        many.push_back({"a-long-name-for-a-long-output-" + std::to_string(i), 1});
    make_entries(tmp / "a", many);
    make_entries(tmp / "b", {{"x", 1}});
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t slow = spawn({"compare", dir("a"), dir("a")}, "", "/dev/null", p[1]);
    ::close(p[1]);
    // It has written what the pipe holds and waits for a reader.
    char first;
    ASSERT_EQ(::read(p[0], &first, 1), 1);
    const auto r = dircomp({"compare", dir("b"), dir("b")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(work / "file0.db"), std::set<std::string>{"x"});
    // The slow reader still gets the first run's lists.
    std::string rest(1, first);
    char buf[65536];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
        rest.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int st = 0;
    ::waitpid(slow, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    EXPECT_NE(rest.find("List of files in Both directories (3000)"), std::string::npos);
}

// A write of the lists that fails half-way (the shim fails the second write
// to standard output once): a file is cut back to what it held, a pipe ends
// with a line saying the lists are incomplete; exit 2 either way.
TEST_F(FaultTest, AFailedWriteOfTheListsLeavesAFileAsItWasAndEndsAPipeWithAWord) {
    std::vector<FixtureEntry> many;
    for (int i = 0; i < 3000; ++i)
        many.push_back({"a-long-name-for-a-long-output-" + std::to_string(i), 1});
    make_entries(tmp / "a", many);
    const fs::path lists = tmp / "lists.txt";
    // Runs the comparison with standard output on `fd`; its exit status.
    auto run_to = [&](int fd, const std::string& faults) {
        pid_t pid = spawn({"compare", dir("a"), dir("a")}, faults, tmp / "err", fd);
        ::close(fd);
        return wait_program(pid).status;
    };
    ASSERT_EQ(run_to(::open(lists.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), ""), 0);
    const std::string whole = read_file(lists);
    ASSERT_GT(whole.size(), 3u * 65536);  // the lists take several writes

    struct Case {
        const char* name;
        int flags;
        std::string before;
    } files[] = {
        {"a file made for them", O_TRUNC, ""},
        {"a file appended to", O_APPEND, "kept\n"},
    };
    for (const auto& c : files) {
        SCOPED_TRACE(c.name);
        write_file(lists, c.before);
        EXPECT_EQ(run_to(::open(lists.c_str(), O_WRONLY | c.flags), "stdout:ENOSPC:lists.txt:1"),
                  2);
        EXPECT_TRUE(read_file(lists) == c.before);
        EXPECT_NE(read_file(tmp / "err")
                      .find("dircomp: Cannot write the lists: No space left on "
                            "device; the output file is as it was"),
                  std::string::npos)
            << read_file(tmp / "err");
    }

    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    std::string piped;
    std::thread reader([&] {
        char buf[65536];
        for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
            piped.append(buf, static_cast<size_t>(n));
    });
    EXPECT_EQ(run_to(p[1], "stdout:EIO:pipe:1:once"), 2);
    reader.join();
    ::close(p[0]);
    const std::string last = "\ndircomp: the output is incomplete\n";
    ASSERT_GT(piped.size(), last.size());
    EXPECT_EQ(piped.substr(piped.size() - last.size()), last);
    const std::string part = piped.substr(0, piped.size() - last.size());
    EXPECT_LT(part.size(), whole.size());
    EXPECT_TRUE(whole.compare(0, part.size(), part) == 0);  // what went out, then the word
    EXPECT_NE(read_file(tmp / "err").find("Input/output error; the output is incomplete"),
              std::string::npos);
}

TEST_F(FaultTest, AnArgumentNamesTheDirectoryItSays) {
    make_entries(tmp / "x" / "y", {{"in_x_slash_y", 1}});
    make_entries(tmp / "x\\y", {{"in_x_backslash_y", 1}});
    ASSERT_EQ(::chdir(tmp.path().c_str()), 0);
    auto r = dircomp({"compare", "x\\y", "x/y"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(names_in(work / "files1.db"), std::set<std::string>{"in_x_backslash_y"});
    EXPECT_EQ(names_in(work / "files2.db"), std::set<std::string>{"in_x_slash_y"});
    // Absolute too; and a host path that does not exist as written keeps '\'
    // as a separator.
    make_entries(tmp / "x2" / "y", {{"in_x2_slash_y", 1}});
    r = dircomp({"compare", dir("x\\y"), dir("x2") + "\\y"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(names_in(work / "files1.db"), std::set<std::string>{"in_x_backslash_y"});
    EXPECT_EQ(names_in(work / "files2.db"), std::set<std::string>{"in_x2_slash_y"});
    r = dircomp({"compare", "", "x/y"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("The requested directory couldnot be found...Please correct..."),
              std::string::npos);
    ASSERT_EQ(::chdir("/"), 0);
}

// A file of the user's where a table would be replaced is refused and kept,
// as is a table of another layout.
TEST_F(FaultTest, AUsersFileIsNeverReplaced) {
    make_entries(tmp / "a", {{"x", 1}});
    fs::create_directories(work);
    struct Case {
        const char* file;
        std::string content;
    } cases[] = {{"Files1.db", "my own notes, not a table"}, {"FILES2.DB", ""}};
    // The second: a table, but not of the file-list layout.
    {
        sqlite3* db = nullptr;
        sqlite3_open((work / "other.db").c_str(), &db);
        sqlite3_exec(db,
                     "CREATE TABLE other (Recipe VARCHAR(80)); INSERT INTO other VALUES ('soup')",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
        fs::rename(work / "other.db", work / "FILES2.DB");
        cases[1].content = read_file(work / "FILES2.DB");
    }
    write_file(work / cases[0].file, cases[0].content);
    for (const auto& c : cases) {
        const auto r = dircomp({"compare", dir("a"), dir("a")});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("it is kept"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(work / c.file), c.content);
        fs::rename(work / c.file, tmp / c.file);  // out of the way for the next case
    }
}

TEST_F(FaultTest, TheWorkingDirectoryAndItsTablesAreTheUsers) {
    make_entries(tmp / "a", {{"x", 1}});
    const fs::path data_home = tmp / "xdg";
    RunOptions o;
    o.env = {"XDG_DATA_HOME=" + data_home.string()};
    ASSERT_EQ(run_program({DIRCOMP_EXE, "compare", dir("a"), dir("a")}, o).status, 0);
    auto mode = [](const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(data_home), 0700u);
    EXPECT_EQ(mode(data_home / "dircomp"), 0700u);
    for (const char* t : {"files1.db", "files2.db", "file0.db", "DIRCOMP.DB", "q0.qbe"})
        EXPECT_EQ(mode(data_home / "dircomp" / t), 0600u) << t;

    // A working directory shared with the group gives the tables to it too; a
    // table replaced keeps the permissions it had.
    fs::create_directories(work);
    ::chmod(work.c_str(), 0750);
    ASSERT_EQ(dircomp({"compare", dir("a"), dir("a")}).status, 0);
    const mode_t umask = ::umask(022);
    ::umask(umask);
    EXPECT_EQ(mode(work / "files1.db"), 0640u & ~umask);
    ::chmod((work / "file0.db").c_str(), 0604);
    ::chmod((work / "files2.db").c_str(), 0400);
    ASSERT_EQ(dircomp({"compare", dir("a"), dir("a")}).status, 0);
    EXPECT_EQ(mode(work / "file0.db"), 0604u);
    EXPECT_EQ(mode(work / "files2.db"), 0400u);
}

// Every message names the file or directory it is about, and none passes a
// control character to the terminal.
TEST_F(FaultTest, MessagesNameWhatFailedAndAreSafeOnATerminal) {
    make_entries(tmp / "a", {{"x", 1}});
    ASSERT_EQ(dircomp({"compare", dir("a"), dir("a")}).status, 0);
    static const char text[] = "Query\n\x1b]0;owned\x07\nbad\0line\n";
    write_file(work / "bad.qbe", std::string(text, sizeof text - 1));
    auto r = dircomp({"qbe", "bad.qbe"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x07'), std::string::npos);
    EXPECT_EQ(r.err.find('\0'), std::string::npos);
    EXPECT_NE(r.err.find("\\x1b"), std::string::npos) << r.err;

    // A read-only table, then a read-only working directory: each line says
    // which file. Another pair than the one posted, which is then written.
    make_entries(tmp / "b", {{"x", 1}});
    const TestUser user = test_user();
    ASSERT_NE(user.uid, 0u);
    ASSERT_EQ(::chown(work.c_str(), user.uid, user.gid), 0);
    for (const auto& e : fs::directory_iterator(work))
        (void)::chown(e.path().c_str(), user.uid, user.gid);
    for (const char* what : {"DIRCOMP.DB", "."}) {
        SCOPED_TRACE(what);
        ::chmod((work / what).c_str(), 0555);
        r = dircomp({"compare", dir("a"), dir("b")}, "", &user);
        ::chmod((work / what).c_str(), what[0] == '.' ? 0755 : 0644);
        std::stringstream lines(r.err);
        int n = 0;
        for (std::string line; std::getline(lines, line); ++n)
            EXPECT_NE(line.find(work.string() + "/"), std::string::npos) << line;
        EXPECT_GT(n, 0);
    }
}
