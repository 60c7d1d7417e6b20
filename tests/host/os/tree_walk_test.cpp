// The walk behind listings: relative names in byte order at every depth,
// links listed and not followed, exclusions, unreadable sub-directories, mount
// points and loops, and trees deeper than any path can name; the local time
// of the modification times it finds.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <map>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/os/exclusions.h"
#include "host/os/os.h"
#include "host/os/trouble.h"
#include "host/os/work_pool.h"
#include "temp_dir.h"

using namespace host;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

struct Seen {
    os::EntryKind kind;
    bool link;
    std::uint64_t size;
};

std::map<std::string, Seen> entries_of(const os::Listing& l) {
    std::map<std::string, Seen> out;
    for (auto i : l.order) {
        const auto& e = l.entries[i];
        out[std::string(l.name(e))] = {e.kind, e.is_link(), e.size};
    }
    return out;
}

std::vector<std::string> names_in_order(const os::Listing& l) {
    std::vector<std::string> out;
    for (auto i : l.order) out.emplace_back(l.name(l.entries[i]));
    return out;
}

class WalkTest : public ::testing::Test {
  protected:
    Result<os::Listing> walk(const fs::path& dir, bool recursive = true) {
        opts.recursive = recursive;
        opts.trouble = &trouble;
        opts.side = 1;
        if (!pool) pool = std::make_unique<WorkPool>(4);
        return os::walk(dir, opts, *pool);
    }
    TempDir tmp;
    // Made on first use: the tests that fork must do so with no other thread
    // about, or the child may inherit a lock some thread held.
    std::unique_ptr<WorkPool> pool;
    TroubleList trouble;
    os::WalkOptions opts;
};

// Runs `f` in a child process as the user nobody (when this process is root),
// returning its exit status: the way to meet permissions that root ignores.
int as_nobody(const std::function<int()>& f) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                _exit(100);
        }
        _exit(f());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

}  // namespace

TEST_F(WalkTest, EveryDepthInByteOrderOfTheRelativeNames) {
    // Siblings that sort around "a/": '-' and '.' come before '/', '0' after it.
    for (const char* f : {"a/x", "a/y/deep/z.txt", "a-b", "a.c", "a0", "b/c/d/e/f", "top"})
        write_file(tmp / "t" / f, "12");
    const std::string odd[] = {"new\nline", std::string("bad\xff\xfe"), std::string(255, 'n')};
    for (const auto& n : odd) write_file(tmp / "t" / "a" / "y" / n, "1");
    fs::create_directories(tmp / "t" / "empty");
    auto l = walk(tmp / "t");
    ASSERT_TRUE(l) << l.error().text();
    auto names = names_in_order(l.value());
    auto sorted = names;
    std::sort(sorted.begin(), sorted.end());  // std::string compares bytes as unsigned
    EXPECT_EQ(names, sorted);
    auto e = entries_of(l.value());
    const std::set<std::string> expected = {"a",
                                            "a/x",
                                            "a/y",
                                            "a/y/deep",
                                            "a/y/deep/z.txt",
                                            "a-b",
                                            "a.c",
                                            "a0",
                                            "b",
                                            "b/c",
                                            "b/c/d",
                                            "b/c/d/e",
                                            "b/c/d/e/f",
                                            "top",
                                            "empty",
                                            "a/y/new\nline",
                                            "a/y/bad\xff\xfe",
                                            "a/y/" + std::string(255, 'n')};
    std::set<std::string> got;
    for (auto& [n, s] : e) got.insert(n);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(e["b/c/d"].kind, os::EntryKind::Directory);
    EXPECT_EQ(e["b/c/d"].size, 0u);
    EXPECT_EQ(e["b/c/d/e/f"].kind, os::EntryKind::File);
    EXPECT_EQ(e["b/c/d/e/f"].size, 2u);
    EXPECT_TRUE(trouble.empty());

    // Without recursion: the top's own entries, as a one-level listing has them.
    auto flat = walk(tmp / "t", false);
    ASSERT_TRUE(flat);
    EXPECT_EQ(names_in_order(flat.value()),
              (std::vector<std::string>{"a", "a-b", "a.c", "a0", "b", "empty", "top"}));
}

