// findfirst and enumfilelist on small directories built for each case.
#include "host/listing/filesystem.h"

#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/tables/setup.h"
#include "host/tables/table.h"
#include "host/tables/table_memo.h"
#include "host/tables/table_writes.h"
#include "temp_dir.h"
#include "unprivileged.h"

using namespace host;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// One record of a written file list, with its four non-name fields turned into plain values so
// tests can compare them without unpacking variants.
struct Listed {
    double size;
    std::string attributes, date, time;
};

// Reads a written table back as a map from name to fields, taking columns 0 to 4 as name, size,
// attributes, date and time. A failed open is reported with EXPECT, since ASSERT cannot be used in
// a function that returns a value; the caller then gets an empty map and its own size check fails.
// Records with equal names would collapse into one, so tests compare the map's size with the
// number of names they expect.
std::map<std::string, Listed> listing(const fs::path& table) {
    std::map<std::string, Listed> out;
    auto t = Table::open(table);
    EXPECT_TRUE(t) << t.error().text();
    if (!t) return out;
    for (auto& r : t->rows().value()) {
        auto text = [](const Value& v) {
            return is_blank(v) ? std::string() : std::get<std::string>(v);
        };
        // A blank size reads as -1, so it stays distinct from the 0 of an empty file or a
        // directory; blank texts read as empty strings.
        out[std::get<std::string>(r[0])] = {is_blank(r[1]) ? -1 : std::get<double>(r[1]),
                                            text(r[2]), text(r[3]), text(r[4])};
    }
    return out;
}

// Each test gets its own pair of directories: tables go to work, reached as ":work:", and the tree
// to be listed lies in data, reached as drive c.
class FilesystemTest : public ::testing::Test {
  protected:
    // Declaration order matters: paths is built from these two directories and fs_ from paths, and
    // members are constructed from top to bottom.
    TempDir work, data;
    HostPaths paths{work.path(), {{'c', data.path()}}};
    Filesystem fs_{paths};
};

}  // namespace

TEST_F(FilesystemTest, FindfirstTellsWhichDirectoriesExist) {
    fs::create_directories(data / "full");
    write_file(data / "full" / "a.txt", "x");
    fs::create_directories(data / "empty");
    write_file(data / "plain.txt", "x");
    // A case needs both an existing directory and a matching entry: "c:\full\*.txt" is found
    // through a.txt, while "*.doc" in the same directory is not.
    struct Case {
        std::string pattern;
        bool found;
    } cases[] = {
        {"c:\\full\\*.*", true},
        {"c:\\empty\\*.*", true},   // its "." entry counts
        {"c:\\full\\\\*.*", true},  // trailing separator: two in a row
        {(data / "full").string() + "\\*.*", true},
        {"c:\\missing\\*.*", false},
        {"c:\\plain.txt\\*.*", false},
        {"q:\\full\\*.*", false},  // unmapped drive
        {"\\*.*", true},           // empty directory part: the root
        {"c:\\full\\*.txt", true},
        {"c:\\full\\*.doc", false},
    };
    for (const auto& c : cases) EXPECT_EQ(fs_.findfirst(c.pattern), c.found) << c.pattern;
}

TEST_F(FilesystemTest, FindfirstIsFalseForAnUnreadableDirectory) {
    fs::create_directories(data / "locked");
    // Others get search right on the parent, so the unprivileged user can reach "locked" and the
    // false result comes from that directory's own mode.
    fs::permissions(data.path(), fs::perms::owner_all | fs::perms::others_exec);
    testing_support::hand_over(data / "locked");
    fs::permissions(data / "locked", fs::perms::none);
    // The search runs as an unprivileged user because root may read a directory whatever its mode
    // bits say.
    auto find = [&] { EXPECT_FALSE(fs_.findfirst("c:\\locked\\*.*")); };
    EXPECT_TRUE(testing_support::as_unprivileged_user(find));
}

