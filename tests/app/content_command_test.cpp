// `dircomp compare` with content: damaged copies found, contents matched
// across names, unreadable entries as trouble (as an ordinary user), FIFOs,
// and the content cache as seen from outside (strace of a second run).
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "as_test_user.h"
#include "fixture_dirs.h"
#include "reachable_program.h"
#include "run_program.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// The same n and seed give the same bytes on every run, because the output of mt19937 is fixed by
// the C++ standard, so a failure can be repeated. Each byte is the low eight bits of one 32-bit
// draw.
std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

// Sets access and modification time alike, to a whole second. Call it after the last write to the
// file, since writing moves the modification time to now. AT_SYMLINK_NOFOLLOW stamps a symlink
// itself and not its target, which the snapshot test needs for its links.
void set_time(const fs::path& p, long t = 1700000000) {
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

class ContentCommandTest : public ::testing::Test {
  protected:
    // Runs dircomp with this test's working directory, content cache and
    // cache key; the words of `prefix` go before it (a user switch, strace);
    // another user may not reach the build tree.
    RunResult dircomp(const std::vector<std::string>& args,
                      const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> cmd = prefix;
        // Any prefix leads to the path from reachable_program, so strace runs use it too, not just
        // runs as another user.
        cmd.push_back(prefix.empty() ? DIRCOMP_EXE : reachable_program(DIRCOMP_EXE));
        // The words in args begin with the subcommand, so --work has to be added before them.
        cmd.push_back("--work");
        cmd.push_back((tmp / "work").string());
        cmd.insert(cmd.end(), args.begin(), args.end());
        RunOptions o;
        // GoogleTest builds a new fixture for each test, so hashes cached by one test cannot reach
        // another. Runs within one test share the folder, and the strace test depends on that.
        o.env = {"XDG_CACHE_HOME=" + (tmp / "cache").string(),
                 "XDG_CONFIG_HOME=" + (tmp / "config").string()};
        o.timeout_seconds = 60;
        return run_program(cmd, o);
    }
    // Side one is "a" and side two is "b". The tests look for the start of a CSV row, such as
    // "both,same.bin,", where the comma after the name keeps a longer name from matching.
    RunResult compare(const std::string& fields, const std::vector<std::string>& prefix = {}) {
        return dircomp({"compare", "--format", "csv", "--fields", fields, dir("a"), dir("b")},
                       prefix);
    }
    std::string dir(const char* name) { return (tmp / name).string(); }
    // Both directories with the same file under `name`, same size and time.
    void twin(const std::string& name, const std::string& bytes) {
        // Existing files are written over, so a second call also undoes damage done to either
        // side. The time is set after the write for the reason given at set_time.
        for (const char* side : {"a", "b"}) {
            write_file(tmp / side / name, bytes);
            set_time(tmp / side / name);
        }
    }

    TempDir tmp;
};

}  // namespace

