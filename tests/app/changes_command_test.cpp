// The compare command's derived lists as a user meets them: --brief, --lists,
// --changes, --one-way, and names0 read by xargs -0.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "fixture_dirs.h"
#include "run_program.h"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

using Outcome = RunResult;

class ChangesCommandTest : public ::testing::Test {
  protected:
    // `dircomp compare ARGS a b` on this test's directories; `pipe` is a
    // shell command its output goes through.
    Outcome compare(const std::vector<std::string>& args, const std::string& pipe = "") {
        std::vector<std::string> cmd = {DIRCOMP_EXE, "--work", (tmp / "work").string(), "compare"};
        cmd.insert(cmd.end(), args.begin(), args.end());
        cmd.push_back((tmp / "a").string());
        cmd.push_back((tmp / "b").string());
        if (pipe.empty()) return run_program(cmd);
        // Through the shell for the pipe, whose status is the status.
        Outcome r = run_program(
            {"bash", "-c",
             shell_words(cmd) + " 2>" + shell_words({(tmp / "err").string()}) + " | " + pipe});
        r.err = read_file(tmp / "err");
        return r;
    }

    // One of each: the same, changed in size, moved to another folder, only
    // in one, only in two.
    void backup_pair() {
        make_entries(
            tmp / "a",
            {{"same", 1}, {"grown", 2}, {"old/photo", 7, 1700000100}, {"lost", 3, 1600000000}});
        make_entries(tmp / "b", {{"same", 1},
                                 {"grown", 4},
                                 {"new/photo-renamed", 7, 1700000100},
                                 {"extra", 5, 1600000000}});
        set_times_below(tmp / "a" / "old");
        set_times_below(tmp / "b" / "new");
        // The folders differ by name only: they stay in the only-lists.
    }

    TempDir tmp;
};

TEST_F(ChangesCommandTest, BriefTellsEachDifferenceOnceAndNothingWhenSame) {
    backup_pair();
    const Outcome o = compare({"-r", "--brief"});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out,
              "Only in one: lost\n"
              "Only in one: old\n"
              "Only in two: extra\n"
              "Only in two: new\n"
              "Changed (s): grown\n"
              "Moved: old/photo -> new/photo-renamed\n");

    fs::remove_all(tmp / "b");
    fs::copy(tmp / "a", tmp / "b", fs::copy_options::recursive);
    set_times_below(tmp / "a");
    set_times_below(tmp / "b");
    const Outcome same = compare({"-r", "-q"});
    EXPECT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(same.out, "");
}