// One entry per attribute: "r" comes from mode 0444, "h" from the leading dot and "d" from the
// subdirectory.
TEST_F(FilesystemTest, ListsEveryEntryWithItsFields) {
    write_file(data / "d1" / "hello.txt", "12345");
    fs::create_directories(data / "d1" / "sub");
    write_file(data / "d1" / ".hidden", "");
    ::chmod((data / "d1" / "hello.txt").c_str(), 0444);
    // The first element is the access time, left as it is; the second sets the modification time,
    // the one the listing reports.
    struct timespec ts[2] = {{0, UTIME_OMIT}, {1700000000, 0}};  // 2023-11-14 22:13:20 UTC
    ::utimensat(AT_FDCWD, (data / "d1" / "hello.txt").c_str(), ts, 0);
    ASSERT_TRUE(fs_.enumfilelist("c:\\d1\\*.*", ":work:files1.db"));
    auto l = listing(work / "files1.db");
    ASSERT_EQ(l.size(), 3u);  // no "." or ".."
    EXPECT_EQ(l["hello.txt"].size, 5);
    EXPECT_EQ(l["hello.txt"].attributes, "r");
    EXPECT_EQ(l["hello.txt"].date, "2023-11-14");  // tests run with TZ=UTC
    EXPECT_EQ(l["hello.txt"].time, "22:13:20");
    EXPECT_EQ(l["sub"].attributes, "d");
    // A directory's size is stored as 0, not left blank, or it would read as -1 here.
    EXPECT_EQ(l["sub"].size, 0);
    EXPECT_EQ(l[".hidden"].attributes, "h");
    // Keyed on Name, in byte order.
    auto t = Table::open(work / "files1.db");
    EXPECT_EQ(t->key(), "Name");
}

// Each name would be altered by some careless step on the way to the table: quoting, splitting at
// "|" or a newline, reading "0012" or "1e5" as a number, rejecting invalid UTF-8, cutting long
// names, or merging "Case" with "case".
TEST_F(FilesystemTest, NamesComeBackExactly) {
    const std::vector<std::string> names = {"a|b",
                                            "quote\"d",
                                            "it's",
                                            "new\nline",
                                            "100%",
                                            "under_score",
                                            "0012",
                                            "1e5",
                                            std::string("bad\xff\xfe utf8"),
                                            "a name much longer than twenty characters.txt",
                                            "Case",
                                            "case"};
    for (const auto& n : names) write_file(data / "odd" / n, "x");
    ASSERT_TRUE(fs_.enumfilelist("c:\\odd\\*.*", ":work:files2.db"));
    auto l = listing(work / "files2.db");
    // The count must match before the names are looked up: it would fall short if two names had
    // been merged and exceed if one had been split.
    ASSERT_EQ(l.size(), names.size());
    for (const auto& n : names) EXPECT_EQ(l.count(n), 1u) << n;
}

TEST_F(FilesystemTest, LinksAndEntriesThatCannotBeExamined) {
    fs::create_directories(data / "l" / "real");
    fs::create_symlink(data / "l" / "real", data / "l" / "to_dir");
    // The target "nowhere" is never created, so this link has nothing to be resolved to.
    fs::create_symlink(data / "l" / "nowhere", data / "l" / "dangling");
    ASSERT_TRUE(fs_.enumfilelist("c:\\l\\*.*", ":work:files1.db"));
    auto l = listing(work / "files1.db");
    // The three entries are real, to_dir and dangling.
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l["to_dir"].attributes.find('d'), 0u);  // a link to a directory is a directory
    EXPECT_EQ(l["dangling"].attributes.find('d'), std::string::npos);
    // An entry whose target is missing is still listed, described as the link itself: "l" is
    // present and "d" is not.
    EXPECT_NE(l["dangling"].attributes.find('l'), std::string::npos);
}

