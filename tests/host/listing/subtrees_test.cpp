// Striking what lies beneath directories from a file-list table.
#include "host/listing/subtrees.h"

#include <set>

#include <gtest/gtest.h>

#include "host/tables/table.h"
#include "temp_dir.h"

using namespace host;

TEST(StrikeSubtrees, TakesWhatLiesBeneathAndNothingBeside) {
    testing_support::TempDir tmp;
    const auto file = tmp / "files2.db";
    std::vector<Row> rows;
    for (const char* n : {"a", "a/b", "a/b/c", "a/b/c/d", "a-b", "a/bc", "a0", "ab/x", "x/a/b"})
        rows.push_back({std::string(n), 1.0, std::monostate{}, std::monostate{}, std::monostate{}});
    ASSERT_TRUE(write_table(file, file_list_layout(), rows, std::string("Name")));
    auto names = [&] {
        std::set<std::string> out;
        for (auto& r : Table::open(file)->rows().value()) out.insert(std::get<std::string>(r[0]));
        return out;
    };
    ASSERT_TRUE(strike_subtrees(file, {"a/b"}));
    EXPECT_EQ(names(), (std::set<std::string>{"a", "a/b", "a-b", "a/bc", "a0", "ab/x", "x/a/b"}));
    ASSERT_TRUE(strike_subtrees(file, {"a", "x"}));
    EXPECT_EQ(names(), (std::set<std::string>{"a", "a-b", "a0", "ab/x"}));
    EXPECT_TRUE(strike_subtrees(file, {}));
    EXPECT_FALSE(strike_subtrees(tmp / "missing.db", {"a"}));
}