TEST_F(ChangesCommandTest, ListsChooseWhatIsPrinted) {
    backup_pair();
    const Outcome o = compare({"-r", "--lists", "changed,moved"});
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(o.out.find("List of files"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Changed entries (1)"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("Moved or renamed (1; matched by size, date and time; 0 ambiguous)"),
              std::string::npos)
        << o.out;

    // --changes adds the two lists to the three comparison lists.
    const Outcome all = compare({"-r", "--changes"});
    for (const char* caption :
         {"List of files in Both directories (1)", "List of files in Directory ONE only (4)",
          "List of files in Directory TWO only (4)", "Changed entries (1)", "Moved or renamed (1"})
        EXPECT_NE(all.out.find(caption), std::string::npos) << caption << "\n" << all.out;

    const Outcome bad = compare({"--lists", "both,changes"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown list"), std::string::npos) << bad.err;
}

TEST_F(ChangesCommandTest, OneWayCountsOnlyWhatTwoLacksOrHoldsOtherwise) {
    struct Case {
        const char* what;
        std::vector<FixtureEntry> two;
        int status;
    } cases[] = {
        {"extras in two", {{"kept", 1}, {"extra", 2}}, 0},
        {"changed in two", {{"kept", 9}}, 1},
        {"missing from two", {{"other", 1, 1600000000}}, 1},
    };
    for (const auto& c : cases) {
        fs::remove_all(tmp / "a");
        fs::remove_all(tmp / "b");
        make_entries(tmp / "a", {{"kept", 1}});
        make_entries(tmp / "b", c.two);
        const Outcome o = compare({"--one-way", "--brief"});
        EXPECT_EQ(o.status, c.status) << c.what << "\n" << o.out << o.err;
        // Extras are listed all the same.
        if (c.status == 0) {
            EXPECT_EQ(o.out, "Only in two: extra\n") << c.what;
        }
    }
}

TEST_F(ChangesCommandTest, MovesByContentReadTheCandidatesAndRefuteOtherBytes) {
    backup_pair();
    // Same size and time as "doc", other bytes: a move by fields, not by content.
    make_entries(tmp / "a", {{"doc", 5, 1650000000}});
    make_entries(tmp / "b", {{"report", 0, 1650000000}});
    write_file(tmp / "b" / "report", "yyyyy");
    const struct timespec ts[2] = {{1650000000, 0}, {1650000000, 0}};
    ::utimensat(AT_FDCWD, (tmp / "b" / "report").c_str(), ts, 0);

    const Outcome fields = compare({"-r", "--brief", "--lists", "moved"});
    EXPECT_EQ(fields.out, "Moved: doc -> report\nMoved: old/photo -> new/photo-renamed\n");
    const Outcome content = compare({"-r", "--brief", "--moves=content"});
    EXPECT_EQ(content.status, 1) << content.err;
    EXPECT_EQ(content.out,
              "Only in one: doc\n"
              "Only in one: lost\n"
              "Only in one: old\n"
              "Only in two: extra\n"
              "Only in two: new\n"
              "Only in two: report\n"
              "Changed (s): grown\n"
              "Moved: old/photo -> new/photo-renamed\n");
    // The outputs say how the moves were matched.
    const Outcome text = compare({"-r", "--changes", "--moves", "content"});
    EXPECT_NE(text.out.find("Moved or renamed (1; matched by size, date and time and by content, "
                            "1 told apart by content; 0 ambiguous)"),
              std::string::npos)
        << text.out;
    const Outcome json = compare({"-r", "--format", "json", "--moves=content"});
    EXPECT_NE(json.out.find("\"by\": \"content\""), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("\"by\": \"fields\""), std::string::npos) << json.out;
    const Outcome by_fields = compare({"-r", "--format", "json"});
    EXPECT_NE(by_fields.out.find("\"by\": \"fields\""), std::string::npos) << by_fields.out;

    // Both files must be read here: a snapshot side is refused, as is another word.
    const auto snap = (tmp / "b.snap").string();
    ASSERT_EQ(run_program({DIRCOMP_EXE, "snapshot", "-r", (tmp / "b").string(), "-o", snap}).status,
              0);
    fs::remove_all(tmp / "b");
    fs::copy(snap, tmp / "b");
    const Outcome refused = compare({"-r", "--moves=content"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("is not a directory of this machine"), std::string::npos)
        << refused.err;
    EXPECT_EQ(compare({"--moves=bytes"}).status, 2);
}

TEST_F(ChangesCommandTest, Names0PassesEveryByteToXargs) {
    // A Latin-1 name, a newline and a quote: each reaches xargs as it is, so
    // ls finds the very file in directory one.
    const std::vector<std::string> names = {"caf\xe9.txt", "two\nlines", "it's", "plain"};
    std::vector<FixtureEntry> one;
    for (const auto& n : names) one.push_back({n, 1});
    make_entries(tmp / "a", one);
    make_entries(tmp / "b", {{"plain", 1}});
    const Outcome o = compare({"--format", "names0"});
    EXPECT_EQ(o.status, 1) << o.err;
    // Directory one's only-list, in its key order.
    EXPECT_EQ(o.out, std::string("caf\xe9.txt\0it's\0two\nlines\0", 24));

    const Outcome listed =
        compare({"--format", "names0"}, "(cd " + (tmp / "a").string() + " && xargs -0 ls -d --)");
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("caf\xe9.txt\n"), std::string::npos) << listed.out;
}

}  // namespace