TEST_F(FilesystemTest, EntryInADirectoryWithoutSearchRightAgreesWithNothing) {
    // The name f exists in both directories, so a comparison of the two tables would pair those
    // records; ns holds a second entry to give a count above one.
    write_file(data / "ns" / "f", "x");
    write_file(data / "ns" / "g", "y");
    write_file(data / "ns2" / "f", "z");
    // The unprivileged user must be able to pass through both temporary directories, to read the
    // tree and to write the tables.
    for (auto* d : {&data, &work})
        fs::permissions(d->path(), fs::perms::owner_all | fs::perms::others_exec);
    testing_support::hand_over(data.path());
    testing_support::hand_over(work.path());
    // Modes are cut only after the files exist and the trees are handed over. With read but no
    // search right, the directory can be read for names, yet examining any entry fails with
    // "Permission denied".
    for (const char* d : {"ns", "ns2"})
        fs::permissions(data / d, fs::perms::owner_read);  // names readable, entries not
    TroubleList trouble;
    // Troubles met while listing are appended to this list, which belongs to the test.
    ASSERT_TRUE(fs_.set_options(ListingOptions{}, &trouble));
    auto list_both = [&] {
        // The last argument, 1 or 2, comes back as the first member of the Trouble, telling which
        // side the message is about.
        ASSERT_TRUE(fs_.enumfilelist("c:\\ns\\*.*", ":work:files1.db", 1));
        ASSERT_TRUE(fs_.enumfilelist("c:\\ns2\\*.*", ":work:files2.db", 2));
        const auto items = trouble.items();
        // One trouble is recorded for each directory, not for each entry: ns has two failing
        // entries but gives one item. With several failures the text says "first f", with a single
        // one just "f".
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0],
                  (Trouble{1, "", "cannot examine 2 of its entries (first f): Permission denied"}));
        EXPECT_EQ(items[1],
                  (Trouble{2, "", "cannot examine 1 of its entries (f): Permission denied"}));
        // Listed by name; every other field is one of its own, on both sides.
        auto one = listing(work / "files1.db"), two = listing(work / "files2.db");
        ASSERT_EQ(one.size(), 2u);
        ASSERT_EQ(two.size(), 1u);
        // One set each for size, attributes, date and time, shared by both listings. The three
        // records must put three different values in every set, so no unexamined entry can pass
        // for equal to another, even under the same name.
        std::set<std::string> seen[4];
        for (const auto* l : {&one, &two})
            for (const auto& [name, e] : *l) {
                // Sizes must be negative, which no real file has. They must differ too: blank
                // sizes would all read as -1 and fail the insertion below.
                EXPECT_LT(e.size, 0) << name;
                EXPECT_EQ(e.attributes.find('d'), std::string::npos) << name;
                const std::string v[4] = {std::to_string(e.size), e.attributes, e.date, e.time};
                // insert() yields false in its second member when the value is already there,
                // which means two entries share that field.
                for (int f = 0; f < 4; ++f)
                    EXPECT_TRUE(seen[f].insert(v[f]).second) << name << " shares " << v[f];
            }
    };
    // A failing ASSERT in the lambda leaves only the lambda, so the modes below are still
    // restored.
    EXPECT_TRUE(testing_support::as_unprivileged_user(list_both));
    // Without write and search right on a directory its files cannot be removed by an ordinary
    // user, so the rights are given back before cleanup.
    for (const char* d : {"ns", "ns2"}) fs::permissions(data / d, fs::perms::owner_all);
}

// In a whole tree the trouble carries the directory's path relative to the listed root, "sub/ns",
// where a one-level listing leaves that member empty.
TEST_F(FilesystemTest, AWholeTreeNamesTheDirectoryWhoseEntriesCannotBeExamined) {
    write_file(data / "t" / "top.txt", "x");
    write_file(data / "t" / "sub" / "ns" / "f", "x");
    write_file(data / "t" / "sub" / "ns" / "g", "y");
    for (auto* d : {&data, &work})
        fs::permissions(d->path(), fs::perms::owner_all | fs::perms::others_exec);
    testing_support::hand_over(data.path());
    testing_support::hand_over(work.path());
    fs::permissions(data / "t" / "sub" / "ns", fs::perms::owner_read);
    TroubleList trouble;
    ListingOptions whole;
    whole.whole_trees = true;
    ASSERT_TRUE(fs_.set_options(whole, &trouble));
    EXPECT_TRUE(testing_support::as_unprivileged_user([&] {
        ASSERT_TRUE(fs_.enumfilelist("c:\\t\\*.*", ":work:files1.db", 1));
        EXPECT_EQ(
            trouble.items(),
            (std::vector<Trouble>{
                {1, "sub/ns", "cannot examine 2 of its entries (first f): Permission denied"}}));
        auto l = listing(work / "files1.db");
        // Names in a whole-tree listing are relative paths joined with "/", and an unexamined
        // entry keeps its full one.
        ASSERT_EQ(l.count("sub/ns/f"), 1u);
        EXPECT_LT(l["sub/ns/f"].size, 0);
        // A directory that cannot be examined does not spoil the rest: top.txt still has its real
        // size.
        EXPECT_EQ(l["top.txt"].size, 1);
    }));
    fs::permissions(data / "t" / "sub" / "ns", fs::perms::owner_all);
}

