// The lazy table model: every row comes back as the table holds it, in any
// order of access, and only the blocks looked at are read.
#include "host/ui/table_model.h"

#include <random>

#include <gtest/gtest.h>

#include "temp_dir.h"

using host::ui::LazyTableModel;
using testing_support::TempDir;

namespace {

constexpr int k_rows = 3000;  // several blocks, and a last one cut short

// The number is padded with zeros so that names sort in the same order as numbers. row(5) gives
// "f000005.txt", 35 and "d"; row(6) gives "f000006.txt", 42 and an empty third column, so empty
// values are covered as well.
host::Row row(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06d.txt", i);
    return {std::string(name), static_cast<double>(i * 7), i % 5 ? host::Value{} : std::string("d"),
            std::string("2024-01-01"), std::string("12:00:00")};
}

struct Case {
    const char* name;
    bool keyed;
    bool holes;  // rows deleted in the middle (rowids no longer dense)
};

class LazyModel : public testing::TestWithParam<Case> {};

TEST_P(LazyModel, ReadsEveryRowInTableOrderWhateverTheAccessOrder) {
    TempDir d;
    const auto file = d / "FILES1.DB";
    std::vector<host::Row> rows;
    // Keyed rows are written backwards, from 3000 down to 1, so the order of writing differs from
    // the order of the key. Unkeyed rows are written from 0 up to 2999.
    for (int i = 0; i < k_rows; ++i) rows.push_back(row(GetParam().keyed ? k_rows - i : i));
    ASSERT_TRUE(
        host::write_table(file, host::file_list_layout(), rows,
                          GetParam().keyed ? std::optional<std::string>("Name") : std::nullopt));
    if (GetParam().holes) {
        auto t = host::Table::open(file, true);
        // The same position is deleted 300 times, each pass taking the row that has moved up into
        // it, which leaves 2700 of the 3000 rows.
        for (int i = 0; i < 300; ++i) ASSERT_TRUE(t->delete_row(400));
    }
    auto expected = host::Table::open(file)->rows().value();
    LazyTableModel m(host::Table::open(file).value());
    ASSERT_EQ(m.row_count(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(m.rows_read(), 0) << "opening reads no rows";

    std::vector<std::int64_t> order(expected.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::int64_t>(i);
    // The fixed seed repeats the same order on each run. 400 of the shuffled rows are checked, and
    // the last row is added so that the block at the end is read whatever the shuffle gave.
    std::shuffle(order.begin(), order.end(), std::mt19937(42));
    order.resize(400);
    order.push_back(m.row_count() - 1);
    for (auto r : order)
        for (int c = 0; c < 5; ++c)
            ASSERT_EQ(m.value(r, c), expected[static_cast<size_t>(r)][static_cast<size_t>(c)])
                << "row " << r << " column " << c;
}

INSTANTIATE_TEST_SUITE_P(Tables, LazyModel,
                         testing::Values(Case{"keyed", true, false}, Case{"unkeyed", false, false},
                                         Case{"unkeyed_with_holes", false, true},
                                         Case{"keyed_with_holes", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LazyModelReads, OnlyTheBlocksLookedAtAndCachesThem) {
    TempDir d;
    std::vector<host::Row> rows;
    for (int i = 0; i < k_rows; ++i) rows.push_back(row(i));
    ASSERT_TRUE(host::write_table(d / "T.DB", host::file_list_layout(), rows, "Name"));
    LazyTableModel m(host::Table::open(d / "T.DB").value());
    m.value(k_rows - 1, 0);  // a jump to the end
    m.value(0, 0);
    m.value(5, 3);
    const auto b = LazyTableModel::k_block_rows;
    // Rows 0 and 5 share the first block, so two blocks are read in all. Were b 1024, the last
    // would hold 3000 % 1024 = 952 rows, 1976 together; were b 1000, the remainder would be 0 and
    // the last block a full one.
    EXPECT_EQ(m.rows_read(), b + (k_rows % b ? k_rows % b : b));
}

TEST(LazyModelDisplay, WholeNumbersWithoutDecimalsTextAsStored) {
    EXPECT_EQ(LazyTableModel::display(2483121.0), "2483121");
    EXPECT_EQ(LazyTableModel::display(0.5), "0.5");
    EXPECT_EQ(LazyTableModel::display(std::string(" a b ")), " a b ");
    EXPECT_EQ(LazyTableModel::display(host::Value{}), "");
}

}  // namespace
