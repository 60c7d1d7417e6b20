// 'dircomp compare --recursive' as a user runs it: differences at every depth
// with and without Name ticked, exclusions, links, a sub-directory a user
// cannot read, a tree deeper than a path can name, and a run killed midway.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <pwd.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "fixture_dirs.h"
#include "host/tables/table.h"
#include "reachable_program.h"
#include "run_program.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The lists of a CSV output, by list name.
std::map<std::string, std::set<std::string>> csv_lists(const std::string& csv) {
    std::map<std::string, std::set<std::string>> out;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        auto comma = line.find(',');
        auto name_end = line.find(',', comma + 1);
        out[line.substr(0, comma)].insert(line.substr(comma + 1, name_end - comma - 1));
    }
    return out;
}

class CompareTreesTest : public ::testing::Test {
  protected:
    // dircomp on this test's working directory after the words of `prefix`
    // (a user switch), its standard input from `input` (else nothing).
    RunResult dircomp(const std::vector<std::string>& args,
                      const std::vector<std::string>& prefix = {}, const fs::path& input = {}) {
        std::vector<std::string> cmd = prefix;
        // Another user may not reach the build tree.
        cmd.push_back(prefix.empty() ? DIRCOMP_EXE : reachable_program(DIRCOMP_EXE));
        cmd.push_back("--work");
        cmd.push_back(work());
        cmd.insert(cmd.end(), args.begin(), args.end());
        RunOptions o;
        o.input_file = input;
        return run_program(cmd, o);
    }
    std::string work() { return (tmp / "work").string(); }
    std::string dir(const char* name) { return (tmp / name).string(); }
    TempDir tmp;
};

// Files first, then the directories, so that each directory keeps its time.
const std::vector<FixtureEntry> k_one = {
    {"top.txt", 1},
    {"2024/IMG_0001.JPG", 11},
    {"2024/IMG_0002.JPG", 12},
    {"x/y/z/same.bin", 13},
    {"x/y/z/big.bin", 14},
    {"x/y/z/new.txt", 15, 1700000100},
    {"2024", 0, 1700000000, true},
    {"x", 0, 1700000000, true},
    {"x/y", 0, 1700000000, true},
    {"x/y/z", 0, 1700000000, true},
};
// IMG_0002 missing at depth 1; big.bin another size and new.txt another time
// at depth 3.
const std::vector<FixtureEntry> k_two = {
    {"top.txt", 1},
    {"2024/IMG_0001.JPG", 11},
    {"x/y/z/same.bin", 13},
    {"x/y/z/big.bin", 16},
    {"x/y/z/new.txt", 15, 1700000200},
    {"2024", 0, 1700000000, true},
    {"x", 0, 1700000000, true},
    {"x/y", 0, 1700000000, true},
    {"x/y/z", 0, 1700000000, true},
};

}  // namespace

TEST_F(CompareTreesTest, NestedDifferencesAreFoundWithAndWithoutName) {
    make_entries(tmp / "a", k_one);
    make_entries(tmp / "b", k_two);
    // One level: the sub-directories agree, so the difference goes unseen.
    EXPECT_EQ(dircomp({"compare", dir("a"), dir("b")}).status, 0);

    struct Case {
        const char* fields;
        Selected sel;
    } cases[] = {
        {"name,size,date,time", {true, true, false, true, true}},
        {"size,date,time", {false, true, false, true, true}},
        {"name,size", {true, true, false, false, false}},
    };
    for (const auto& c : cases) {
        auto r =
            dircomp({"compare", "-r", "--fields", c.fields, "--format", "csv", dir("a"), dir("b")});
        EXPECT_EQ(r.status, 1) << c.fields << "\n" << r.err;
        auto lists = csv_lists(r.out);
        auto x = expected_lists(k_one, k_two, c.sel, false);
        EXPECT_EQ(lists["both"], x.both) << c.fields;
        EXPECT_EQ(lists["one_only"], x.one_only) << c.fields;
        EXPECT_EQ(lists["two_only"], x.two_only) << c.fields;
        EXPECT_TRUE(x.one_only.count("2024/IMG_0002.JPG")) << c.fields;  // the model agrees
    }
    // Struck sub-directories at every depth; the files inside them stay.
    auto r = dircomp(
        {"compare", "--recursive", "--omit-subdirs", "--format", "csv", dir("a"), dir("b")});
    auto lists = csv_lists(r.out);
    auto x = expected_lists(k_one, k_two, {true, true, false, true, true}, true);
    EXPECT_EQ(lists["both"], x.both);
    EXPECT_EQ(lists["both"].count("x/y"), 0u);
    EXPECT_EQ(lists["both"].count("x/y/z/same.bin"), 1u);
    // The same tree: exit 0, and JSON says there was no trouble.
    auto same = dircomp({"compare", "-r", "--format", "json", dir("a"), dir("a")});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_NE(same.out.find("\"trouble\": []"), std::string::npos) << same.out;
    EXPECT_NE(same.out.find("\"Name\": \"x/y/z/big.bin\""), std::string::npos);
}

