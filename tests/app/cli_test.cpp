// Global options before or after the command word.
#include "cli.h"

#include <gtest/gtest.h>

using dircomp::parse_command_line;

TEST(CommandLine, GlobalOptionsGoBeforeOrAfterTheCommand) {
    for (auto argv : {std::vector<std::string>{"--work", "W", "compare", "--fields", "name", "a", "b"},
                      std::vector<std::string>{"compare", "--work", "W", "--fields", "name", "a", "b"},
                      std::vector<std::string>{"compare", "--fields", "name", "a", "--work=W", "b"}}) {
        auto r = parse_command_line(argv);
        ASSERT_TRUE(r.error.empty()) << r.error;
        EXPECT_EQ(r.line.work, "W");
        EXPECT_EQ(r.line.command, "compare");
        EXPECT_EQ(r.line.args, (std::vector<std::string>{"--fields", "name", "a", "b"}));
    }
}

TEST(CommandLine, DrivesAreRepeatable) {
    auto r = parse_command_line({"--drive", "c=/x", "run", "cmpfixed", "--drive", "T=/y/z"});
    ASSERT_TRUE(r.error.empty());
    EXPECT_EQ(r.line.drives.at('c'), "/x");
    EXPECT_EQ(r.line.drives.at('t'), "/y/z");
    EXPECT_EQ(r.line.args, std::vector<std::string>{"cmpfixed"});
}

TEST(CommandLine, RefusesBadOptions) {
    for (auto argv : {std::vector<std::string>{"--drive", "cc"},
                      std::vector<std::string>{"--drive", "1=/x"},
                      std::vector<std::string>{"--work"},
                      std::vector<std::string>{"--printer", "lp0"},
                      std::vector<std::string>{"--frobnicate"}}) {
        EXPECT_FALSE(parse_command_line(argv).error.empty()) << argv[0];
    }
}
