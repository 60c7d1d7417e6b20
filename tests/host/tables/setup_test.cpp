// The working directory's set-up.
#include "host/tables/setup.h"

#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/tables/dircomp_pair.h"
#include "host/tables/table.h"
#include "host/tables/work_dir_lock.h"
#include "temp_dir.h"
#include "unprivileged.h"

using namespace host;
using testing_support::TempDir;

TEST(Setup, CreatesTheDirectoryAndDircompDbWithOneEmptyRecord) {
    TempDir d;
    HostPaths p(d / "new" / "work");
    ASSERT_TRUE(setup_work_dir(p));
    auto t = Table::open(d / "new" / "work" / "DIRCOMP.DB");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->layout(), dircomp_layout());
    auto rows = t->rows().value();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(is_blank(rows[0][0]));
    EXPECT_TRUE(is_blank(rows[0][1]));
}

TEST(Setup, NeverOverwritesAnExistingDircompDb) {
    TempDir d;
    ASSERT_TRUE(write_table(d / "dircomp.db", dircomp_layout(),
                            {{std::string("/one"), std::string("/two")}}));
    ASSERT_TRUE(setup_work_dir(HostPaths(d.path())));
    EXPECT_FALSE(std::filesystem::exists(d / "DIRCOMP.DB") &&
                 !std::filesystem::equivalent(d / "DIRCOMP.DB", d / "dircomp.db"));
    auto rows = Table::open(d / "dircomp.db")->rows().value();
    EXPECT_EQ(std::get<std::string>(rows[0][0]), "/one");
}

// The error names the directory and the reason mkdir gave, not one of the
// steps after it.
TEST(Setup, FailsForAWorkingDirectoryThatCannotBeMadeAndSaysWhy) {
    namespace fs = std::filesystem;
    TempDir d;
    testing_support::write_file(d / "file", "x");
    fs::create_directories(d / "closed");
    testing_support::hand_over(d.path());
    fs::permissions(d / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    const struct {
        fs::path dir;
        const char* why;
    } cases[] = {{d / "file" / "work", "Not a directory"},
                 {d / "closed" / "new" / "work", "Permission denied"}};
    EXPECT_TRUE(testing_support::as_unprivileged_user([&] {
        for (const auto& c : cases) {
            Status s = setup_work_dir(HostPaths(c.dir));
            ASSERT_FALSE(s) << c.dir;
            EXPECT_NE(s.error().text().find(c.dir.string()), std::string::npos);
            EXPECT_NE(s.error().text().find(c.why), std::string::npos) << s.error().text();
        }
    }));
}

// In a directory anyone may add to (a sticky /tmp), a working directory that
// another user made first, or a link put there, is refused: its tables and
// query files would be theirs.
TEST(Setup, RefusesAWorkingDirectoryAnotherUserMadeInASharedFolder) {
    namespace fs = std::filesystem;
    TempDir d;
    const fs::path shared = d / "tmp";
    fs::create_directories(shared / "theirs");
    fs::create_directories(d / "elsewhere");
    fs::create_symlink(d / "elsewhere", shared / "link");
    fs::permissions(d.path(), fs::perms::all);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    fs::permissions(d / "elsewhere", fs::perms::all);
    const bool other_user = ::geteuid() == 0;  // root made "theirs"; nobody runs the checks
    EXPECT_TRUE(testing_support::as_unprivileged_user([&] {
        Status mine = setup_work_dir(HostPaths(shared / "mine"));
        EXPECT_TRUE(mine) << mine.error().text();
        Status link = setup_work_dir(HostPaths(shared / "link"));
        ASSERT_FALSE(link);
        EXPECT_NE(link.error().text().find("it is not a directory"), std::string::npos)
            << link.error().text();
        if (!other_user) return;  // "theirs" is this user's own
        Status theirs = setup_work_dir(HostPaths(shared / "theirs"));
        ASSERT_FALSE(theirs);
        EXPECT_NE(theirs.error().text().find("another user owns it"), std::string::npos)
            << theirs.error().text();
    }));
}

// The lock file names its holder for a run that waits; a longer id left by an
// earlier holder must not run on past the new one.
TEST(WorkDirLockFile, NamesTheHolderOverALongerEarlierOne) {
    TempDir d;
    const auto file = d / ".dircomp.lock";
    for (const char* earlier : {"", "12345678901234567890\n", "7\n"}) {
        testing_support::write_file(file, earlier);
        auto lock = WorkDirLock::take(HostPaths(d.path()));
        ASSERT_TRUE(lock);
        EXPECT_EQ(os::FileLock::read_owner(file), os::process_id()) << "after \"" << earlier << '"';
        EXPECT_EQ(std::filesystem::file_size(file), std::to_string(os::process_id()).size() + 1);
    }
}

// DIRCOMP.DB's pair: each change of either side is posted; the same pair again
// leaves the file as it was.
TEST(DirectoryPair, PostsEachChangeAndLeavesTheSamePairAlone) {
    TempDir d;
    HostPaths p(d.path());
    ASSERT_TRUE(setup_work_dir(p));
    struct Step {
        const char* one;
        const char* two;
        bool writes;
    } steps[] = {{"/a", "/b", true}, {"/a", "/b", false}, {"/a", "/c", true},
                 {"/x", "/c", true}, {"", "/c", true},    {"", "/c", false}};
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.one) + " " + s.two);
        const std::string before = testing_support::read_file(d / "DIRCOMP.DB");
        ASSERT_TRUE(write_directory_pair(p, s.one, s.two));
        EXPECT_EQ(testing_support::read_file(d / "DIRCOMP.DB") != before, s.writes);
        auto pair = read_directory_pair(p);
        ASSERT_TRUE(pair);
        EXPECT_EQ(pair->one, *s.one ? Value(std::string(s.one)) : Value());
        EXPECT_EQ(pair->two, Value(std::string(s.two)));
    }
    // A file of more names, or of more fields, is changed in place: the
    // other name sees the new pair, and the other field keeps its value.
    std::filesystem::create_hard_link(d / "DIRCOMP.DB", d / "other.db");
    ASSERT_TRUE(write_directory_pair(p, "/l", "/m"));
    EXPECT_TRUE(std::filesystem::equivalent(d / "DIRCOMP.DB", d / "other.db"));
    EXPECT_EQ(read_directory_pair(p)->one, Value(std::string("/l")));
    std::filesystem::remove(d / "other.db");
    Layout more = dircomp_layout();
    more.push_back(Field{"Note", FieldType::Alpha, 20});
    ASSERT_TRUE(write_table(d / "DIRCOMP.DB", more,
                            {Row{std::string("/a"), std::string("/b"), std::string("kept")}}));
    ASSERT_TRUE(write_directory_pair(p, "/n", "/o"));
    auto t = Table::open(d / "DIRCOMP.DB");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->rows().value(),
              std::vector<Row>{(Row{std::string("/n"), std::string("/o"), std::string("kept")})});
}