// Directories in whole trees agree by name and kind, whatever their times,
// unless --dir-times asks for those; one level keeps comparing them; a
// snapshot keeps the times, so --dir-times works against one too.
TEST_F(CompareTreesTest, DirectoriesMatchByNameUnlessTheirTimesAreAsked) {
    make_entries(tmp / "a", {{"same.txt", 1},
                             {"photos/IMG.JPG", 11},
                             {"photos/raw", 0, 1700000000, true},
                             {"photos", 0, 1700000000, true},
                             {"kind", 0, 1700000000, true}});
    make_entries(tmp / "b", {{"same.txt", 1},
                             {"photos/IMG.JPG", 11},
                             {"photos/raw", 0, 1700009999, true},
                             {"photos", 0, 1700009999, true},
                             {"kind", 3}});
    ASSERT_EQ(dircomp({"snapshot", "-r", dir("b"), "-o", dir("b.snap")}).status, 0);
    using Names = std::set<std::string>;
    const Names all = {"same.txt", "photos", "photos/IMG.JPG", "photos/raw"};
    const Names files = {"same.txt", "photos/IMG.JPG"};
    const Names dirs = {"photos", "photos/raw"};
    struct Case {
        std::vector<std::string> args;
        Names both, only;  // `only` in each only-list, beside the directory that is a file in b
    } cases[] = {
        {{"-r"}, all, {}},
        {{"-r", "--time-window", "2"}, all, {}},
        {{"-r", "--names", "nocase"}, all, {}},
        {{"-r", "--dir-times"}, files, dirs},
        {{"-r", "--dir-times", "--time-window", "2"}, files, dirs},
        {{"-r", "--snapshot-side"}, all, {}},
        {{"-r", "--dir-times", "--snapshot-side"}, files, dirs},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"compare", "--format", "csv"};
        bool snapshot = false;
        for (const auto& a : c.args)
            if (a == "--snapshot-side")
                snapshot = true;
            else
                args.push_back(a);
        args.push_back(dir("a"));
        args.push_back(snapshot ? dir("b.snap") : dir("b"));
        const auto r = dircomp(args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 1) << what << "\n" << r.err;
        auto lists = csv_lists(r.out);
        Names only = c.only;
        only.insert("kind");
        EXPECT_EQ(lists["both"], c.both) << what;
        EXPECT_EQ(lists["one_only"], only) << what;
        EXPECT_EQ(lists["two_only"], only) << what;
    }
    // The lists show what was compared: a directory by name only has no size or times.
    auto r = dircomp({"compare", "-r", "--format", "csv", dir("a"), dir("b")});
    EXPECT_NE(r.out.find("\nboth,photos,,d,,,,\n"), std::string::npos) << r.out;

    // The heading says which rule the run used; one level has none and
    // compares the directories' times as it always has.
    r = dircomp({"compare", "-r", dir("a"), dir("b")});
    EXPECT_TRUE(r.out.starts_with("Whole trees: directories matched by name only\n\n")) << r.out;
    r = dircomp({"compare", "-r", "--dir-times", "--brief", dir("a"), dir("b")});
    EXPECT_EQ(r.out, "Changed (s): kind\nChanged (dt): photos\nChanged (dt): photos/raw\n");
    r = dircomp({"compare", "-r", "--dir-times", dir("a"), dir("b")});
    EXPECT_TRUE(r.out.starts_with("Whole trees: directories matched with their size and times\n"))
        << r.out;
    r = dircomp({"compare", "-r", "--format", "json", dir("a"), dir("b.snap")});
    EXPECT_NE(r.out.find("\"directories\": \"by name\""), std::string::npos) << r.out;
    r = dircomp({"compare", "--dir-times", "--verbose", "--format", "csv", dir("a"), dir("b")});
    auto lists = csv_lists(r.out);
    EXPECT_EQ(lists["one_only"], (Names{"kind", "photos"}));
    EXPECT_EQ(lists["both"], (Names{"same.txt"}));
    EXPECT_NE(r.err.find("--dir-times has no effect"), std::string::npos) << r.err;
    r = dircomp({"compare", dir("a"), dir("b")});
    EXPECT_TRUE(r.out.starts_with("List of files in Both directories")) << r.out;
}

