// The files the program makes and rewrites in a working directory that others
// may write too: the lock, tables changed in place, temporary files and what
// killed runs left of them. Nothing is written through a link in its place.
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/os/os.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/setup.h"
#include "host/tables/sqlite_db.h"
#include "host/tables/table.h"
#include "host/tables/work_dir_lock.h"
#include "temp_dir.h"

using namespace host;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
}  // namespace

// Whoever may write the working directory may put anything where the lock
// goes. The lock is taken only on a regular file of one name, made by the
// program or left by an earlier run; anything else is refused with the
// reason, and never followed, truncated or made to create its target.
TEST(WorkDirLockPlace, ALinkOrAnythingButAPlainFileIsRefused) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& lock, const fs::path& victim);
        const char* says;
    } cases[] = {
        {"a link to another file",
         [](const fs::path& l, const fs::path& v) { fs::create_symlink(v, l); }, "symbolic link"},
        {"a dangling link",
         [](const fs::path& l, const fs::path& v) { fs::create_symlink(v.string() + "-new", l); },
         "symbolic link"},
        {"a second name of another file",
         [](const fs::path& l, const fs::path& v) { fs::create_hard_link(v, l); }, "hard link"},
        // A named pipe would hold an open for writing until someone reads it.
        {"a named pipe",
         [](const fs::path& l, const fs::path&) { ASSERT_EQ(::mkfifo(l.c_str(), 0600), 0); },
         "named pipe"},
        {"a directory", [](const fs::path& l, const fs::path&) { fs::create_directory(l); },
         "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        const fs::path work = d / "work", victim = d / "victim";
        fs::create_directory(work);
        write_file(victim, "someone's settings\n");
        c.plant(work / ".dircomp.lock", victim);
        auto lock = WorkDirLock::take(HostPaths(work));
        ASSERT_FALSE(lock);
        EXPECT_NE(lock.error().text().find(".dircomp.lock"), std::string::npos);
        EXPECT_NE(lock.error().text().find(c.says), std::string::npos) << lock.error().text();
        EXPECT_EQ(read_file(victim), "someone's settings\n");
        EXPECT_FALSE(fs::exists(d / "victim-new"));
    }
}

// The lock is made as the tables are: 0600 plus the rights the directory
// gives its group and others, so that every member of a group sharing the
// directory can take it.
TEST(WorkDirLockPlace, TheLockHasTheRightsOfANewTable) {
    const mode_t umask = ::umask(022);
    ::umask(umask);
    for (mode_t dir_mode : {0700u, 0770u, 0777u}) {
        SCOPED_TRACE(dir_mode);
        TempDir d;
        ::chmod(d.path().c_str(), dir_mode);
        ASSERT_TRUE(WorkDirLock::take(HostPaths(d.path())));
        EXPECT_EQ(mode_of(d / ".dircomp.lock"), (0600 | (dir_mode & 066)) & ~umask);
        EXPECT_EQ(mode_of(d / ".dircomp.lock"), os::new_file_mode(d.path()));
    }
}

