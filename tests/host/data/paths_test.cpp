// Host path resolution: alias, drives, separators, bare names.
#include "host/data/paths.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "temp_dir.h"

using host::HostPaths;

// Checks which host path HostPaths gives for a path as a query writes it. The PathCase rows go one
// by one through ResolveTest, which compares the resulting text, and nothing under /w or /drive is
// created for them. The ResolveFile tests put real files in temporary directories, because there
// the answer depends on which names are present.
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
        // Must stop the test here, since the next line dereferences r.
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->string(), GetParam().expected);
    }
}

// The lambda makes each row's name part of its test's name, so names must be unique and hold just
// letters, digits and underscores.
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

// Needs a case-sensitive file system, as elsewhere the second write would land in the first file.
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
    // Each directory keeps one HostPaths throughout, so an answer remembered from an earlier
    // lookup would show.
    testing_support::TempDir made, removed;
    testing_support::write_file(made / "files1.db");
    testing_support::write_file(removed / "files1.db");
    testing_support::write_file(removed / "Files1.db");  // sorts before files1.db
    HostPaths in_made(made.path()), in_removed(removed.path());
    EXPECT_EQ(in_made.resolve_file("FILES1.DB")->filename(), "files1.db");
    // Asked again with nothing changed, so that a remembered answer would be in use before the
    // directory changes.
    EXPECT_EQ(in_made.resolve_file("FILES1.DB")->filename(), "files1.db");
    testing_support::write_file(made / "Files1.db");
    // Neither name matches exactly, so the first in byte order wins: 'F' (0x46) comes before 'f'
    // (0x66).
    EXPECT_EQ(in_made.resolve_file("FILES1.DB")->filename(), "Files1.db");

    EXPECT_EQ(in_removed.resolve_file("FILES1.DB")->filename(), "Files1.db");
    EXPECT_EQ(in_removed.resolve_file("FILES1.DB")->filename(), "Files1.db");
    std::filesystem::remove(removed / "Files1.db");
    EXPECT_EQ(in_removed.resolve_file("FILES1.DB")->filename(), "files1.db");
    std::filesystem::remove(removed / "files1.db");
    EXPECT_EQ(in_removed.resolve_file("FILES1.DB")->filename(), "FILES1.DB");  // none: as written
}

TEST(DefaultWorkDir, FollowsXdgDataHome) {
    ::setenv("XDG_DATA_HOME", "/some/where", 1);
    EXPECT_EQ(HostPaths::default_work_dir(), "/some/where/dircomp");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "/home/u", 1);
    // With XDG_DATA_HOME unset, the directory falls back to .local/share under HOME.
    EXPECT_EQ(HostPaths::default_work_dir(), "/home/u/.local/share/dircomp");
}
