// Exclusion globs: which relative names each kind of glob matches, and the
// exclusion file's lines.
#include "host/os/exclusions.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

using host::ExcludeGlob;
using host::Exclusions;

namespace {

// One row of the table. The path is a std::string rather than a C string so that a row can build a
// very long one in place; the glob ends at its first zero byte, so no row can hold a glob with one
// inside.
struct GlobCase {
    const char* why;
    const char* glob;
    std::string path;
    bool is_dir;
    bool excluded;
};

// Rows stand alone, so their order is free. Many come in pairs that differ in one thing: "build/"
// excludes "src/build" when is_dir is true and leaves it when false. The last path is 20000 times
// 'a' with no 'b', so the glob must fail; a matcher that retried every split between its stars
// would show as a test that hardly ends, as no time is measured.
const GlobCase k_cases[] = {
    {"name glob at the top", "*.tmp", "a.tmp", false, true},
    {"name glob at any depth", "*.tmp", "x/y/a.tmp", false, true},
    {"name glob matches the whole name", "*.tmp", "a.tmp.bak", false, false},
    {"name glob never matches a directory part", "x", "x/y", false, false},
    {"directory-only glob, a directory", "build/", "src/build", true, true},
    {"directory-only glob, a file", "build/", "src/build", false, false},
    {"leading slash anchors", "/build", "build", true, true},
    {"anchored glob not at depth", "/build", "src/build", true, false},
    {"path glob from the top", "src/*.c", "src/a.c", false, true},
    {"star never crosses a level", "src/*.c", "src/x/a.c", false, false},
    {"path glob is not found lower down", "src/*.c", "lib/src/a.c", false, false},
    {"star after a slash stays in its level", "x/*", "x/a/b", false, false},
    {"double star at the start, top", "**/cache", "cache", true, true},
    {"double star at the start, deep", "**/cache", "a/b/cache", true, true},
    {"double star between, no level", "a/**/b", "a/b", false, true},
    {"double star between, two levels", "a/**/b", "a/x/y/b", false, true},
    {"double star between needs the slash", "a/**/b", "a/xb", false, false},
    {"double star at the end, everything inside", "a/**", "a/x/y", false, true},
    {"double star at the end, not the directory", "a/**", "a", true, false},
    {"question mark is one character", "?.txt", "a.txt", false, true},
    {"question mark is not two", "?.txt", "ab.txt", false, false},
    {"class range", "[0-9]*.jpg", "2024/1.jpg", false, true},
    {"negated class", "[!0-9]*", "abc", false, true},
    {"negated class refuses", "[!0-9]*", "1bc", false, false},
    {"unclosed bracket is a plain character", "a[b", "a[b", false, true},
    {"backslash takes a star literally", "\\*", "*", false, true},
    {"literal star is not a wildcard", "\\*", "a", false, false},
    {"letters match in their own case", "IMG*", "img1", false, false},
    {"a whole path", "photos/2024/", "photos/2024", true, true},
    {"bytes that are not UTF-8", "*\xff", "d/a\xff", false, true},
    {"a name with a newline", "new*line", "d/new\nline", false, true},
    {"many stars on a long path cost no backtracking", "**a*a*a*a*a*b", std::string(20000, 'a'),
     false, false},
};

}  // namespace

TEST(ExcludeGlobs, MatchAsDocumented) {
    for (const auto& c : k_cases) {
        auto g = ExcludeGlob::parse(c.glob);
        // Must stop the test here, since the next line dereferences g; a mismatch there only
        // records a failure and lets the later rows run.
        ASSERT_TRUE(g) << c.why;
        EXPECT_EQ(g->matches(c.path, c.is_dir), c.excluded)
            << c.why << ": " << c.glob << " on " << c.path.substr(0, 40);
    }
}

TEST(ExcludeGlobs, GlobsThatMatchNothingAreRefused) {
    for (const char* g : {"", "/", "//"}) EXPECT_FALSE(ExcludeGlob::parse(g)) << g;
    Exclusions ex;
    // A refused glob must leave the list unchanged, which the next line checks before real globs
    // go in.
    EXPECT_FALSE(ex.add(""));
    EXPECT_TRUE(ex.empty());
    ASSERT_TRUE(ex.add("*.o"));
    ASSERT_TRUE(ex.add("/out/"));
    EXPECT_TRUE(ex.needs_path());
    // One matching glob is enough: "*.o" takes this name at depth, though "/out/" does not match
    // it.
    EXPECT_TRUE(ex.excludes("a/b.o", false));
    EXPECT_TRUE(ex.excludes("out", true));
    // The same name as a file stays: the closing slash limits "/out/" to directories.
    EXPECT_FALSE(ex.excludes("out", false));
    // Globs come back as written, slashes included, in the order they were added.
    EXPECT_EQ(ex.texts(), (std::vector<std::string>{"*.o", "/out/"}));
}

TEST(ExcludeFile, OneGlobALineWithoutCommentsOrTrailingBlanks) {
    // Blanks go from the end of a line, with the carriage return, but stay at its start: "
    // \tcache" keeps both. An indented '#' still makes a comment, and "last" counts without a
    // newline.
    const std::string text =
        "# backups\n\n   \n*.tmp  \n  # an indented comment\nbuild/\t\r\n \tcache\nlast";
    EXPECT_EQ(host::parse_exclude_lines(text),
              (std::vector<std::string>{"*.tmp", "build/", " \tcache", "last"}));
    testing_support::TempDir tmp;
    testing_support::write_file(tmp / "x", "a\n#b\nc d \n");
    auto read = host::read_exclude_file(tmp / "x");
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value(), (std::vector<std::string>{"a", "c d"}));
    auto missing = host::read_exclude_file(tmp / "none");
    ASSERT_FALSE(missing);
    // Only the file's name is looked for, so the rest of the message may change freely.
    EXPECT_NE(missing.error().text().find("none"), std::string::npos);
}
