// Comparisons with an example element: the ranges of a group, and the SQL of
// a band against the merge's test on the same values, blanks included.
#include "host/qbe/qbe_band.h"

#include <cmath>

#include <gtest/gtest.h>

#include "host/tables/sqlite_db.h"

using namespace host;
using namespace host::qbe;

namespace {

TEST(Band, GroupsGiveTheirRange) {
    EXPECT_EQ(interval_of({{CompareOp::Ge, -2}, {CompareOp::Le, 2}}), (Interval{-2.0, 2.0}));
    EXPECT_EQ(interval_of({{CompareOp::Eq, 3600}}), (Interval{3600.0, 3600.0}));
    EXPECT_EQ(interval_of({{CompareOp::Ge, 1}}), (Interval{1.0, std::nullopt}));
    EXPECT_EQ(interval_of({{CompareOp::Ge, 1}, {CompareOp::Ge, 5}, {CompareOp::Le, 9}}),
              (Interval{5.0, 9.0}));
    EXPECT_EQ(reversed({{1.0, 3.0}, {std::nullopt, 0.0}}),
              (std::vector<Interval>{{-3.0, -1.0}, {-0.0, std::nullopt}}));
    EXPECT_FALSE(compares_with_element(CompareOp::Gt));
    EXPECT_FALSE(compares_with_element(CompareOp::Ne));
}

// The merge evaluates bands without SQL: both must say the same for every
// pair of values, blanks and an open range included.
TEST(Band, MergeTestAgreesWithTheSql) {
    auto db = sql::Db::open(":memory:", sql::Db::Mode::Create);
    ASSERT_TRUE(db);
    const std::vector<std::vector<Interval>> bands = {
        {{-2.0, 2.0}},         {{-3602.0, -3598.0}, {-2.0, 2.0}, {3598.0, 3602.0}}, {{0.0, 0.0}},
        {{1.0, std::nullopt}}, {{std::nullopt, -1.0}, {1.0, std::nullopt}},
    };
    const std::vector<std::optional<double>> values = {
        std::nullopt, 0, 1, 2, 3, -2, -3, 3600, 3602, 3603, 1700000000, 1700000002.0, 0.5};
    for (const auto& band : bands)
        for (const auto& x : values)
            for (const auto& e : values) {
                std::vector<Value> params;
                const std::string sql =
                    "SELECT coalesce(" + band_sql("?", "?", band, params) + ", 0)";
                // The field and the value stand first, bound in the order of their ?.
                auto st = db->prepare(sql);
                ASSERT_TRUE(st) << sql;
                int p = 1;
                auto bind_v = [&](const std::optional<double>& v) {
                    v ? (void)st->bind_double(p++, *v) : (void)st->bind_null(p++);
                };
                bind_v(x);
                bind_v(e);
                for (const auto& r : band) {
                    if (r.lo) {
                        bind_v(x);
                        bind_v(e);
                        ASSERT_TRUE(st->bind_double(p++, *r.lo));
                    }
                    if (r.hi) {
                        bind_v(x);
                        bind_v(e);
                        ASSERT_TRUE(st->bind_double(p++, *r.hi));
                    }
                    if (!r.lo && !r.hi) {
                        bind_v(x);
                        bind_v(e);
                    }
                }
                ASSERT_TRUE(st->step().value());
                EXPECT_EQ(st->column_int(0) != 0, band_agrees(x, e, band))
                    << sql << " x=" << (x ? *x : NAN) << " e=" << (e ? *e : NAN);
            }
}

}  // namespace