// In whole trees a link is listed as itself: the length of its target text,
// its own time, whatever (if anything) it points at. One level deep, a link
// counts as what it points to.
// One level is the walk at depth 0. Enough names for several getdents64
// reads and many chunks of the pool, of mixed lengths and sharing long
// prefixes, so that the order is decided past the first eight bytes; on
// tmpfs too where there is one (its directories tell fewer bytes than the
// names take).
TEST_F(WalkTest, OneLevelComesOutInByteOrderWithItsFields) {
    std::vector<fs::path> places{tmp / "big"};
    struct Remove {
        fs::path p;
        ~Remove() {
            std::error_code ec;
            if (!p.empty()) fs::remove_all(p, ec);
        }
    } shm;
    std::string tmpl = "/dev/shm/dircomp-walk-test-XXXXXX";
    if (fs::is_directory("/dev/shm") && ::mkdtemp(tmpl.data())) {
        shm.p = tmpl;
        places.push_back(shm.p / "big");
    }
    constexpr int k_files = 24000;
    for (const fs::path& dir : places) {
        SCOPED_TRACE(dir.string());
        fs::create_directories(dir);
        std::vector<std::string> want;
        for (int i = 0; i < k_files; ++i) {
            std::string n =
                i % 3 == 0 ? "common-prefix-of-some-length-" + std::to_string(i)
                : i % 3 == 1
                    ? std::to_string(i * 7919 % 100003)
                    : "Z" + std::string(static_cast<std::size_t>(i % 40), 'x') + std::to_string(i);
            want.push_back(n);
            write_file(dir / n, std::string(static_cast<std::size_t>(i % 5), 'a'));
        }
        fs::create_directory(dir / "sub");
        write_file(dir / "sub" / "deeper", "not listed one level deep");
        fs::create_symlink("nowhere", dir / "dangling");
        want.insert(want.end(), {"sub", "dangling"});
        std::sort(want.begin(), want.end());
        for (int threads : {1, 4}) {
            SCOPED_TRACE(threads);
            pool = std::make_unique<WorkPool>(threads);
            auto l = walk(dir, false);
            ASSERT_TRUE(l) << l.error().text();
            ASSERT_EQ(names_in_order(*l), want);
            std::map<std::string, os::EntryInfo> got;
            for (const auto& e : l->entries) got[std::string(l->name(e))] = e;
            for (int i : {0, 1, 2, k_files - 1}) {
                const std::string& n = want[static_cast<std::size_t>(i)];
                struct stat st {};
                ASSERT_EQ(::stat((dir / n).c_str(), &st), 0) << n;
                const os::EntryInfo& e = got[n];
                EXPECT_EQ(e.kind, os::EntryKind::File) << n;
                EXPECT_EQ(e.size, static_cast<std::uint64_t>(st.st_size)) << n;
                EXPECT_EQ(e.mtime, st.st_mtim.tv_sec) << n;
                EXPECT_EQ(e.mtime_nsec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)) << n;
            }
            EXPECT_EQ(got["sub"].kind, os::EntryKind::Directory);
            EXPECT_EQ(got["sub"].size, 0u);
            EXPECT_EQ(got["dangling"].kind, os::EntryKind::DanglingLink);
            EXPECT_TRUE(got["dangling"].is_link());
        }
    }
    EXPECT_TRUE(trouble.empty());
}