TEST_F(ContentCommandTest, OneChangedByteIsFoundWhereverItIs) {
    // 786449 bytes: three pieces of 256 KiB and a tail of 17 bytes. The three offsets below are
    // 10, 393224 and 786448, so they fall in the first piece, the second piece and the short tail.
    const std::string bytes = random_bytes(3 * 256 * 1024 + 17, 3);
    struct Case {
        const char* name;
        std::size_t at;
    } cases[] = {
        {"first block", 10}, {"middle", bytes.size() / 2}, {"last block", bytes.size() - 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the whole copy that the previous case damaged, so each case differs in exactly
        // one byte.
        twin("same.bin", bytes);
        twin("copy.bin", bytes);
        std::string damaged = bytes;
        // Flipping one bit is sure to change the byte, whatever its random value, and leaves the
        // size as it was.
        damaged[c.at] = static_cast<char>(damaged[c.at] ^ 0x10);
        write_file(tmp / "b" / "copy.bin", damaged);
        set_time(tmp / "b" / "copy.bin");
        // This is the control: name, size and time agree, so whatever the next run reports can
        // come from the contents alone.
        EXPECT_EQ(compare("name,size,date,time").status, 0) << "without content the copy passes";
        auto r = compare("name,size,date,time,content");
        EXPECT_EQ(r.status, 1) << r.err;
        // The names are equal but the contents are not, so the file is no pair and shows up once
        // in each side's own list.
        EXPECT_NE(r.out.find("one_only,copy.bin,"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("two_only,copy.bin,"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("both,same.bin,"), std::string::npos) << r.out;
    }
}

TEST_F(ContentCommandTest, ContentMatchesAcrossNamesWhenNameIsNotTicked) {
    write_file(tmp / "a" / "holiday.jpg", "the same bytes");
    write_file(tmp / "b" / "IMG_0001.jpg", "the same bytes");
    write_file(tmp / "a" / "notes.txt", "version one");
    write_file(tmp / "b" / "notes-copy.txt", "version two");  // same size, other bytes
    // Names are not compared, so files pair up by their bytes alone. The times are left unset
    // because they are not among the fields either.
    auto r = compare("content");
    EXPECT_EQ(r.status, 1) << r.err;
    // A matched pair is printed under its name on side one, which is why the name from side two
    // must not appear anywhere in the output.
    EXPECT_NE(r.out.find("both,holiday.jpg,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("one_only,notes.txt,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("two_only,notes-copy.txt,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("IMG_0001.jpg"), std::string::npos)
        << "it is matched, so in no list of its own";
}

TEST_F(ContentCommandTest, UnreadableFilesNeverMatchAndAreTrouble) {
    // Run as an ordinary user: root reads every file.
    for (const char* p : {"", "a", "b"}) fs::create_directories(tmp / p);
    twin("locked-one-side", "bytes");
    twin("locked-both-sides", "other");
    twin("fine", "fine");
    // The bytes on both sides are equal, so a match by name and size alone would put these files
    // in "both". Taking away the permissions has to come after twin has written them.
    fs::permissions(tmp / "a" / "locked-one-side", fs::perms::none);
    fs::permissions(tmp / "a" / "locked-both-sides", fs::perms::none);
    fs::permissions(tmp / "b" / "locked-both-sides", fs::perms::none);
    // The other user has to pass through this folder, and the work, cache and config paths given
    // to the program lie in it.
    fs::permissions(tmp.path(), fs::perms::all);
    const auto user = as_test_user_words();
    auto r = dircomp(
        {"compare", "--format", "json", "--fields", "name,size,content", dir("a"), dir("b")}, user);
    // In these tests status 0 stands for agreement and 1 for differences; 2 is expected here
    // because entries could not be read.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("locked-one-side"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
    // The lists are printed all the same, the unreadable files in no "both".
    const auto both =
        r.out.substr(r.out.find("\"both\""), r.out.find("\"one_only\"") - r.out.find("\"both\""));
    // The slice runs from the "both" key to the "one_only" key, so it relies on the lists being
    // printed in that order. Searching the whole output would also hit the locked names where they
    // are listed as trouble.
    EXPECT_NE(both.find("\"fine\""), std::string::npos) << r.out;
    EXPECT_EQ(both.find("locked"), std::string::npos) << r.out;
    for (const char* named :
         {"a/locked-one-side': Permission denied", "a/locked-both-sides': Permission denied",
          "b/locked-both-sides': Permission denied"})
        EXPECT_NE(r.err.find(named), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("b/locked-one-side"), std::string::npos)
        << "its readable twin is no trouble";
    // The slice runs to the end of the output. If the key were missing, find would return npos and
    // substr would throw, which also fails the test.
    const auto trouble = r.out.substr(r.out.find("\"trouble\""));
    for (const char* item :
         {R"({"side": "one", "name": "locked-both-sides", "reason": "Permission denied"})",
          R"({"side": "two", "name": "locked-both-sides", "reason": "Permission denied"})",
          R"({"side": "one", "name": "locked-one-side", "reason": "Permission denied"})"})
        EXPECT_NE(trouble.find(item), std::string::npos) << r.out;
}

TEST_F(ContentCommandTest, FifosInBothDirectoriesAgreeAndDoNotBlock) {
    for (const char* side : {"a", "b"}) {
        fs::create_directories(tmp / side);
        // A plain open of a FIFO for reading waits until a writer opens it, and no writer ever
        // comes here. A run that tried to read the contents that way would hang until the timeout.
        ASSERT_EQ(::mkfifo((tmp / side / "pipe").c_str(), 0644), 0);
        set_time(tmp / side / "pipe");
    }
    auto r = compare("name,size,date,time,content");
    // The pipes agree although content is among the fields: they pair up on the other fields and
    // are no trouble.
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("both,pipe,"), std::string::npos) << r.out;
}

TEST_F(ContentCommandTest, ASecondRunOfUnchangedFilesOpensNoneOfThem) {
    // Seen from outside: strace lists every file a run opens, by whole path or
    // relative to an open directory, so the name alone is looked for.
    for (int i = 0; i < 5; ++i)
        twin("photo" + std::to_string(i), random_bytes(5000, static_cast<unsigned>(i)));
    // set_time puts back the modification time, but the inode's change time stays at the moment of
    // the last change to the file. No call can set that one back, so the test has to wait for it
    // to age.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // older than the cache's margin
    // strace starts this file afresh on each run, so every count below covers the latest run
    // alone.
    const std::string trace = (tmp / "trace").string();
    // The leak checker of a sanitized build cannot run under ptrace.
    const std::vector<std::string> strace = {
        "env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq",
        "-e",  "trace=open,openat,openat2",   "-o",     trace};
    // Counts how often "photo" occurs in the trace. The check for files1.db comes first because an
    // empty trace would also give 0, and the second run would then pass without proving anything.
    auto photos_opened = [&] {
        const std::string opened = read_file(trace);
        EXPECT_NE(opened.find("files1.db"), std::string::npos) << "the trace shows opens";
        std::size_t n = 0;
        // Stepping one character past each hit lets the next search go on from there; without it
        // the loop would find the same place for ever.
        for (std::size_t at = 0; (at = opened.find("photo", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    // This run fills the cache for the next one, so a failure here ends the test. Five names on
    // two sides make the 10 opens expected below.
    ASSERT_EQ(compare("name,size,content", strace).status, 0);
    EXPECT_EQ(photos_opened(), 10u) << "the first run reads each file once";
    ASSERT_EQ(compare("name,size,content", strace).status, 0);
    // The trace lists opens and nothing else, so the run may still look up sizes and times of the
    // files without adding to the count.
    EXPECT_EQ(photos_opened(), 0u) << read_file(trace);
    ASSERT_EQ(
        dircomp({"compare", "--no-cache", "--fields", "name,size,content", dir("a"), dir("b")},
                strace)
            .status,
        0);
    // The cache already holds these hashes from the first run, so 10 opens show that it was passed
    // over and not merely empty.
    EXPECT_EQ(photos_opened(), 10u) << "--no-cache reads the files";
    EXPECT_EQ(read_file(trace).find("content-hashes"), std::string::npos) << "nor opens the cache";
}

// A cache folder others may write to is not used; the run is as right
// without it, and --verbose says why.
TEST_F(ContentCommandTest, ACacheFolderOthersMayWriteIsNotUsedAndVerboseSaysSo) {
    twin("photo", "bytes");
    // The folder is made before the first run, so the program meets it with these permissions
    // instead of creating its own.
    fs::create_directories(tmp / "cache" / "dircomp");
    fs::permissions(tmp / "cache" / "dircomp", fs::perms::all);
    auto r = dircomp({"compare", "--verbose", "--fields", "name,size,content", dir("a"), dir("b")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("the cache is not used: Cannot use the folder " +
                         (tmp / "cache" / "dircomp").string() + ": others may write to it"),
              std::string::npos)
        << r.err;
    // Refusing the folder covers writing as well: no cache file is left in it.
    EXPECT_FALSE(fs::exists(tmp / "cache" / "dircomp" / "content-hashes.sqlite"));
    EXPECT_EQ(compare("name,size,content").err, "") << "said only when asked";
    auto snapshot = dircomp({"snapshot", "--content", "--verbose", dir("a"), "-o", dir("a.db")});
    EXPECT_EQ(snapshot.status, 0) << snapshot.err;
    EXPECT_NE(snapshot.err.find("dircomp: contents: the cache is not used: Cannot use the folder "),
              std::string::npos)
        << snapshot.err;
}

TEST_F(ContentCommandTest, ACorruptedCacheFileCostsOnlyTime) {
    twin("f", "content");
    // Both versions of g are 7 bytes long and carry the same name, so nothing but their contents
    // can tell them apart.
    write_file(tmp / "b" / "g", "bytes!!");
    write_file(tmp / "a" / "g", "other!!");
    set_time(tmp / "a" / "g");
    set_time(tmp / "b" / "g");
    fs::create_directories(tmp / "cache" / "dircomp");
    // An SQLite file starts with a fixed header text, which this run of equal bytes lacks, so it
    // cannot be opened as a database.
    write_file(tmp / "cache" / "dircomp" / "content-hashes.sqlite", std::string(10000, '\x07'));
    auto r = compare("name,size,content");
    // Status 1 comes from the differing g. A broken cache is not counted as trouble, which would
    // give 2, and the match of f shows that contents were still compared.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.out.find("both,f,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("one_only,g,"), std::string::npos) << r.out;
}

TEST_F(ContentCommandTest, WholeTreesCompareContentsAtEveryDepth) {
    twin("2024/same.jpg", "unchanged");
    twin("2024/deep/copy.jpg", "original!");
    // "original!" and "damaged!!" are both 9 bytes long, so the size does not give the damage
    // away.
    write_file(tmp / "b" / "2024" / "deep" / "copy.jpg", "damaged!!");
    set_time(tmp / "b" / "2024" / "deep" / "copy.jpg");
    // Creating files in a folder changes the folder's own modification time. Date and time are
    // compared for folders too, so they are stamped last, once everything inside them is in place.
    for (const char* d : {"2024", "2024/deep"})
        for (const char* side : {"a", "b"}) set_time(tmp / side / d);
    auto r = dircomp({"compare", "-r", "--format", "csv", "--fields", "name,size,date,time,content",
                      dir("a"), dir("b")});
    EXPECT_EQ(r.status, 1) << r.err;
    // Rows name entries by their path below the compared folder. A folder still counts as matched
    // when a file inside it differs: 2024/deep is in "both" while its copy.jpg is not.
    for (const char* line : {"both,2024,", "both,2024/deep,", "both,2024/same.jpg,",
                             "one_only,2024/deep/copy.jpg,", "two_only,2024/deep/copy.jpg,"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
}

TEST_F(ContentCommandTest, ASnapshotWithContentsFindsTheDamagedCopy) {
    const std::string bytes = random_bytes(300 * 1024, 5);
    twin("same.bin", bytes);
    twin("copy.bin", bytes);
    for (const char* side : {"a", "b"}) {
        fs::create_directories(tmp / side / "sub");
        set_time(tmp / side / "sub");
        // The relative target resolves within each side, so both links hold the same text, and
        // set_time then gives the links themselves equal times.
        fs::create_symlink("same.bin", tmp / side / "link");
        set_time(tmp / side / "link");
    }
    std::string damaged = bytes;
    damaged[bytes.size() / 2] = static_cast<char>(damaged[bytes.size() / 2] ^ 1);
    // Damage is done to "b" alone, while every snapshot below is taken of "a", so the snapshots
    // hold the hash of the whole copy.
    write_file(tmp / "b" / "copy.bin", damaged);
    set_time(tmp / "b" / "copy.bin");

    const std::string db = dir("a.db"), jsonl = dir("a.jsonl");
    ASSERT_EQ(dircomp({"snapshot", "--content", dir("a"), "-o", db}).status, 0);
    // With "-" as the output the snapshot goes to standard output as JSON Lines. It is saved to a
    // file below and handed back to compare, so writing and reading of that form are both covered.
    auto streamed = dircomp({"snapshot", "--content", dir("a"), "-o", "-"});
    ASSERT_EQ(streamed.status, 0) << streamed.err;
    EXPECT_NE(streamed.out.find("\"version\":2"), std::string::npos) << streamed.out;
    EXPECT_NE(streamed.out.find("\"content\":\"xxh128\""), std::string::npos) << streamed.out;
    write_file(jsonl, streamed.out);
    // The live folder is damaged afterwards: only the snapshot still knows
    // what the copy held.
    struct Case {
        // A snapshot may stand on either side of the comparison. Swapping the sides moves the
        // damaged file from "two_only" to "one_only".
        const char* what;
        std::string one, two;
        const char* damaged_side;  // the list the live, damaged copy is in
    } cases[] = {
        {"SQLite, side one", db, dir("b"), "two_only,copy.bin,"},
        {"JSON Lines, side one", jsonl, dir("b"), "two_only,copy.bin,"},
        {"SQLite, side two", dir("b"), db, "one_only,copy.bin,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = dircomp({"compare", "--format", "csv", "--fields", "name,size,date,time,content",
                          c.one, c.two});
        EXPECT_EQ(r.status, 1) << r.err;
        for (const char* line : {"both,same.bin,", "both,sub,", "both,link,", "one_only,copy.bin,",
                                 "two_only,copy.bin,"})
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
        EXPECT_NE(r.out.find(c.damaged_side), std::string::npos) << r.out;
    }
}

// Off a terminal the reading of contents is quiet, unless --verbose asks
// for what was read.
TEST_F(ContentCommandTest, ASnapshotSaysWhatItReadOnlyWhenVerbose) {
    twin("f", "bytes");
    auto quiet = dircomp({"snapshot", "--content", dir("a"), "-o", dir("a.db")});
    EXPECT_EQ(quiet.status, 0);
    // Standard error is captured here and so is no terminal, which is the condition for staying
    // quiet.
    EXPECT_EQ(quiet.err, "");
    auto told =
        dircomp({"snapshot", "--content", "--no-cache", "--verbose", dir("a"), "-o", dir("v.db")});
    EXPECT_EQ(told.status, 0);
    // The 5 bytes are the word "bytes" in the one file of side a. The --no-cache above keeps the
    // numbers fixed, since a hash stored by the quiet run could otherwise turn the read into a
    // cache hit. The whole text is compared, so any further message would fail the test.
    EXPECT_EQ(told.err, "dircomp: contents: files read 1 (5 bytes), hashes from the cache 0\n");
}

TEST_F(ContentCommandTest, ASnapshotWithoutContentsIsRefusedForAComparisonByContent) {
    twin("f", "bytes");
    ASSERT_EQ(dircomp({"snapshot", dir("a"), "-o", dir("a.db")}).status, 0);
    auto r = dircomp({"compare", "--fields", "name,content", dir("a.db"), dir("b")});
    // The missing hashes make this trouble and not a mere difference. The last check uses the same
    // snapshot, so the refusal depends on the fields asked for and not on the snapshot as such.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("holds no content hashes"), std::string::npos) << r.err;
    EXPECT_EQ(dircomp({"compare", "--fields", "name,size", dir("a.db"), dir("b")}).status, 0)
        << "without content it compares";
}

TEST_F(ContentCommandTest, FilesUnreadableInTheSnapshotMatchNothing) {
    // Run as an ordinary user: root reads every file.
    for (const char* p : {"", "a", "b"}) fs::create_directories(tmp / p);
    twin("locked-both", "same");
    twin("fine", "fine");
    // The two files hold equal bytes, so nothing but their being unreadable can keep them from
    // matching; "fine" is the control that still has to match.
    fs::permissions(tmp / "a" / "locked-both", fs::perms::none);
    fs::permissions(tmp / "b" / "locked-both", fs::perms::none);
    fs::permissions(tmp.path(), fs::perms::all);
    const auto user = as_test_user_words();
    // Taken as the same ordinary user, who must be able to create a.db in the opened folder. An
    // unreadable file does not fail the snapshot; the trouble surfaces when the snapshot is
    // compared.
    ASSERT_EQ(dircomp({"snapshot", "--content", dir("a"), "-o", dir("a.db")}, user).status, 0);
    auto r = dircomp(
        {"compare", "--format", "csv", "--fields", "name,size,content", dir("a.db"), dir("b")},
        user);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.out.find("both,fine,"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("both,locked-both,"), std::string::npos) << r.out;
    // This wording belongs to the snapshot side, where the failure lies in the past, so it shows
    // that the snapshot recorded which file could not be read.
    EXPECT_NE(r.err.find("could not be read when the snapshot was taken"), std::string::npos)
        << r.err;
}
