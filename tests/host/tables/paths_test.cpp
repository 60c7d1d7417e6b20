// Host path resolution: alias, drives, separators, bare names.
#include "host/tables/paths.h"

#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/os/os.h"
#include "temp_dir.h"
#include "unprivileged.h"

using host::HostPaths;

struct PathCase {
    const char* name;
    const char* host_path;
    const char* expected;  // nullptr: does not resolve
};

class ResolveTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResolveTest, Resolves) {
    HostPaths p("/w", {{'c', "/drive/c"}, {'T', "/drive/t"}});
    auto r = p.resolve(GetParam().host_path);
    if (!GetParam().expected) {
        EXPECT_FALSE(r.has_value());
    } else {
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->string(), GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResolveTest,
    ::testing::Values(
        PathCase{"alias", ":work:files1.db", "/w/files1.db"},
        PathCase{"alias_upper_case", ":WORK:FILE0.DB", "/w/FILE0.DB"},
        PathCase{"bare_name", "q0.qbe", "/w/q0.qbe"},
        PathCase{"drive_backslashes", "c:\\velkor\\files1.db", "/drive/c/velkor/files1.db"},
        PathCase{"drive_upper_letter", "T:\\shared\\x", "/drive/t/shared/x"},
        PathCase{"forward_slashes", "c:/velkor/files1.db", "/drive/c/velkor/files1.db"},
        PathCase{"double_separator", "c:\\velkor\\\\*.*", "/drive/c/velkor/*.*"},
        PathCase{"root", "\\", "/"}, PathCase{"absolute", "/tmp/a\\b", "/tmp/a/b"},
        PathCase{"unmapped_drive", "q:\\x", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolveFile, FindsAFileWhateverItsLetterCase) {
    testing_support::TempDir d;
    testing_support::write_file(d / "FILES1.DB");
    HostPaths p(d.path());
    EXPECT_EQ(p.resolve_file(":work:files1.db")->filename(), "FILES1.DB");
    EXPECT_EQ(p.resolve_file("Files1.Db")->filename(), "FILES1.DB");
    // A name with no match resolves as written, so a new table takes that case.
    EXPECT_EQ(p.resolve_file(":work:file0.db")->filename(), "file0.db");
}

TEST(ResolveFile, PrefersTheExactName) {
    testing_support::TempDir d;
    testing_support::write_file(d / "a.db", "lower");
    testing_support::write_file(d / "A.DB", "upper");
    HostPaths p(d.path());
    EXPECT_EQ(p.resolve_file("A.DB")->filename(), "A.DB");
    EXPECT_EQ(p.resolve_file("a.db")->filename(), "a.db");
}

// A name made or removed since the last lookup is found, or not, at once.
TEST(ResolveFile, ANameMadeOrRemovedSinceTheLastLookupCounts) {
    testing_support::TempDir made, removed;
    testing_support::write_file(made / "files1.db");
    testing_support::write_file(removed / "files1.db");
    testing_support::write_file(removed / "Files1.db");  // sorts before files1.db
    HostPaths in_made(made.path()), in_removed(removed.path());
    EXPECT_EQ(in_made.resolve_file("FILES1.DB")->filename(), "files1.db");
    EXPECT_EQ(in_made.resolve_file("FILES1.DB")->filename(), "files1.db");
    testing_support::write_file(made / "Files1.db");
    EXPECT_EQ(in_made.resolve_file("FILES1.DB")->filename(), "Files1.db");

    EXPECT_EQ(in_removed.resolve_file("FILES1.DB")->filename(), "Files1.db");
    EXPECT_EQ(in_removed.resolve_file("FILES1.DB")->filename(), "Files1.db");
    std::filesystem::remove(removed / "Files1.db");
    EXPECT_EQ(in_removed.resolve_file("FILES1.DB")->filename(), "files1.db");
    std::filesystem::remove(removed / "files1.db");
    EXPECT_EQ(in_removed.resolve_file("FILES1.DB")->filename(), "FILES1.DB");  // none: as written
}

// XDG_DATA_HOME, else the home (HOME, else the user database's), else a
// private folder; a relative XDG directory is ignored, and the current
// directory (which may be compared) is never taken.
TEST(DefaultWorkDir, FollowsXdgDataHomeThenTheHomeThenAPrivateFolder) {
    namespace fs = std::filesystem;
    const auto set = [](const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    };
    const struct {
        const char *data_home, *home;
        fs::path expected;
    } cases[] = {
        {"/some/where", "/home/u", "/some/where/dircomp"},
        {"some/where", "/home/u", "/home/u/.local/share/dircomp"},
        {"", "/home/u", "/home/u/.local/share/dircomp"},
        {nullptr, nullptr, host::os::user_database_home() / ".local/share/dircomp"},
        {nullptr, "", host::os::user_database_home() / ".local/share/dircomp"},
    };
    for (const auto& c : cases) {
        set("XDG_DATA_HOME", c.data_home);
        set("HOME", c.home);
        EXPECT_EQ(HostPaths::default_work_dir(), c.expected)
            << (c.data_home ? c.data_home : "unset") << ", " << (c.home ? c.home : "unset");
    }
    // A user whose home does not exist (nobody's is /nonexistent, when the
    // tests run as root): the runtime directory, else the temporary one.
    testing_support::TempDir tmp;
    fs::permissions(tmp.path(), fs::perms::all);
    EXPECT_TRUE(testing_support::as_unprivileged_user([&] {
        if (fs::exists(host::os::user_database_home())) return;  // a user with a home
        ::unsetenv("HOME");
        ::unsetenv("XDG_DATA_HOME");
        ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
        EXPECT_EQ(HostPaths::default_work_dir(), "/run/user/7/dircomp");
        ::setenv("XDG_RUNTIME_DIR", "run/user/7", 1);
        ::setenv("TMPDIR", tmp.path().c_str(), 1);
        EXPECT_EQ(HostPaths::default_work_dir(),
                  tmp.path() / ("dircomp-" + std::to_string(::geteuid())));
    }));
}

// A listing of a directory leaves out the working directory when it lies in
// it: right inside it, or deeper in a whole tree; however the path is spelt.
TEST(WorkDirInListing, IsTheWorkingDirectorysPathInsideTheListedOne) {
    namespace fs = std::filesystem;
    testing_support::TempDir d;
    fs::create_directories(d / "a" / "sub" / "work");
    fs::create_directories(d / "a" / "work");
    fs::create_symlink(d / "a", d / "link");
    const struct {
        fs::path work, listed;
        bool whole_tree;
        std::optional<std::string> expected;
    } cases[] = {
        {d / "a" / "work", d / "a", false, "work"},
        {d / "a" / "work", d / "link", false, "work"},
        {d / "link" / "work", d / "a" / "", false, "work"},
        {d / "a" / "sub" / "work", d / "a", false, std::nullopt},  // not in a one-level listing
        {d / "a" / "sub" / "work", d / "a", true, "sub/work"},
        {d / "a" / "sub" / ".." / "work", d / "a", true, "work"},
        {d / "a" / "new" / "work", d / "a", true, "new/work"},  // not made yet
        {d / "a", d / "a", true, std::nullopt},                 // the listed one itself
        {d / "b" / "work", d / "a", true, std::nullopt},
        {d / "a" / "work", "/", true, (d / "a" / "work").relative_path().string()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostPaths(c.work).work_dir_in_listing(c.listed, c.whole_tree), c.expected)
            << c.work << " in " << c.listed;
    }
}