TEST_F(CompareTreesTest, ExclusionsByNameAndByPathAndFromAFile) {
    make_entries(tmp / "a", {{"keep.txt", 1},
                             {"x.tmp", 2},
                             {"sub/y.tmp", 3},
                             {"sub/keep", 4},
                             {"cache/c1", 5},
                             {"deep/cache/c2", 6},
                             {"build/out.o", 7}});
    make_entries(tmp / "b", {{"keep.txt", 1}, {"sub/keep", 4}});
    write_file(tmp / "globs", "# left out of both\n\n*.tmp  \n/cache/\n");
    auto r = dircomp({"compare", "-r", "--exclude-from", dir("globs"), "--exclude", "build",
                      "--exclude=deep/cache", "--fields", "name,size", "--format", "csv", dir("a"),
                      dir("b")});
    auto lists = csv_lists(r.out);
    EXPECT_EQ(lists["one_only"], (std::set<std::string>{"deep"})) << r.out << r.err;
    EXPECT_EQ(lists["both"], (std::set<std::string>{"keep.txt", "sub", "sub/keep"}));
    // The file's globs from standard input; it cannot hold a side as well.
    for (const char* from : {"--exclude-from=-", "--exclude-from"}) {
        std::vector<std::string> args = {"compare", "-r", from};
        if (std::string(from) == "--exclude-from") args.push_back("-");
        for (const char* more : {"--exclude", "build", "--exclude=deep/cache", "--fields",
                                 "name,size", "--format", "csv"})
            args.push_back(more);
        args.push_back(dir("a"));
        args.push_back(dir("b"));
        auto piped = dircomp(args, {}, tmp / "globs");
        EXPECT_EQ(csv_lists(piped.out), lists) << from << "\n" << piped.err;
    }
    auto both = dircomp({"compare", "--exclude-from", "-", "-", dir("b")}, {}, tmp / "globs");
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("standard input cannot hold both"), std::string::npos) << both.err;
    // One level: the same globs.
    r = dircomp({"compare", "--exclude", "*.tmp", "--exclude", "cache", "--exclude", "build",
                 "--exclude", "deep", "--fields", "name,size", dir("a"), dir("b")});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(dircomp({"compare", "--exclude-from", dir("missing"), dir("a"), dir("b")}).status, 2);
    EXPECT_EQ(dircomp({"compare", "--exclude", "/", dir("a"), dir("b")}).status, 2);
}

