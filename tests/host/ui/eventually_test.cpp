// The tests' waiting helper: a condition that never holds fails the check
// (where the Qt Test wait macros reported nothing to GoogleTest), and one
// that comes true while events are processed passes.
#include "eventually.h"

#include <QTimer>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using testing_support::eventually;
using testing_support::stays;

TEST(Eventually, AConditionThatNeverHoldsIsAFailure) {
    const auto r = eventually([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_FALSE(r);
    EXPECT_NE(std::string(r.message()).find("still false"), std::string::npos);
    // And the test that checks it fails, with the message.
    EXPECT_NONFATAL_FAILURE(
        EXPECT_TRUE(eventually([] { return false; }, std::chrono::milliseconds(20))),
        "still false after 20 ms");
}

TEST(Eventually, AConditionMadeTrueByAnEventPasses) {
    bool done = false;
    QTimer::singleShot(20, [&] { done = true; });
    EXPECT_TRUE(eventually([&] { return done; }));
}

TEST(Stays, AConditionThatTurnsFalseIsAFailure) {
    bool ok = true;
    QTimer::singleShot(10, [&] { ok = false; });
    EXPECT_FALSE(stays([&] { return ok; }, std::chrono::milliseconds(500)));
    EXPECT_TRUE(stays([] { return true; }, std::chrono::milliseconds(30)));
}