TEST_F(WalkTest, LinksAreListedAsLinksInWholeTreesAndAsTheirTargetsOneLevelDeep) {
    write_file(tmp / "t" / "real" / "inside.txt", "x");
    write_file(tmp / "t" / "file.txt", "12345");
    write_file(tmp / "outside" / "secret.txt", "x");
    ASSERT_EQ(::mkfifo((tmp / "t" / "fifo").c_str(), 0644), 0);
    const std::map<std::string, std::string> links = {{"to_inside", (tmp / "t" / "real").string()},
                                                      {"to_outside", (tmp / "outside").string()},
                                                      {"to_file", "file.txt"},
                                                      {"to_fifo", "fifo"},
                                                      {"dangling", "missing"},
                                                      {"loop", "loop"},
                                                      {"real/up", ".."}};  // would loop if followed
    for (const auto& [name, target] : links) fs::create_symlink(target, tmp / "t" / name);
    const struct timespec own[2] = {{1600000000, 5}, {1600000000, 5}};
    for (const auto& [name, target] : links)
        ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "t" / name).c_str(), own, AT_SYMLINK_NOFOLLOW), 0);

    auto l = walk(tmp / "t");
    ASSERT_TRUE(l);
    EXPECT_TRUE(trouble.empty());
    const os::Listing& tree = l.value();
    std::map<std::string, const os::EntryInfo*> by_name;
    for (auto i : tree.order) by_name[std::string(tree.name(tree.entries[i]))] = &tree.entries[i];
    EXPECT_EQ(by_name.size(), 11u) << ::testing::PrintToString(names_in_order(tree));
    for (const auto& [name, target] : links) {
        SCOPED_TRACE(name);
        ASSERT_EQ(by_name.count(name), 1u);
        const os::EntryInfo& e = *by_name[name];
        EXPECT_EQ(e.kind, os::EntryKind::Link);
        EXPECT_TRUE(e.is_link());
        EXPECT_EQ(e.size, target.size());
        EXPECT_EQ(e.mtime, 1600000000);
        EXPECT_EQ(e.mtime_nsec, 5u);
    }
    EXPECT_EQ(by_name.count("to_outside/secret.txt"), 0u);
    EXPECT_EQ(by_name.count("to_inside/inside.txt"), 0u);
    EXPECT_EQ(by_name.count("real/inside.txt"), 1u);

    // One level deep: through the links, and a link that leads nowhere is a
    // dangling link.
    auto flat = walk(tmp / "t", false);
    ASSERT_TRUE(flat);
    auto e = entries_of(flat.value());
    EXPECT_EQ(e["to_inside"].kind, os::EntryKind::Directory);
    EXPECT_EQ(e["to_file"].kind, os::EntryKind::File);
    EXPECT_EQ(e["to_file"].size, 5u);
    EXPECT_EQ(e["to_fifo"].kind, os::EntryKind::Special);
    EXPECT_EQ(e["dangling"].kind, os::EntryKind::DanglingLink);
    EXPECT_EQ(e["loop"].kind, os::EntryKind::DanglingLink);
    for (const char* n : {"to_inside", "to_file", "to_fifo", "dangling", "loop"})
        EXPECT_TRUE(e[n].link) << n;
    EXPECT_TRUE(trouble.empty());
}

TEST_F(WalkTest, ExcludedEntriesAreInNoListAndExcludedDirectoriesNotEntered) {
    for (const char* f : {"keep.txt", "x.tmp", "sub/y.tmp", "sub/keep", "build/out.o", "src/build",
                          "src/a/cache/c", "cache"})
        write_file(tmp / "t" / f);
    Exclusions ex;
    for (const char* g : {"*.tmp", "build/", "/src/a/cache"}) ASSERT_TRUE(ex.add(g));
    opts.exclusions = &ex;
    fs::permissions(tmp / "t" / "build", fs::perms::none);  // would be trouble if it were entered
    auto l = walk(tmp / "t");
    fs::permissions(tmp / "t" / "build", fs::perms::owner_all);
    ASSERT_TRUE(l);
    EXPECT_EQ(names_in_order(l.value()),
              (std::vector<std::string>{"cache", "keep.txt", "src", "src/a", "src/build", "sub",
                                        "sub/keep"}));
    EXPECT_TRUE(trouble.empty());
    // One level too.
    auto flat = walk(tmp / "t", false);
    ASSERT_TRUE(flat);
    EXPECT_EQ(names_in_order(flat.value()),
              (std::vector<std::string>{"cache", "keep.txt", "src", "sub"}));
}

TEST_F(WalkTest, AnUnreadableSubDirectoryIsListedToldAndTheWalkGoesOn) {
    write_file(tmp / "t" / "photos" / "private" / "p.jpg");
    write_file(tmp / "t" / "photos" / "public" / "q.jpg");
    write_file(tmp / "t" / "z.txt");
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(tmp / "t" / "photos" / "private", fs::perms::owner_write);
    int rc = as_nobody([&] {
        WorkPool pool(2);
        TroubleList trouble;
        os::WalkOptions o;
        o.recursive = true;
        o.trouble = &trouble;
        o.side = 2;
        auto l = os::walk(tmp / "t", o, pool);
        if (!l) return 1;
        auto names = names_in_order(l.value());
        const std::vector<std::string> want = {"photos", "photos/private", "photos/public",
                                               "photos/public/q.jpg", "z.txt"};
        if (names != want) return 2;
        auto t = trouble.items();
        if (t.size() != 1) return 3;
        if (!(t[0] == Trouble{2, "photos/private", "Permission denied", true})) return 4;
        return 0;
    });
    fs::permissions(tmp / "t" / "photos" / "private", fs::perms::owner_all);
    EXPECT_EQ(rc, 0) << "1: the walk failed, 2: wrong entries, 3/4: wrong trouble, 100: no setuid";
}