// In whole trees a link is compared as a link: its target text's length, its
// own time, its content the target text. An unchanged link agrees however its
// target changed, went missing or became a FIFO; one level deep it counts as
// what it points to.
TEST_F(CompareTreesTest, LinksAreComparedAsLinksInWholeTrees) {
    for (const char* d : {"a", "b"}) {
        make_entries(tmp / d, {{"real/f", 1}, {"target.txt", 1}});
        fs::create_symlink("target.txt", tmp / d / "link");
        fs::create_symlink("missing.txt", tmp / d / "gone");
        fs::create_symlink("real", tmp / d / "to_dir");
        fs::create_symlink(tmp / "outside", tmp / d / "to_outside");
    }
    fs::create_symlink("target.txt", tmp / "a" / "moved");
    fs::create_symlink("real/f", tmp / "b" / "moved");
    write_file(tmp / "outside" / "secret", "x");
    ASSERT_EQ(::mkfifo((tmp / "b" / "missing.txt").c_str(), 0644), 0);
    set_times_below(tmp / "a");
    set_times_below(tmp / "b");
    write_file(tmp / "b" / "target.txt", "a longer text");  // and a newer time

    const std::set<std::string> same = {"gone", "link", "real", "real/f", "to_dir", "to_outside"};
    auto r = dircomp({"compare", "-r", "--format", "csv", dir("a"), dir("b")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    auto lists = csv_lists(r.out);
    EXPECT_EQ(lists["both"], same);
    EXPECT_EQ(lists["one_only"], (std::set<std::string>{"moved", "target.txt"}));
    EXPECT_EQ(lists["two_only"], (std::set<std::string>{"missing.txt", "moved", "target.txt"}));
    // Its size is its target text's length, its attributes mark a link.
    EXPECT_NE(r.out.find("\nboth,link,10,l,2023-11-14,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nboth,to_dir,4,l,"), std::string::npos) << r.out;
    r = dircomp(
        {"compare", "-r", "--format", "csv", "--fields", "name,attributes", dir("a"), dir("b")});
    EXPECT_EQ(csv_lists(r.out)["two_only"], (std::set<std::string>{"missing.txt"})) << r.out;

    // With contents, two links agree when their target texts do.
    r = dircomp(
        {"compare", "-r", "--format", "csv", "--fields", "name,content", dir("a"), dir("b")});
    lists = csv_lists(r.out);
    EXPECT_EQ(lists["one_only"], (std::set<std::string>{"moved", "target.txt"})) << r.out;
    EXPECT_EQ(lists["both"].count("link"), 1u) << r.out;

    // A snapshot taken with -r lists the links alike.
    const std::string snap = (tmp / "a.jsonl").string();
    ASSERT_EQ(dircomp({"snapshot", "-r", dir("a"), "-o", snap}).status, 0);
    r = dircomp({"compare", "-r", "--format", "csv", snap, dir("b")});
    EXPECT_EQ(csv_lists(r.out)["both"], same) << r.out << r.err;

    // One level deep, a link is what it points to: the changed target and the
    // FIFO show through.
    r = dircomp({"compare", "--format", "csv", dir("a"), dir("b")});
    lists = csv_lists(r.out);
    EXPECT_EQ(lists["one_only"], (std::set<std::string>{"gone", "link", "target.txt"})) << r.out;
    // Pointing at two files of one size and time, the two "moved" agree.
    EXPECT_EQ(lists["both"], (std::set<std::string>{"moved", "real", "to_dir", "to_outside"}))
        << r.out;
}

TEST_F(CompareTreesTest, AnUnreadableSubDirectoryIsNamedAndNeverPassesForSame) {
    // Run as a user of its own: root reads every directory.
    const char* user = "dircomp-test";
    if (!::getpwnam(user))
        std::system((std::string("useradd -M -r ") + user + " 2>/dev/null").c_str());
    struct passwd* pw = ::getpwnam(user);
    const bool have_setpriv = std::system("command -v setpriv >/dev/null 2>&1") == 0;
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        if (!pw || !have_setpriv)
            GTEST_SKIP() << "needs the user " << user << " and setpriv to run as a non-root user";
        prefix = {"setpriv", "--reuid=" + std::to_string(pw->pw_uid),
                  "--regid=" + std::to_string(pw->pw_gid), "--clear-groups"};
    }
    make_entries(tmp / "a", {{"photos/private/p1.jpg", 1}, {"photos/public/q.jpg", 2}});
    make_entries(
        tmp / "b",
        {{"photos/private/p1.jpg", 1}, {"photos/private/p2.jpg", 3}, {"photos/public/q.jpg", 2}});
    fs::create_directories(tmp / "work");
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    if (pw) ::chown((tmp / "work").c_str(), pw->pw_uid, pw->pw_gid);
    fs::permissions(tmp / "a" / "photos" / "private", fs::perms::owner_all);  // the owner is root

    auto r = dircomp({"compare", "-r", dir("a"), dir("b")}, prefix);
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_NE(
        r.err.find("dircomp: cannot read '" + dir("a") + "/photos/private': Permission denied"),
        std::string::npos)
        << r.err;
    // The lists are printed, and end with the sub-trees not compared.
    EXPECT_NE(r.out.find("List of files in Both directories"), std::string::npos);
    auto section = r.out.find("Sub-trees not compared (1)");
    ASSERT_NE(section, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("photos/private", section), std::string::npos);
    // Two's copy of the unread directory does not pass for "only in two".
    EXPECT_EQ(r.out.find("p2.jpg"), std::string::npos) << r.out;

    auto json = dircomp({"compare", "-r", "--format", "json", dir("a"), dir("b")}, prefix);
    EXPECT_EQ(json.status, 2);
    EXPECT_NE(json.out.find("\"trouble\": [\n  {\"side\": \"one\", \"name\": \"photos/private\", "
                            "\"reason\": \"Permission denied\"}\n]"),
              std::string::npos)
        << json.out;
    // Directory times aside (the fixture's differ by when they were made).
    auto csv = dircomp(
        {"compare", "-r", "--fields", "name,size", "--format", "csv", dir("a"), dir("b")}, prefix);
    EXPECT_EQ(csv_lists(csv.out)["trouble"], (std::set<std::string>{"photos/private"})) << csv.out;
    EXPECT_EQ(csv_lists(csv.out)["two_only"], (std::set<std::string>{}));
}

// With -x a mount point is listed and not entered: what lies beneath it is
// struck from the other side too and named as not compared, so the other
// side's files there do not pass for "only in two".
TEST_F(CompareTreesTest, WhatLiesUnderAMountPointNotEnteredIsNotCompared) {
    make_entries(tmp / "a", {{"top", 1}, {"mnt", 0, 1700000000, true}});
    make_entries(tmp / "b", {{"top", 1}, {"mnt/inside", 2}, {"mnt/deep/x", 3}});
    if (::mount("none", (tmp / "a" / "mnt").c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    struct Unmount {
        fs::path p;
        ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
    } unmount{tmp / "a" / "mnt"};
    write_file(tmp / "a" / "mnt" / "inside", "22");
    auto crossing = dircomp({"compare", "-r", "--fields", "name,size", dir("a"), dir("b")});
    EXPECT_EQ(crossing.status, 1) << crossing.out << crossing.err;
    EXPECT_NE(crossing.out.find("mnt/deep/x"), std::string::npos) << crossing.out;

    auto r = dircomp(
        {"compare", "-r", "-x", "--fields", "name,size", "--format", "csv", dir("a"), dir("b")});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    auto lists = csv_lists(r.out);
    EXPECT_EQ(lists["both"], (std::set<std::string>{"mnt", "top"})) << r.out;
    EXPECT_EQ(lists["one_only"], (std::set<std::string>{}));
    EXPECT_EQ(lists["two_only"], (std::set<std::string>{})) << r.out;
    EXPECT_EQ(lists["trouble"], (std::set<std::string>{"mnt"}));
    EXPECT_NE(r.err.find("'" + dir("a") + "/mnt': it is on another file system"), std::string::npos)
        << r.err;
}

TEST_F(CompareTreesTest, ATreeDeeperThanAPathCanName) {
    // 2,500 levels: over 5,000 bytes of path, beyond PATH_MAX.
    fs::create_directories(tmp / "a");
    int fd = ::open((tmp / "a").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < 2500; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    ::close(fd);
    auto r = dircomp({"compare", "-r", "--format", "csv", dir("a"), dir("a")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(csv_lists(r.out)["both"].size(), 2500u);
    // Taken down level by level: the path is too long for remove_all.
    fd = ::open((tmp / "a").c_str(), O_RDONLY | O_DIRECTORY);
    for (;;) {
        int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        if (sub < 0) break;
        bool more = ::renameat(sub, "d", fd, "next") == 0;
        ::close(sub);
        ::unlinkat(fd, "d", AT_REMOVEDIR);
        if (!more) break;
        ::renameat(fd, "next", fd, "d");
    }
    ::close(fd);
}

TEST_F(CompareTreesTest, AKilledRecursiveRunLeavesEveryTableWhole) {
    std::vector<FixtureEntry> many;
    for (int i = 0; i < 20000; ++i)
        many.push_back({"d" + std::to_string(i % 200) + "/s" + std::to_string(i % 7) + "/f" +
                            std::to_string(i),
                        static_cast<size_t>(i % 7)});
    make_entries(tmp / "a", many);
    many.resize(15000);
    make_entries(tmp / "b", many);
    make_entries(tmp / "c", {{"old", 1}});
    ASSERT_EQ(dircomp({"compare", dir("c"), dir("c")}).status, 0);
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dircomp({"compare", "-r", dir("a"), dir("b")}).status, 1);
    auto full = std::chrono::steady_clock::now() - start;
    for (int k = 0; k < 16; ++k) {
        ASSERT_EQ(dircomp({"compare", dir("c"), dir("c")}).status, 0);
        const pid_t pid =
            start_program({DIRCOMP_EXE, "--work", work(), "compare", "-r", dir("a"), dir("b")});
        std::this_thread::sleep_for(full * k / 16);
        ::kill(pid, SIGKILL);
        wait_program(pid);
        for (const char* t : {"DIRCOMP.DB", "files1.db", "files2.db", "file0.db", "answer.db"}) {
            auto p = tmp / "work" / t;
            if (!fs::exists(p)) continue;
            auto table = host::Table::open(p);
            ASSERT_TRUE(table) << t << " after a kill at " << k << "/16";
            EXPECT_TRUE(table->count()) << t << " after a kill at " << k << "/16";
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok")
                << t << " after a kill at " << k << "/16";
            sqlite3_finalize(st);
            sqlite3_close(db);
        }
    }
}
