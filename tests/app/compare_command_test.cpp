// The 'compare' command as a user runs it: exit statuses, output formats,
// refusals, a run killed at many points, and two runs on one working directory.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <set>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "as_test_user.h"
#include "fixture_dirs.h"
#include "host/os/os.h"
#include "host/tables/table.h"
#include "reachable_program.h"
#include "run_program.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// GoogleTest builds a new fixture object for each test, while the runs within one test share a
// working directory. A check on a table therefore sees what the latest run left there, so the
// order of runs and checks inside a test matters.
class CompareCommandTest : public ::testing::Test {
  protected:
    // dircomp on this test's working directory, ARGS after --work.
    std::vector<std::string> words(const std::vector<std::string>& args) {
        // The option goes before the subcommand, so `args` has to begin with the subcommand or
        // with further options that belong in front of it.
        std::vector<std::string> w = {DIRCOMP_EXE, "--work", (tmp / "work").string()};
        w.insert(w.end(), args.begin(), args.end());
        return w;
    }
    RunResult dircomp(const std::vector<std::string>& args) { return run_program(words(args)); }
    std::string dir(const char* name) { return (tmp / name).string(); }
    // Starts `dircomp compare d1 d2` on this test's working directory without
    // waiting for it: its output discarded, its standard error kept in `err`
    // (when given) for the test to show why it failed.
    pid_t spawn_compare(const std::string& d1, const std::string& d2, const fs::path& err = {}) {
        // An empty `err` leaves the error file unset. The caller owns the returned process and has
        // to reap it with waitpid or wait_program.
        RunOptions o;
        o.err_file = err;
        return start_program(words({"compare", d1, d2}), o);
    }

    // Holds the compared directories, the working directory and the files of captured errors, so
    // that runs can be pointed at all of them by absolute path.
    TempDir tmp;
};

// Collects the Name column as a set, so the order of rows is lost and equal names collapse into
// one. A table that cannot be opened gives one element holding the error text instead of an empty
// set. A comparison with the expected names then fails and prints the reason, and it cannot pass
// for an empty table.
std::set<std::string> names_in(const fs::path& table) {
    std::set<std::string> out;
    auto t = host::Table::open(table);
    if (!t) return {"<unreadable: " + t.error().text() + ">"};
    const auto name = static_cast<size_t>(t->field_index("Name"));
    for (auto& r : t->rows().value()) out.insert(std::get<std::string>(r[name]));
    return out;
}

// Opens without SQLITE_OPEN_CREATE, so a file that does not exist fails here instead of becoming a
// new, empty and therefore valid database. Opening for writing lets SQLite roll back a journal
// that a killed process left behind, as the next real user of the table would.
bool integrity_ok(const fs::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and that handle has to be
        // closed too. Closing a null one does nothing.
        sqlite3_close(db);
        return false;
    }
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW &&
              std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))) == "ok";
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ok;
}

}  // namespace