// What killed runs left is removed once the lock is held: the program's own
// temporary names, and only those no live process marks as in use. A user's
// file that merely looks alike stays.
TEST(StaleTemps, OnlyTheProgramsOwnLeftoversAreRemoved) {
    TempDir d;
    const char* removed[] = {".files1.db.tmp-Ab3dE9", ".q0.qbe.tmp-12-3", ".DIRCOMP.DB.tmp-1-0"};
    const char* kept[] = {".report.txt.tmp-draft", ".notes.tmp-",          "..tmp-abcdef",
                          ".x.tmp-abcdefg",        "x.db.tmp-abcdef",      ".x.tmp-12-",
                          ".x.tmp-1a-2",           ".in-use.db.tmp-Zz9Yy8"};
    for (const char* n : removed) write_file(d / n, "left by a killed run");
    for (const char* n : kept) write_file(d / n, "mine");
    // A live run's temporary file holds a shared lock on itself.
    const int live = ::open((d / ".in-use.db.tmp-Zz9Yy8").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(::flock(live, LOCK_SH), 0);
    fs::create_symlink(d / "elsewhere", d / ".link.db.tmp-abcdef");
    fs::create_directory(d / ".dir.db.tmp-abcdef");

    ASSERT_TRUE(WorkDirLock::take(HostPaths(d.path())));
    for (const char* n : removed) EXPECT_FALSE(fs::exists(d / n)) << n;
    for (const char* n : kept) EXPECT_EQ(read_file(d / n), "mine") << n;
    EXPECT_TRUE(fs::is_symlink(d / ".link.db.tmp-abcdef"));
    EXPECT_TRUE(fs::is_directory(d / ".dir.db.tmp-abcdef"));
    ::close(live);

    // Beside a snapshot: only the leftovers of the file named.
    for (const char* n :
         {".snap.db.tmp-Ab3dE9", ".other.db.tmp-Ab3dE9", ".snap.db.tmp-x.tmp-abcdef"})
        write_file(d / n, "left");
    os::remove_stale_temps(d.path(), "snap.db");
    EXPECT_FALSE(fs::exists(d / ".snap.db.tmp-Ab3dE9"));
    EXPECT_TRUE(fs::exists(d / ".other.db.tmp-Ab3dE9"));
    EXPECT_TRUE(fs::exists(d / ".snap.db.tmp-x.tmp-abcdef"));
}

// A database the program creates or changes in place is never reached
// through a link in its own place; one it only reads may be, and the
// directories on the way may be links in every case.
TEST(LinkRefusingOpen, CreateAndChangeRefuseALinkInTheFilesPlace) {
    TempDir d;
    ASSERT_TRUE(
        write_table(d / "target.db", dircomp_layout(), {{std::string("/a"), std::string("/b")}}));
    const std::string before = read_file(d / "target.db");
    fs::create_symlink(d / "target.db", d / "link.db");
    fs::create_symlink(d / "missing.db", d / "dangling.db");
    fs::create_directory(d / "real");
    fs::create_directory_symlink(d / "real", d / "via");
    struct Case {
        const char* name;
        fs::path file;
        sql::Db::Mode mode;
        bool opens;
    } cases[] = {
        {"created through a dangling link", d / "dangling.db", sql::Db::Mode::Create, false},
        {"created over a link to a table", d / "link.db", sql::Db::Mode::Create, false},
        {"changed through a link", d / "link.db", sql::Db::Mode::Change, false},
        {"read through a link", d / "link.db", sql::Db::Mode::ReadWrite, true},
        {"created in a linked directory", d / "via" / "new.db", sql::Db::Mode::Create, true},
        {"changed in a linked directory", d / "via" / "new.db", sql::Db::Mode::Change, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto db = sql::Db::open(c.file, c.mode);
        ASSERT_EQ(static_cast<bool>(db), c.opens) << (db ? "" : db.error().text());
        if (!c.opens) {
            EXPECT_NE(db.error().why.find("symbolic link"), std::string::npos) << db.error().why;
        } else {
            EXPECT_TRUE(db->exec(c.mode == sql::Db::Mode::ReadWrite
                                     ? "SELECT count(*) FROM sqlite_schema"
                                     : "CREATE TABLE IF NOT EXISTS t (x)"));
        }
    }
    EXPECT_FALSE(fs::exists(d / "missing.db"));
    EXPECT_TRUE(fs::exists(d / "real" / "new.db"));

    // DIRCOMP.DB as a link: the pair is not posted into the file it names.
    ASSERT_TRUE(setup_work_dir(HostPaths(d / "real")));
    fs::remove(d / "real" / "DIRCOMP.DB");
    fs::create_symlink(d / "target.db", d / "real" / "DIRCOMP.DB");
    Status posted = write_directory_pair(HostPaths(d / "real"), "/x", "/y");
    ASSERT_FALSE(posted);
    EXPECT_NE(posted.error().text().find("symbolic link"), std::string::npos)
        << posted.error().text();
    EXPECT_TRUE(read_file(d / "target.db") == before);  // bytes, not shown
}
