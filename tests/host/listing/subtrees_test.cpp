// Striking what lies beneath directories from a file-list table.
#include "host/listing/subtrees.h"

#include <set>

#include <gtest/gtest.h>

#include "host/tables/catalog.h"
#include "host/tables/table.h"
#include "host/tables/table_memo.h"
#include "temp_dir.h"

using namespace host;

// The same records go whether the table's records are in memory (the table is
// written anew from those left, and they stay in memory) or only in its file
// (deleted there).
TEST(StrikeSubtrees, TakesWhatLiesBeneathAndNothingBeside) {
    for (const bool remembered : {false, true}) {
        SCOPED_TRACE(remembered ? "in memory" : "in the file");
        testing_support::TempDir tmp;
        const auto file = tmp / "files2.db";
        {
            // The inner scope ends the builder's life before the table is read or struck.
            auto b = TableBuilder::create(file, file_list_layout(), std::string("Name"));
            ASSERT_TRUE(b);
            // Must be asked for before records are added, so that memory holds them all.
            if (remembered) b->keep_in_memory();
            for (const char* n :
                 {"a", "a-b", "a/b", "a/b/c", "a/b/c/d", "a/bc", "a0", "ab/x", "x/a/b"})
                ASSERT_TRUE(b->add(
                    {std::string(n), 1.0, std::monostate{}, std::monostate{}, std::monostate{}}));
            ASSERT_TRUE(b->commit());
        }
        // Confirms that each round starts in its intended state; otherwise both might test the
        // same path.
        ASSERT_EQ(static_cast<bool>(written_tables().records(file)), remembered);
        // Reads the names from the file and, if records are in memory, checks that both hold the
        // same ones.
        auto names = [&] {
            std::set<std::string> out;
            for (auto& r : Table::open(file)->rows().value())
                out.insert(std::get<std::string>(r[0]));
            if (auto m = written_tables().records(file)) {
                std::set<std::string> kept;
                m->for_each([&](const MemoValue* v) { kept.insert(std::string(v[0].text())); });
                EXPECT_EQ(kept, out) << "the records in memory are the file's";
            } else {
                EXPECT_FALSE(remembered) << "the records stay in memory";
            }
            return out;
        };
        // Only a/b/c and a/b/c/d go: the directory's own record stays, and a/bc merely shares its
        // first letters.
        ASSERT_TRUE(strike_subtrees(file, {"a/b"}, written_tables()));
        EXPECT_EQ(names(),
                  (std::set<std::string>{"a", "a/b", "a-b", "a/bc", "a0", "ab/x", "x/a/b"}));
        // The directories come unsorted, and "x" has no record of its own. "a-b" and "a0" sort
        // just before and after the names starting "a/", as "-", "/" and "0" are neighbouring
        // bytes here, so a range one step too wide would take them.
        ASSERT_TRUE(strike_subtrees(file, {"x", "a"}, written_tables()));
        EXPECT_EQ(names(), (std::set<std::string>{"a", "a-b", "a0", "ab/x"}));
        // An empty list, or a directory with nothing beneath it, succeeds and changes nothing; a
        // missing table fails.
        EXPECT_TRUE(strike_subtrees(file, {}, written_tables()));
        EXPECT_TRUE(strike_subtrees(file, {"zz"}, written_tables()));
        EXPECT_EQ(names(), (std::set<std::string>{"a", "a-b", "a0", "ab/x"}));
        EXPECT_FALSE(strike_subtrees(tmp / "missing.db", {"a"}, written_tables()));
    }
}