TEST_F(CompareCommandTest, ExitStatusTellsWhetherTheDirectoriesDiffer) {
    // The numbers are sizes in bytes. x agrees and y is 2 bytes against 3, so y counts once in
    // each only-list and "Both" holds just x.
    make_entries(tmp / "a", {{"x", 1}, {"y", 2}});
    make_entries(tmp / "b", {{"x", 1}, {"y", 3}});
    EXPECT_EQ(dircomp({"compare", dir("a"), dir("a")}).status, 0);
    auto r = dircomp({"compare", dir("a"), dir("b")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("List of files in Both directories (1)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("List of files in Directory ONE only (1)"), std::string::npos);
    EXPECT_NE(r.out.find("List of files in Directory TWO only (1)"), std::string::npos);
    // With size not compared, y is in both.
    EXPECT_EQ(dircomp({"compare", "--fields", "NAME,date,Time", dir("a"), dir("b")}).status, 0);
    // The run leaves its tables and the pair for the desktop program.
    auto pair = host::Table::open(tmp / "work" / "DIRCOMP.DB")->rows().value();
    // Column 1 of the first row is the second directory; column 0 is the first, which
    // TwoRunsAtOnceDoNotMixTheirTables checks.
    EXPECT_EQ(std::get<std::string>(pair[0][1]), dir("b"));
    // file0.db holds the entries found in both. The run before this one would have left only x
    // there, so finding y as well shows that the last run replaced the table.
    EXPECT_EQ(names_in(tmp / "work" / "file0.db"), (std::set<std::string>{"x", "y"}));
}

TEST_F(CompareCommandTest, RefusesWhatItCannotDo) {
    make_entries(tmp / "a", {{"x", 1}});
    write_file(tmp / "notes.txt", "hello\n");
    // Each case pairs the words of one command line with a fragment that standard error must
    // contain. Values are given both as a separate word and after "=", and the last case ends the
    // line where a value is due. 86401 is one past the largest window accepted, and "-1" must be
    // taken as the value of --time-window, not as another option.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"compare", dir("a")}, "Usage: dircomp compare"},
        {{"compare", "--fields", "name,colour", dir("a"), dir("a")}, "Usage: dircomp compare"},
        {{"compare", "--fields", "", dir("a"), dir("a")}, "Usage: dircomp compare"},
        {{"compare", "--format", "xml", dir("a"), dir("a")}, "Usage: dircomp compare"},
        {{"compare", "--loud", dir("a"), dir("a")}, "Usage: dircomp compare"},
        {{"compare", dir("a"), dir("missing")},
         "The requested directory couldnot be found...Please correct..."},
        // A plain file that does not begin like a snapshot is no snapshot.
        {{"compare", dir("a"), dir("notes.txt")},
         "The requested directory couldnot be found...Please correct..."},
        {{"compare", "--time-window", "-1", dir("a"), dir("a")}, "is negative"},
        {{"compare", "--time-window", "two", dir("a"), dir("a")}, "is not a number"},
        {{"compare", "--time-window=1.5", dir("a"), dir("a")}, "not a whole number"},
        {{"compare", "--time-window", "86401", dir("a"), dir("a")}, "more than 86400"},
        {{"compare", "--names", "nfd", dir("a"), dir("a")}, "give exact, nfc or nocase"},
        {{"compare", dir("a"), dir("a"), "--names"}, "--names needs exact, nfc or nocase"},
    };
    for (const auto& c : cases) {
        auto r = dircomp(c.args);
        // Status 2 keeps a refusal apart from 1, which means that the comparison ran and found
        // differences.
        EXPECT_EQ(r.status, 2) << c.args.back();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(tmp / "work" / "files1.db"));  // nothing ran
}

// Each line on standard error is handed on whole in one write of its own,
// so that runs sharing a terminal cannot cut into each other's lines. A
// socket of packets keeps every write apart.
TEST_F(CompareCommandTest, EachLineOnStandardErrorIsOneWrite) {
    make_entries(tmp / "a", {{"x", 1}});
    const std::vector<std::vector<std::string>> runs = {
        {"compare", dir("a"), dir("missing")},         // a message in several pieces
        {"compare", "--loud", dir("a"), dir("a")},     // a refusal and the usage after it
        {"compare", "--verbose", dir("a"), dir("a")},  // the steps as they come
    };
    for (const auto& args : runs) {
        // The second word tells the runs apart in a failure message: the path of a, then --loud,
        // then --verbose.
        SCOPED_TRACE(args[1]);
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        RunOptions o;
        o.err_fd = sv[1];
        // Once the child is started, the parent has to close its own copy of the writing end.
        // While any copy stays open, recv waits for more packets and the loop below would not end
        // when the program does.
        const pid_t pid = start_program(words(args), o);
        ::close(sv[1]);
        std::vector<std::string> writes;
        // One recv returns one packet, and whatever does not fit in the buffer is discarded. The
        // buffer therefore has to be larger than any line expected here, or a long line would seem
        // to lack its newline.
        char buf[65536];
        for (ssize_t n; (n = ::recv(sv[0], buf, sizeof buf, 0)) > 0;)
            writes.emplace_back(buf, static_cast<size_t>(n));
        ::close(sv[0]);
        ::waitpid(pid, nullptr, 0);
        // Without this check a run that wrote nothing would pass, since the loop below would have
        // nothing to look at.
        EXPECT_GT(writes.size(), 0u);
        for (const auto& w : writes)
            EXPECT_TRUE(std::count(w.begin(), w.end(), '\n') == 1 && w.back() == '\n')
                << "one write: \"" << w << '"';
    }
}

// A working directory inside a compared one is left out of that listing, so
// that the run's own tables are never a difference; --verbose says so.
TEST_F(CompareCommandTest, AWorkingDirectoryInsideAComparedOneIsLeftOut) {
    make_entries(tmp / "a", {{"x", 1}, {"sub/y", 2}});
    make_entries(tmp / "b", {{"x", 1}, {"sub/y", 2}});
    // The first case puts the working directory directly inside a and compares one level. The
    // second puts it a level further down, where only a recursive listing would meet it.
    const struct {
        const char* work;
        std::vector<std::string> options;
    } cases[] = {{"a/w", {}}, {"a/sub/w", {"-r"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.work);
        const std::string work = dir(c.work);
        // words() has already put a --work in front, so the command line holds two. The later one
        // has to win, which the check for file0.db inside `work` confirms.
        std::vector<std::string> args = {"--work",    work,       "compare",
                                         "--verbose", "--fields", "name,size"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(dir("a"));
        args.push_back(dir("b"));
        auto r = dircomp(args);
        // Only a has the extra directory, so listing it would make the two sides differ and turn
        // this status into 1.
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("the working directory " + work + " lies in " + dir("a") +
                             "; it is left out of that listing"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(fs::exists(fs::path(work) / "file0.db"));
        // The next case works in another place, and a leftover a/w would then be an ordinary entry
        // found only in a, making that run end with 1.
        fs::remove_all(work);
    }
}

// With neither HOME nor XDG_DATA_HOME and no home in the user database (the
// test user has none), the working directory is a private folder in the
// temporary directory, and never made in the current one (compared here).
TEST_F(CompareCommandTest, WithoutAHomeTheWorkingDirectoryIsAPrivateFolder) {
    // Switching to another user takes root's rights, so the test is skipped for anyone else.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run as a user without a home";
    make_entries(tmp / "a", {{"x", 1}});
    make_entries(tmp / "b", {{"x", 1}});
    fs::create_directories(tmp / "t");
    // The other user has to be able to pass through this directory to reach a, b and t.
    fs::permissions(tmp.path(), fs::perms::all);
    // Writable by all with the sticky bit set, as a system's shared temporary directory usually
    // is.
    fs::permissions(tmp / "t", fs::perms::all | fs::perms::sticky_bit);
    // The command is built in layers: env clears the variables and sets TMPDIR, then come the
    // words that switch user, then the program. It is called without --work, unlike the runs made
    // through words(), because the choice of a default is what is tested.
    std::vector<std::string> cmd = {
        "env", "-u", "HOME", "-u", "XDG_DATA_HOME", "-u", "XDG_RUNTIME_DIR", "TMPDIR=" + dir("t")};
    for (const auto& w : as_test_user_words()) cmd.push_back(w);
    for (const auto& w :
         {reachable_program(DIRCOMP_EXE), std::string("compare"), std::string("."), dir("b")})
        cmd.push_back(w);
    RunOptions o;
    // The program starts inside a and compares "." with b, so a working directory made in the
    // current one would show up among a's entries.
    o.cwd = tmp / "a";
    const auto r = run_program(cmd, o);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<fs::path> in_a;
    for (const auto& e : fs::directory_iterator(tmp / "a")) in_a.push_back(e.path());
    // The whole listing is compared, so any additional entry in a fails the test, whatever its
    // name.
    EXPECT_EQ(in_a, std::vector<fs::path>{tmp / "a" / "x"});
    // One matching folder is enough. It needs the prefix, a DIRCOMP.DB inside and permission bits
    // of exactly 0700. The mask with perms::all leaves set-id and sticky bits out of that
    // comparison.
    bool made = false;
    for (const auto& e : fs::directory_iterator(tmp / "t"))
        made =
            made || (e.path().filename().string().rfind("dircomp-", 0) == 0 &&
                     fs::exists(e.path() / "DIRCOMP.DB") &&
                     (fs::status(e.path()).permissions() & fs::perms::all) == fs::perms::owner_all);
    EXPECT_TRUE(made) << "no private dircomp-UID folder in the temporary directory";
}

TEST_F(CompareCommandTest, TolerancesLoosenTheMatchAndVerboseSaysWhatHasNoEffect) {
    // The third number is the modification time in seconds. The image differs by 3601 s, an hour
    // and one second, as well as in the case of its name; b differs by exactly 2 s.
    make_entries(tmp / "a", {{"IMG_0001.JPG", 1, 1700000000}, {"b", 2, 1700000000}});
    make_entries(tmp / "b", {{"img_0001.jpg", 1, 1700003601}, {"b", 2, 1700000002}});
    EXPECT_EQ(dircomp({"compare", dir("a"), dir("b")}).status, 1);
    // The window alone settles b but not the image, which is 3601 s apart and spelled in another
    // case.
    EXPECT_EQ(dircomp({"compare", "--time-window", "2", dir("a"), dir("b")}).status, 1);
    // With the hour taken off, the image is 3601 - 3600 = 1 s apart, inside the window. b's 2 s
    // lie on its edge, so the limit itself has to count as a match.
    auto r = dircomp({"compare", "--time-window=2", "--ignore-hour-shift", "--names", "nocase",
                      "--verbose", dir("a"), dir("b")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("set query options (time window 2 s, hour shifts ignored, names "
                         "nocase)..."),
              std::string::npos)
        << r.err;
    // The lists show each entry's own name and time.
    EXPECT_EQ(names_in(tmp / "work" / "file0.db"), (std::set<std::string>{"IMG_0001.JPG", "b"}));
    // Only the day is compared here. 1700000000 is 22:13:20 UTC and 3601 s later is 23:13:21 on
    // the same day, so the dates agree in UTC. What still differs is the case of the image's name,
    // which nfc does not fold, hence status 1. Name is compared, so --names must not be reported
    // as having no effect.
    r = dircomp({"compare", "--fields", "name,size,date", "--time-window", "2", "--names", "nfc",
                 "--verbose", dir("a"), dir("b")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--time-window has no effect: Time is not compared"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("--names nfc has no effect"), std::string::npos) << r.err;
}

TEST_F(CompareCommandTest, NamesAreMatchedComponentByComponentInWholeTrees) {
    // The last name is written with a single code point for the accented letter (c3 a9) on this
    // side, and as a capital E followed by a combining accent (cc 81) on the other. nocase
    // therefore has to bring both the case and the composition of the letters together, in the
    // directory part of a path as well as in the file's own name.
    make_entries(
        tmp / "a",
        {{"Photos", 0, 1700000000, true}, {"Photos/IMG_0001.JPG", 3}, {"Photos/caf\xc3\xa9", 4}});
    make_entries(
        tmp / "b",
        {{"photos", 0, 1700000000, true}, {"photos/img_0001.jpg", 3}, {"photos/CAFE\xcc\x81", 4}});
    EXPECT_EQ(dircomp({"compare", "-r", "--fields", "name,size", dir("a"), dir("b")}).status, 1);
    auto r = dircomp(
        {"compare", "-r", "--fields", "name,size", "--names", "nocase", dir("a"), dir("b")});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // A pair matched loosely is stored under directory one's spelling.
    EXPECT_EQ(names_in(tmp / "work" / "file0.db"),
              (std::set<std::string>{"Photos", "Photos/IMG_0001.JPG", "Photos/caf\xc3\xa9"}));
}

// Two names of one side that fold to one under --names both find the other
// side's entry, but a copy onto a drive that folds names would keep one of
// them: the collision is told on standard error and in every format's trouble
// list, and the sides differ.
TEST_F(CompareCommandTest, NamesOfOneSideThatFoldTogetherAreADifference) {
    // `first` has to sort before `second` by unsigned bytes, because the expected messages name
    // `first` as the entry and `second` as the one it collides with. "F" is 46 and "f" is 66 in
    // hexadecimal; in the other case "e" is 65 against c3.
    struct Case {
        const char* mode;
        std::string first, second;  // of directory one, in byte order
        std::string two;            // directory two's one name
    } cases[] = {
        {"nocase", "Foo.txt", "foo.txt", "FOO.TXT"},
        {"nfc", "cafe\xcc\x81", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Both directories are emptied first, since the names of the previous mode would otherwise
        // stay and add entries to the counts.
        fs::remove_all(tmp / "a");
        fs::remove_all(tmp / "b");
        make_entries(tmp / "a", {{c.first, 1}, {c.second, 1}, {"other", 2}});
        make_entries(tmp / "b", {{c.two, 1}, {"other", 2}});
        auto r = dircomp({"compare", "--names", c.mode, dir("a"), dir("b")});
        // Every entry finds a partner, so the collision alone has to bring about this status.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("dircomp: '" + dir("a") + "/" + c.first + "': its name and '" +
                             c.second + "' fold to one (names " + c.mode + ")"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.out.find("Names that fold together (1)"), std::string::npos) << r.out;
        // Three rows for two entries in directory two: both colliding names match its one name,
        // and "other" matches itself.
        EXPECT_NE(r.out.find("List of files in Both directories (3)"), std::string::npos) << r.out;
        auto json = dircomp({"compare", "--names", c.mode, "--format", "json", dir("a"), dir("b")});
        EXPECT_EQ(json.status, 1);
        // The text searched for starts at the opening bracket, so the collision has to be the
        // first item of the list.
        EXPECT_NE(json.out.find("\"trouble\": [\n  {\"side\": \"one\", \"name\": \"" + c.first +
                                "\", \"reason\": \"its name and '" + c.second + "' fold to one"),
                  std::string::npos)
            << json.out;
        auto csv = dircomp({"compare", "--names", c.mode, "--format", "csv", dir("a"), dir("b")});
        EXPECT_EQ(csv.status, 1);
        EXPECT_NE(csv.out.find("\ntrouble," + c.first + ","), std::string::npos) << csv.out;
        // Compared byte for byte, nothing folds.
        r = dircomp({"compare", dir("a"), dir("b")});
        EXPECT_EQ(r.err.find("fold"), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("fold"), std::string::npos) << r.out;
    }
    // Each side is looked at: in directory two, and in whole trees, where
    // directories fold as well as the files beneath them.
    fs::remove_all(tmp / "a");
    fs::remove_all(tmp / "b");
    // One additional directory on side two gives two collisions: Docs with docs, and Docs/x with
    // docs/x. The expected text below also fixes their order, the directory before the file
    // beneath it.
    make_entries(tmp / "a", {{"Docs/x", 1}});
    make_entries(tmp / "b", {{"Docs/x", 1}, {"docs/x", 1}});
    auto r = dircomp({"compare", "-r", "--fields", "name,size", "--names", "nocase", "--format",
                      "json", dir("a"), dir("b")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("{\"side\": \"two\", \"name\": \"Docs\", \"reason\": \"its name and "
                         "'docs' fold to one (names nocase)\"},\n  {\"side\": \"two\", \"name\": "
                         "\"Docs/x\", \"reason\": \"its name and 'docs/x' fold to one"),
              std::string::npos)
        << r.out;
}

TEST_F(CompareCommandTest, ContentsAreComparedForNamesMatchedLoosely) {
    // Same size and time everywhere; the contents decide.
    make_entries(tmp / "a", {{"IMG_0001.JPG", 3}, {"IMG_0002.JPG", 3}});
    make_entries(tmp / "b", {{"img_0001.jpg", 3}, {"img_0002.jpg", 3}});
    // Each text is 3 bytes long, like the sizes given above, so the sizes still agree. Date and
    // time are not among the fields, so the moment of these writes has no bearing on the result.
    write_file(tmp / "a" / "IMG_0001.JPG", "abc");
    write_file(tmp / "b" / "img_0001.jpg", "abc");
    write_file(tmp / "a" / "IMG_0002.JPG", "abc");
    write_file(tmp / "b" / "img_0002.jpg", "xyz");
    auto r = dircomp(
        {"compare", "--fields", "name,size,content", "--names", "nocase", dir("a"), dir("b")});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The 0002 pair agrees in folded name and size and differs only in its bytes, "abc" against
    // "xyz". It therefore lands in the two only-lists, each with its own side's spelling.
    EXPECT_EQ(names_in(tmp / "work" / "file0.db"), std::set<std::string>{"IMG_0001.JPG"});
    EXPECT_EQ(names_in(tmp / "work" / "files1.db"), std::set<std::string>{"IMG_0002.JPG"});
    EXPECT_EQ(names_in(tmp / "work" / "files2.db"), std::set<std::string>{"img_0002.jpg"});
}

TEST_F(CompareCommandTest, FormatsCarryTheSameRows) {
    // The name with a comma and quotes has to be escaped differently by each format: CSV wraps it
    // in quotes and doubles those inside, JSON puts a backslash before them.
    make_entries(tmp / "a", {{"same", 1}, {"with,comma \"q\"", 2}, {"one", 3}});
    make_entries(tmp / "b", {{"same", 1}, {"with,comma \"q\"", 2}, {"two", 4}});
    auto text = dircomp({"compare", dir("a"), dir("b")});
    EXPECT_NE(text.out.find("Name"), std::string::npos);
    // The date of entries made without a time of their own; with the 22:13:20 expected in the CSV
    // below it is 1700000000 in UTC.
    EXPECT_NE(text.out.find("2023-11-14"), std::string::npos);
    auto csv = dircomp({"compare", "--format", "csv", dir("a"), dir("b")});
    EXPECT_EQ(csv.status, 1);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // header comes first.
    EXPECT_EQ(csv.out.rfind("List,Name,Size,Attributes,Date,Time,Side,Reason\n", 0), 0u);
    // Eight columns, as in the header: the empty one after the size is Attributes, which this run
    // does not compare, and the two at the end are Side and Reason. JSON writes null for the same
    // absent Attributes.
    EXPECT_NE(csv.out.find("both,\"with,comma \"\"q\"\"\",2,,2023-11-14,22:13:20,,\n"),
              std::string::npos)
        << csv.out;
    EXPECT_NE(csv.out.find("one_only,one,3,"), std::string::npos);
    EXPECT_NE(csv.out.find("two_only,two,4,"), std::string::npos);
    auto json = dircomp({"compare", "--format=json", dir("a"), dir("b")});
    EXPECT_NE(
        json.out.find("\"Name\": \"with,comma \\\"q\\\"\", \"Size\": 2, \"Attributes\": null"),
        std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"two_only\": [\n  {\"Name\": \"two\""), std::string::npos);
}

// Real files of 2^60 and 2^60 + 1 bytes, sparse, where the file system takes
// them (tmpfs does): a double holds both as the same number.
TEST_F(CompareCommandTest, SizesPastTwoToThe53AreComparedAndPrintedExactly) {
    // mkdtemp replaces the X's in place, so this has to be a writable string, and it holds the
    // real path only after the call.
    std::string tmpl = "/dev/shm/dircomp-big-XXXXXX";
    if (!::mkdtemp(tmpl.data())) GTEST_SKIP() << "no /dev/shm: " << std::strerror(errno);
    const fs::path big = tmpl;
    // Declared as soon as the directory exists, so that it is removed on the early returns made by
    // GTEST_SKIP and ASSERT as well as at the end.
    struct Cleanup {
        fs::path p;
        ~Cleanup() { fs::remove_all(p); }
    } cleanup{big};
    make_entries(big / "a", {{"big", 0}, {"small", 1}});
    make_entries(big / "b", {{"big", 0}, {"small", 1}});
    // A double has 53 significant bits, so near 2^60 neighbouring values lie 256 apart on the
    // upper side and 2^60 + 1 rounds to 2^60. Any step that passed the size through a double would
    // make the two files look equal.
    const off_t two60 = off_t(1) << 60;
    if (::truncate((big / "a" / "big").c_str(), two60) != 0)
        GTEST_SKIP() << "the file system takes no file of 2^60 bytes: " << std::strerror(errno);
    ASSERT_EQ(::truncate((big / "b" / "big").c_str(), two60 + 1), 0) << std::strerror(errno);
    // truncate changes the modification time, so both files get the same one again. Otherwise they
    // could differ by time, and the test would pass without the sizes being told apart.
    for (const char* side : {"a", "b"}) {
        struct timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
        ::utimensat(AT_FDCWD, (big / side / "big").c_str(), ts, 0);
    }
    const std::string a = (big / "a").string(), b = (big / "b").string();

    auto text = dircomp({"compare", a, b});
    EXPECT_EQ(text.status, 1) << text.out << text.err;
    EXPECT_NE(text.out.find("List of files in Both directories (1)"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("1152921504606846976"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("1152921504606846977"), std::string::npos) << text.out;
    auto csv = dircomp({"compare", "--format", "csv", a, b});
    EXPECT_NE(csv.out.find("one_only,big,1152921504606846976,"), std::string::npos) << csv.out;
    EXPECT_NE(csv.out.find("two_only,big,1152921504606846977,"), std::string::npos) << csv.out;
    auto json = dircomp({"compare", "--format=json", a, b});
    EXPECT_NE(json.out.find("\"Name\": \"big\", \"Size\": 1152921504606846977,"), std::string::npos)
        << json.out;

    // The listing keeps the size as an integer, whatever reads the table.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((tmp / "work" / "files2.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // typeof gives SQLite's storage class of the value itself. A size stored as a floating-point
    // number would answer "real" here and have lost the final 1.
    const char* q = "SELECT typeof(Size), Size FROM files2 WHERE Name = 'big'";
    ASSERT_EQ(sqlite3_prepare_v2(db, q, -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "integer");
    EXPECT_EQ(sqlite3_column_int64(st, 1), two60 + 1);
    sqlite3_finalize(st);
    sqlite3_close(db);
}

TEST_F(CompareCommandTest, VerboseShowsEachStatusTextAndNoProgressOffATerminal) {
    make_entries(tmp / "a", {{"x", 1}});
    // The directory is compared with itself, so the status is 0 and standard error holds nothing
    // but the steps.
    auto r = dircomp({"compare", "--verbose", "--omit-subdirs", dir("a"), dir("a")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Get dir 1 file names...\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("delete sub directory entries file2.db...\n"), std::string::npos);
    EXPECT_EQ(r.err.find("entries read"), std::string::npos);
    // Without --verbose a successful run has to be silent on standard error.
    EXPECT_EQ(dircomp({"compare", dir("a"), dir("a")}).err, "");
}

TEST_F(CompareCommandTest, AFailedQueryExitsTwoWithItsError) {
    make_entries(tmp / "a", {{"x", 1}});
    // A directory standing at the table's path blocks the write even for root, whom permission
    // bits would not stop.
    fs::create_directories(tmp / "work" / "file0.db");  // the answer table cannot be written
    auto r = dircomp({"compare", dir("a"), dir("a")});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("file0.db"), std::string::npos) << r.err;
}

TEST_F(CompareCommandTest, AKilledRunNeverLeavesATornTable) {
    std::vector<FixtureEntry> many;
    // Directory b gets the first 15000 of these, so a complete run leaves exactly 15000 names in
    // file0.db. The run on c leaves only "old". The two outcomes cannot be confused, and a mixture
    // or a partial list equals neither.
    for (int i = 0; i < 20000; ++i)
        many.push_back({"f" + std::to_string(i), static_cast<size_t>(i % 7)});
    make_entries(tmp / "a", many);
    many.resize(15000);
    make_entries(tmp / "b", many);
    make_entries(tmp / "c", {{"old", 1}});
    ASSERT_EQ(dircomp({"compare", dir("c"), dir("c")}).status, 0);
    const std::set<std::string> before = names_in(tmp / "work" / "file0.db");

    // The delays are fractions of a run timed on this machine, so that the kills fall across its
    // whole length whether the machine is fast or slow.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dircomp({"compare", dir("a"), dir("b")}).status, 1);
    auto full = std::chrono::steady_clock::now() - start;
    const std::set<std::string> after = names_in(tmp / "work" / "file0.db");
    ASSERT_EQ(after.size(), 15000u);

    for (int k = 0; k < 24; ++k) {
        // Restore the earlier state, then kill a run at a point spread over its length.
        ASSERT_EQ(dircomp({"compare", dir("c"), dir("c")}).status, 0);
        pid_t pid = spawn_compare(dir("a"), dir("b"));
        // k = 0 kills at once and k = 23 just before the measured end. If the run is already over,
        // the signal does no harm: the process number stays reserved until waitpid collects it.
        std::this_thread::sleep_for(full * k / 24);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        for (const char* t : {"DIRCOMP.DB", "files1.db", "files2.db", "file0.db", "answer.db"}) {
            auto p = tmp / "work" / t;
            // A table that does not exist at the moment of the kill is accepted; one that exists
            // has to be whole.
            if (!fs::exists(p)) continue;
            EXPECT_TRUE(host::Table::open(p)) << t << " after a kill at " << k << "/24";
            EXPECT_TRUE(integrity_ok(p)) << t << " after a kill at " << k << "/24";
        }
        auto f0 = names_in(tmp / "work" / "file0.db");
        // Either the old or the new contents is right, depending on when the kill landed. An
        // unreadable table fails too, since names_in then returns its error text.
        EXPECT_TRUE(f0 == before || f0 == after) << "file0.db torn after a kill at " << k << "/24";
    }
}

TEST_F(CompareCommandTest, CtrlCStopsTheRunWithStatus130AndWholeTables) {
    std::vector<FixtureEntry> many;
    for (int i = 0; i < 20000; ++i) many.push_back({"f" + std::to_string(i), 1});
    make_entries(tmp / "a", many);
    many.resize(15000);
    make_entries(tmp / "b", many);
    make_entries(tmp / "c", {{"old", 1}});
    ASSERT_EQ(dircomp({"compare", dir("c"), dir("c")}).status, 0);
    const std::set<std::string> before = names_in(tmp / "work" / "file0.db");
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(dircomp({"compare", dir("a"), dir("b")}).status, 1);
    auto full = std::chrono::steady_clock::now() - start;
    const std::set<std::string> after = names_in(tmp / "work" / "file0.db");

    // Counts the runs that ended through the program's own handling, so that the test cannot pass
    // on early or late signals alone.
    int stopped = 0;
    for (int k = 1; k < 8; ++k) {
        ASSERT_EQ(dircomp({"compare", dir("c"), dir("c")}).status, 0);
        const fs::path err = tmp / "interrupted.err";
        const pid_t pid = spawn_compare(dir("a"), dir("b"), err);
        std::this_thread::sleep_for(full * k / 8);
        ::kill(pid, SIGINT);
        const RunResult st = wait_program(pid);
        // A signal that lands before the program has set up its handling (a
        // loaded machine can take that long to start it) ends it as any
        // program ends; the tables must still be whole.
        const bool early = st.signal == SIGINT;
        ASSERT_TRUE(st.signal == 0 || early) << "ended by another signal at " << k << "/8";
        // -1 stands for a run ended by the signal itself and keeps it out of both branches below.
        const int code = early ? -1 : st.status;
        // 130 is 128 + 2, the shell's way of reporting an end by SIGINT, but here the program
        // exits with it itself.
        if (code == 130) {
            ++stopped;
            EXPECT_NE(read_file(err).find("the comparison was stopped"), std::string::npos);
        } else if (!early) {
            EXPECT_EQ(code, 1) << "a run the signal reached after its last step completes";
        }
        for (const char* t : {"DIRCOMP.DB", "files1.db", "files2.db", "file0.db", "answer.db"}) {
            auto p = tmp / "work" / t;
            if (!fs::exists(p)) continue;
            EXPECT_TRUE(integrity_ok(p)) << t << " after Ctrl-C at " << k << "/8";
        }
        auto f0 = names_in(tmp / "work" / "file0.db");
        EXPECT_TRUE(f0 == before || f0 == after) << "file0.db torn by Ctrl-C at " << k << "/8";
    }
    EXPECT_GT(stopped, 0) << "no Ctrl-C stopped a run";
    // And the next run works as usual.
    EXPECT_EQ(dircomp({"compare", dir("a"), dir("b")}).status, 1);
    EXPECT_EQ(names_in(tmp / "work" / "file0.db"), after);
}

TEST_F(CompareCommandTest, TwoRunsAtOnceDoNotMixTheirTables) {
    // Each run compares one directory with itself, so its "both" list is 3000 names with one first
    // letter and its only-lists are empty. Rows from the other run would show as a second letter,
    // a wrong count or a filled only-list.
    std::vector<FixtureEntry> a, b;
    for (int i = 0; i < 3000; ++i) a.push_back({"a" + std::to_string(i), 1});
    for (int i = 0; i < 3000; ++i) b.push_back({"b" + std::to_string(i), 1});
    make_entries(tmp / "a", a);
    make_entries(tmp / "b", b);
    // Each run gets its own error file, err-a or err-b, named after the directory it compares.
    auto spawn = [&](const std::string& d) {
        return spawn_compare(d, d, tmp / ("err-" + fs::path(d).filename().string()));
    };
    for (int round = 0; round < 3; ++round) {
        // Both are started before either is waited for, so that they can overlap on the same
        // working directory.
        pid_t p1 = spawn(dir("a")), p2 = spawn(dir("b"));
        EXPECT_EQ(wait_program(p1).status, 0) << read_file(tmp / "err-a");
        EXPECT_EQ(wait_program(p2).status, 0) << read_file(tmp / "err-b");
        auto f0 = names_in(tmp / "work" / "file0.db");
        auto f1 = names_in(tmp / "work" / "files1.db");
        auto f2 = names_in(tmp / "work" / "files2.db");
        // This has to stop the test on failure, because the next line reads the first element of
        // the set.
        ASSERT_EQ(f0.size(), 3000u);
        // Which run finishes last is not fixed, so the letter is taken from the table. DIRCOMP.DB
        // then has to name that same run's directory.
        const char first = f0.begin()->front();
        for (const auto& n : f0) EXPECT_EQ(n.front(), first);  // all from one run
        EXPECT_TRUE(f1.empty());
        EXPECT_TRUE(f2.empty());
        auto pair = host::Table::open(tmp / "work" / "DIRCOMP.DB")->rows().value();
        EXPECT_EQ(std::get<std::string>(pair[0][0]), dir(first == 'a' ? "a" : "b"));
    }
}

// Without --work a run that finds the default working directory held by
// another comparison works in one of its own; with --work it waits. The lock
// is held here, as a long run would hold it.
TEST_F(CompareCommandTest, BusyDefaultWorkingDirectoryIsLeftForOneOfTheRunsOwn) {
    make_entries(tmp / "a", {{"same", 1}, {"only-a", 2}});
    make_entries(tmp / "b", {{"same", 1}});
    fs::create_directories(tmp / "temp");
    // With XDG_DATA_HOME set as below, this is the default working directory; TMPDIR is where a
    // run makes one of its own.
    const fs::path def = tmp / "xdg" / "dircomp";
    RunOptions o;
    o.env = {"XDG_DATA_HOME=" + (tmp / "xdg").string(), "TMPDIR=" + (tmp / "temp").string()};
    RunResult last;
    // Builds its command line without words(), which would add --work and take the default out of
    // play. The result is kept in `last` so that the checks can look at its output after the
    // status.
    auto run = [&](const std::vector<std::string>& options) {
        std::vector<std::string> cmd = {DIRCOMP_EXE, "compare", "--verbose"};
        cmd.insert(cmd.end(), options.begin(), options.end());
        cmd.push_back(dir("a"));
        cmd.push_back(dir("b"));
        last = run_program(cmd, o);
        return last.status;
    };
    ASSERT_EQ(run({}), 1) << last.err;  // makes the default one
    const auto before = names_in(def / "file0.db");
    // With the table gone, its mere existence later shows whether a run wrote into the busy
    // directory.
    fs::remove(def / "file0.db");
    // Takes the lock on the file the runs themselves use, and holds it until `held` is replaced
    // near the end of the test.
    auto held = host::os::FileLock::try_lock(def / ".dircomp.lock");
    ASSERT_TRUE(held && held->held());

    EXPECT_EQ(run({}), 1) << last.err;
    EXPECT_NE(last.err.find("is in use by another comparison"), std::string::npos) << last.err;
    EXPECT_NE(last.out.find("only-a"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(tmp / "temp")) << "the run's own working directory is left";
    EXPECT_FALSE(fs::exists(def / "file0.db")) << "the busy one was written";

    EXPECT_EQ(run({"--keep", dir("kept")}), 1) << last.err;
    // The private directory's tables are kept at the given place and equal those the default one
    // received from the same comparison.
    EXPECT_EQ(names_in(tmp / "kept" / "file0.db"), before);
    EXPECT_TRUE(fs::exists(tmp / "kept" / "DIRCOMP.DB"));
    // The run just above made this directory, so the same option now meets one that exists.
    EXPECT_EQ(run({"--keep", dir("kept")}), 2) << "an existing --keep directory is refused";
    // Naming a working directory and asking to keep a private one are refused together, and kept2
    // does not exist, so the pairing is the only reason.
    EXPECT_EQ(run({"--work", def.string(), "--keep", dir("kept2")}), 2);

    // With --work it waits for the holder, then writes there.
    RunOptions waiting = o;
    // Its standard error goes to a file, so that the loop below can read it while the program is
    // still running.
    waiting.err_file = tmp / "err";
    const pid_t w = start_program(
        {DIRCOMP_EXE, "--work", def.string(), "compare", dir("a"), dir("b")}, waiting);
    // The wait happens on a thread of its own, because the program cannot finish until this one
    // releases the lock.
    std::thread waiter([&] { EXPECT_EQ(wait_program(w).status, 1); });
    // Releasing the lock only after this message proves that the run really met it held; released
    // earlier, the run might start without waiting at all.
    while (read_file(tmp / "err").find("waiting for another comparison") == std::string::npos)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(fs::exists(def / "file0.db"));
    // Assigning an empty lock lets go of the held one. It has to come before the join, which
    // otherwise would wait for a program that is itself waiting for this lock.
    held = host::os::FileLock();
    waiter.join();
    EXPECT_EQ(names_in(def / "file0.db"), before);
}
