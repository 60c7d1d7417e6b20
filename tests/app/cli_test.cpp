// Global options before or after the command word.
#include "cli.h"

#include <gtest/gtest.h>

using dircomp::parse_command_line;

// The third form puts --work=W between the two directories, so the parser has to lift the option
// out of the command's own arguments and close the gap: "a", "--work=W", "b" must leave "a", "b".
TEST(CommandLine, GlobalOptionsGoBeforeOrAfterTheCommand) {
    for (auto argv :
         {std::vector<std::string>{"--work", "W", "compare", "--fields", "name", "a", "b"},
          std::vector<std::string>{"compare", "--work", "W", "--fields", "name", "a", "b"},
          std::vector<std::string>{"compare", "--fields", "name", "a", "--work=W", "b"}}) {
        auto r = parse_command_line(argv);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.line.work, "W");
        EXPECT_EQ(r.line.command, "compare");
        // Comparing the whole vector also catches a --work or its value left behind, and a change
        // of order.
        EXPECT_EQ(r.line.args, (std::vector<std::string>{"--fields", "name", "a", "b"}));
    }
}

TEST(CommandLine, DrivesAreRepeatable) {
    // One drive is given before the command word and one after its argument, and both must be
    // kept. The capital T is looked up as 't' below, so letters are stored in lower case.
    auto r = parse_command_line({"--drive", "c=/x", "run", "cmpfixed", "--drive", "T=/y/z"});
    ASSERT_TRUE(r.error.empty());
    EXPECT_EQ(r.line.drives.at('c'), "/x");
    EXPECT_EQ(r.line.drives.at('t'), "/y/z");
    EXPECT_EQ(r.line.args, std::vector<std::string>{"cmpfixed"});
}

TEST(CommandLine, RefusesBadOptions) {
    for (auto argv :
         {std::vector<std::string>{"--drive", "cc"}, std::vector<std::string>{"--drive", "1=/x"},
          std::vector<std::string>{"--work"}, std::vector<std::string>{"--printer", "lp0"},
          std::vector<std::string>{"--frobnicate"}}) {
        EXPECT_FALSE(parse_command_line(argv).error.empty()) << argv[0];
    }
}

// dircomp DIR1 [DIR2]: words that are no command open the main form with them.
TEST(CommandLine, DirectoriesForTheMainFormAndCommandWords) {
    // An empty command stands for the main form. In the rows with error set, command and args are
    // only fillers.
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        std::string command;
        std::vector<std::string> args;
        bool error;
    } cases[] = {
        {"two absolute directories", {"/a", "/b"}, "", {"/a", "/b"}, false},
        {"one relative with a separator", {"./x"}, "", {"./x"}, false},
        {"a host path", {"c:\\velkor"}, "", {"c:\\velkor"}, false},
        {"an existing name", {"."}, "", {"."}, false},
        {"a command word wins", {"compare", "a", "b"}, "compare", {"a", "b"}, false},
        {"a command word after a directory is one",
         {"/a", "compare"},
         "",
         {"/a", "compare"},
         false},
        {"after --, a command word is a directory", {"--", "compare"}, "", {"compare"}, false},
        {"a word that reads as no path is an unknown command", {"compar"}, "compar", {}, false},
        {"three directories", {"/a", "/b", "/c"}, "", {}, true},
        {"a command's option without the command", {"/a", "--verbose"}, "", {}, true},
    };
    for (const auto& c : cases) {
        auto r = parse_command_line(c.argv);
        EXPECT_EQ(!r.error.empty(), c.error) << c.name << ": " << r.error;
        // A refused line promises nothing about its other fields, so they are not compared.
        if (c.error) continue;
        // For "compar" this expects the word itself and no error: the parser passes an unknown
        // command on, and its caller has to check it.
        EXPECT_EQ(r.line.command, c.command) << c.name;
        EXPECT_EQ(r.line.args, c.args) << c.name;
    }
}

TEST(CommandLine, EachCommandHasItsOwnHelp) {
    for (const char* c : {"compare", "qbe", "run", "screenshots", "snapshot"}) {
        const auto help = dircomp::command_usage(c);
        // Searching backwards from position 0 can match only at the start, so 0 means the help
        // begins with this usage line and npos that it does not.
        EXPECT_EQ(help.rfind(std::string("Usage: dircomp ") + c, 0), 0u) << c;
        EXPECT_TRUE(dircomp::is_command(c));
    }
    EXPECT_EQ(dircomp::command_usage("frobnicate"), "");
}

TEST(CommandLine, RelativeDirectoriesAreTakenFromTheCurrentOneHostPathsAsGiven) {
    // Taken at run time, because the expected paths depend on where the test is started.
    const auto cwd = std::filesystem::current_path().string();
    EXPECT_EQ(dircomp::command_line_directory("sub/"), cwd + "/sub");
    EXPECT_EQ(dircomp::command_line_directory("."), cwd);
    // These must come back byte for byte, with backslash and letter case untouched.
    for (const char* kept : {"/abs/dir", "c:\\velkor", ":work:x", ":WORK:x"})
        EXPECT_EQ(dircomp::command_line_directory(kept), kept);
}