TEST_F(WalkTest, TheTopItselfUnreadableFails) {
    EXPECT_FALSE(walk(tmp / "missing"));
    write_file(tmp / "file");
    EXPECT_FALSE(walk(tmp / "file"));
}

TEST_F(WalkTest, ALoopThroughABindMountIsListedNotEntered) {
    write_file(tmp / "t" / "a" / "f");
    fs::create_directories(tmp / "t" / "a" / "loop");
    if (::mount((tmp / "t").c_str(), (tmp / "t" / "a" / "loop").c_str(), nullptr, MS_BIND,
                nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (" << std::strerror(errno)
                     << "), so no loop can be made";
    auto l = walk(tmp / "t");
    ::umount2((tmp / "t" / "a" / "loop").c_str(), MNT_DETACH);
    ASSERT_TRUE(l);
    EXPECT_EQ(names_in_order(l.value()), (std::vector<std::string>{"a", "a/f", "a/loop"}));
    auto t = trouble.items();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].name, "a/loop");
    EXPECT_NE(t[0].reason.find("contains itself"), std::string::npos) << t[0].reason;
}

TEST_F(WalkTest, MountPointsAreCrossedUnlessTheWalkStaysOnOneFileSystem) {
    write_file(tmp / "t" / "before");
    fs::create_directories(tmp / "t" / "mnt");
    if (::mount("none", (tmp / "t" / "mnt").c_str(), "tmpfs", 0, nullptr) != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
    write_file(tmp / "t" / "mnt" / "inside");
    auto crossing = walk(tmp / "t");
    EXPECT_TRUE(trouble.empty());
    opts.one_file_system = true;
    auto staying = walk(tmp / "t");
    ::umount2((tmp / "t" / "mnt").c_str(), MNT_DETACH);
    ASSERT_TRUE(crossing);
    ASSERT_TRUE(staying);
    EXPECT_EQ(names_in_order(crossing.value()),
              (std::vector<std::string>{"before", "mnt", "mnt/inside"}));
    EXPECT_EQ(names_in_order(staying.value()), (std::vector<std::string>{"before", "mnt"}));
    EXPECT_EQ(entries_of(staying.value())["mnt"].kind, os::EntryKind::Directory);
    // What lies beneath was not compared: told as a sub-tree, for the run to
    // strike it from the other side too.
    auto t = trouble.items();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].side, 1);
    EXPECT_EQ(t[0].name, "mnt");
    EXPECT_TRUE(t[0].subtree);
    EXPECT_NE(t[0].reason.find("another file system"), std::string::npos) << t[0].reason;
}