// The working directory is in no listing of a directory it lies in (its
// tables change while the run lists): one level, one level through the walk
// (an exclusion takes it), and deep in a whole tree.
TEST(FilesystemWorkDir, IsLeftOutOfAListingItLiesIn) {
    // The fixture is not used here because its work directory lies outside data, and these cases
    // need it inside the listed tree.
    TempDir data;
    write_file(data / "t" / "f", "x");
    write_file(data / "t" / "sub" / "g", "y");
    // Each case gives the work directory relative to data, the options, and the names expected
    // relative to "t". In the third, the work directory lies below the single level listed, so its
    // parent "sub" must still appear.
    const struct {
        const char* work;
        bool whole_trees;
        std::vector<std::string> exclusions;
        std::set<std::string> listed;
    } cases[] = {
        {"t/w", false, {}, {"f", "sub"}},
        {"t/w", false, {"*.tmp"}, {"f", "sub"}},
        {"t/sub/w", false, {}, {"f", "sub"}},
        {"t/w", true, {}, {"f", "sub", "sub/g"}},
        {"t/sub/w", true, {}, {"f", "sub", "sub/g"}},
        {"t/sub/w", true, {"*.tmp"}, {"f", "sub", "sub/g"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.work << (c.whole_trees ? " -r" : "")
                                        << (c.exclusions.empty() ? "" : " --exclude"));
        HostPaths p(data / c.work, {{'c', data.path()}});
        // The work directory has to exist before the listing, both to hold the table and to be an
        // entry that could wrongly be listed.
        ASSERT_TRUE(setup_work_dir(p));
        Filesystem f(p);
        ListingOptions o;
        o.whole_trees = c.whole_trees;
        o.exclusions = c.exclusions;
        ASSERT_TRUE(f.set_options(o));
        ASSERT_TRUE(f.enumfilelist("c:\\t\\*.*", ":work:files1.db"));
        std::set<std::string> names;
        for (const auto& [name, entry] : listing(data / c.work / "files1.db")) names.insert(name);
        // Comparing whole sets catches the directory itself as well as files in it, such as the
        // table being written.
        EXPECT_EQ(names, c.listed);
        // The next case may put its work directory elsewhere, and this one would then be listed as
        // an ordinary directory.
        fs::remove_all(data / c.work);
    }
}

TEST_F(FilesystemTest, AMissingDirectoryFailsAndLeavesTheTableAsItWas) {
    write_file(data / "d" / "x", "x");
    ASSERT_TRUE(fs_.enumfilelist("c:\\d\\*.*", ":work:files1.db"));
    // The bytes of a good table, against which every failed listing below is compared.
    const std::string before = testing_support::read_file(work / "files1.db");
    // Three ways to fail: a directory that does not exist, a plain file used as a directory, and a
    // drive without a mapping.
    for (const char* pattern : {"c:\\gone\\*.*", "c:\\d\\x\\*.*", "q:\\d\\*.*"}) {
        Status s = fs_.enumfilelist(pattern, ":work:files1.db");
        ASSERT_FALSE(s) << pattern;
        // An unmapped drive is reported as such; the other errors must name the real path.
        // Appending "" to a path adds the trailing separator, so the text must go on below data.
        EXPECT_NE(s.error().text().find(pattern[0] == 'q' ? "not mapped" : (data / "").string()),
                  std::string::npos)
            << s.error().text();
        EXPECT_EQ(testing_support::read_file(work / "files1.db"), before) << pattern;
    }
    // A table on an unmapped drive is not written at all.
    EXPECT_FALSE(fs_.enumfilelist("c:\\d\\*.*", "q:\\files1.db"));
    // The empty braces make the end iterator, so the vector takes in every entry of the work
    // directory.
    std::vector<fs::path> left(fs::directory_iterator(work.path()), {});
    EXPECT_EQ(left.size(), 1u);  // files1.db only: no temporary file left behind
}

// The count catches entries lost or doubled when partial results are merged, and the sizes catch
// entries stored without their own fields.
TEST_F(FilesystemTest, ListsALargeDirectoryOnSeveralThreads) {
    for (int i = 0; i < 5000; ++i) write_file(data / "big" / ("f" + std::to_string(i)), "abc");
    ASSERT_TRUE(fs_.enumfilelist("c:\\big\\*.*", ":work:files1.db"));
    auto l = listing(work / "files1.db");
    ASSERT_EQ(l.size(), 5000u);
    for (auto& [n, e] : l) ASSERT_EQ(e.size, 3) << n;
}

// Inside a batch of replacements the listing only fills the memo, and its
// table is built from there on another thread: the file must be the one the
// listing stores as it merges, byte for byte.
TEST_F(FilesystemTest, AListingBuiltFromMemoryIsTheTableStoredAsMerged) {
    // 7919 and 3000 have no common factor, so i * 7919 % 3000 gives each number from 0 to 2999
    // once, in scrambled order: i = 1 makes f1919 and i = 2 makes f838. Sizes run from 0 to 12.
    for (int i = 0; i < 3000; ++i)
        write_file(data / "m" / ("f" + std::to_string(i * 7919 % 3000)), std::string(i % 13, 'x'));
    write_file(data / "m" / ".hidden", "h");
    fs::create_directories(data / "m" / "sub");
    fs::create_symlink(data / "m" / "nowhere", data / "m" / "dangling");
    ::chmod((data / "m" / "f1").c_str(), 0444);
    for (const bool moment : {false, true}) {
        SCOPED_TRACE(moment);
        // The directly stored table gets its own work directory but lists the same data, so any
        // difference in the files comes from the way they were written.
        TempDir work2;
        HostPaths paths2{work2.path(), {{'c', data.path()}}};
        Filesystem stored(paths2);
        MatchFields m;
        m.moment = moment;
        fs_.set_match_fields(m);
        stored.set_match_fields(m);
        ASSERT_TRUE(stored.enumfilelist("c:\\m\\*.*", ":work:files1.db"));
        {
            // The batch covers only this listing; the other one ran before it was created and so
            // stored its table directly.
            writes::Batch batch;
            ASSERT_TRUE(fs_.enumfilelist("c:\\m\\*.*", ":work:files1.db"));
            // Shows that the listing really took the deferred way; otherwise the comparison below
            // would set two directly stored tables side by side.
            ASSERT_TRUE(writes::pending(work / "files1.db").table);  // built in the background
            // The file may be read only once finish() has succeeded, as until then its table may
            // still be under construction.
            ASSERT_TRUE(batch.finish());
        }
        EXPECT_TRUE(memo::recall(work / "files1.db"));
        EXPECT_TRUE(testing_support::read_file(work / "files1.db") ==
                    testing_support::read_file(work2 / "files1.db"));
        // 3000 numbered files plus .hidden, sub and dangling.
        EXPECT_EQ(listing(work / "files1.db").size(), 3003u);
    }
}

// "*.*" also matches a name without a dot, letter case is ignored, "?" stands for one character,
// and the pattern must reach the end of the name, so "*.txt" does not match "a.txt.bak".
TEST(Wildcards, MatchTheWholeName) {
    EXPECT_TRUE(wildcard_match("*.*", "noext"));
    EXPECT_TRUE(wildcard_match("*.TXT", "a.txt"));
    EXPECT_TRUE(wildcard_match("a?c", "abc"));
    EXPECT_FALSE(wildcard_match("a?c", "abbc"));
    EXPECT_FALSE(wildcard_match("*.txt", "a.txt.bak"));
    // The directory part keeps its separators as written, both of them when doubled, so joining it
    // to the file pattern gives the original text.
    EXPECT_EQ(split_pattern("c:\\d\\\\*.*").directory, "c:\\d\\\\");
    EXPECT_EQ(split_pattern("\\*.*").directory, "\\");
}