TEST_F(WalkTest, TenThousandLevelsWithFewDescriptorsAndNoRecursion) {
    // Made and removed relative to descriptors: the deepest path is far longer
    // than PATH_MAX. Each level has a second, empty sub-directory, so a walk
    // that kept every level's descriptor open would run out of them.
    const int depth = 10000;
    fs::create_directories(tmp / "t");
    int fd = ::open((tmp / "t").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < depth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        ASSERT_EQ(::mkdirat(fd, "e", 0755), 0);
        int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(fd);
    fs::permissions(tmp.path(), fs::perms::all, fs::perm_options::add);
    const std::size_t before = open_descriptors();
    int rc = as_nobody([&] {
        // So few descriptors that only a bounded walk gets through.
        struct rlimit lim {
            64, 64
        };
        if (::setrlimit(RLIMIT_NOFILE, &lim) != 0) return 10;
        WorkPool pool(4);
        TroubleList trouble;
        os::WalkOptions o;
        o.recursive = true;
        o.trouble = &trouble;
        o.max_open_dirs = 8;
        auto l = os::walk(tmp / "t", o, pool);
        if (!l) return 1;
        if (l->size() != 2u * depth) return 2;
        if (!trouble.empty()) return 3;
        std::size_t deepest = 0;
        for (auto i : l->order) {
            auto n = l->name(l->entries[i]);
            deepest = std::max<std::size_t>(deepest, std::count(n.begin(), n.end(), '/'));
        }
        if (deepest != depth - 1) return 4;
        return 0;
    });
    EXPECT_EQ(rc, 0) << "1: failed, 2: wrong count, 3: trouble (descriptors ran out?), 4: depth";
    EXPECT_EQ(open_descriptors(), before);

    // Removed from the top down: each time the grandchild moves up a level.
    fd = ::open((tmp / "t").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < depth; ++i) {
        int sub = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(sub, 0);
        ::unlinkat(sub, "e", AT_REMOVEDIR);
        bool more = ::renameat(sub, "d", fd, "next") == 0;
        ::close(sub);
        ASSERT_EQ(::unlinkat(fd, "d", AT_REMOVEDIR), 0);
        if (!more) break;
        ASSERT_EQ(::renameat(fd, "next", fd, "d"), 0);
    }
    ::unlinkat(fd, "e", AT_REMOVEDIR);
    ::close(fd);
}

// A directory's names in byte order however long the starts they share:
// names that are the start of others, starts of 8, 16 and 40 bytes shared by
// few names and by many, bytes past 0x7f, each after its siblings' sub-trees.
TEST_F(WalkTest, NamesSharingLongStartsInByteOrder) {
    std::vector<std::string> names;
    const std::string forms[] = {"IMG_",         "IMG_0000",           "2026-05-14 Trip to Zürich ",
                                 "Caf\xc3\xa9_", std::string(40, 'p'), "x"};
    for (const auto& f : forms)
        for (int i = 0; i < 60; ++i) {
            const std::string n = f + std::to_string(i * 7919 % 1000);
            names.push_back(n);
            if (i % 9 == 0) names.push_back(n + "0");
            if (i % 11 == 0) names.push_back(n + ".\xff");
        }
    for (const std::string& n : {std::string("p"), std::string(8, 'p'), std::string(16, 'p'),
                                 std::string(17, 'p'), std::string(40, 'p')})
        names.push_back(n);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& n : names) write_file(tmp / "t" / n, "1");
    write_file(tmp / "t" / "IMG_0000" / "in", "1");  // a folder among them
    auto l = walk(tmp / "t");
    ASSERT_TRUE(l) << l.error().text();
    names.push_back("IMG_0000");
    names.push_back("IMG_0000/in");
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in_order(l.value()), names);
}

// The date and time of a modification time are the C library's local time,
// in any order of times, on the days the clocks change and beside them, in
// zones that change by an hour, by half an hour, and with leap seconds.
TEST(LocalTimeFormatter, GivesTheLocalTimeOfTimesInAnyOrder) {
    struct Zone {
        const char* tz;
        bool needs_file;
    } zones[] = {
        {"UTC0", false},
        {"CET-1CEST,M3.5.0,M10.5.0/3", false},
        {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", false},  // half an hour
        {"<-03>3<-02>,M3.2.0/-1,M11.1.0/0", false},       // changes at midnight
        {"right/UTC", true},                              // with leap seconds
    };
    const char* before = std::getenv("TZ");
    const std::string saved = before ? before : "";
    std::vector<std::int64_t> times;
    std::uint64_t x = 88172645463325252u;
    for (int i = 0; i < 20000; ++i) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        times.push_back(static_cast<std::int64_t>(x % 4102444800u) - 631152000);  // 1950 to 2100
    }
    // Either side of every quarter hour and day boundary around the changes
    // of 2024 (and the leap second at the end of 2016).
    for (std::int64_t day : {19812, 19813, 20025, 20026, 20027, 17166, 17167})
        for (std::int64_t s = -7200; s <= 93600; s += 450)
            for (std::int64_t d : {-1, 0, 1}) times.push_back(day * 86400 + s + d);
    for (const auto& z : zones) {
        SCOPED_TRACE(z.tz);
        if (z.needs_file && !fs::exists(std::string("/usr/share/zoneinfo/") + z.tz)) continue;
        ::setenv("TZ", z.tz, 1);
        ::tzset();
        os::LocalTimeFormatter f;
        int wrong = 0;
        for (std::int64_t t : times) {
            char date[10], time[8];
            f.format(t, date, time);
            const time_t tt = static_cast<time_t>(t);
            struct tm v {};
            ASSERT_TRUE(localtime_r(&tt, &v));
            char want[80];
            std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d", v.tm_year + 1900,
                          v.tm_mon + 1, v.tm_mday, v.tm_hour, v.tm_min, v.tm_sec);
            const std::string got = std::string(date, 10) + " " + std::string(time, 8);
            if (got != want && ++wrong < 5) ADD_FAILURE() << t << ": " << got << " for " << want;
        }
        EXPECT_EQ(wrong, 0);
    }
    if (before)
        ::setenv("TZ", saved.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
