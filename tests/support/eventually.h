// Waiting on a condition in a GUI test, as a value a GoogleTest assertion can
// check: EXPECT_TRUE(eventually([&] { return w->hasFocus(); })). Events are
// processed while it waits; the condition is tested once more at the end, so a
// condition that turns true just at the deadline still counts.
#pragma once

#include <chrono>
#include <utility>

#include <QTest>

#include <gtest/gtest.h>

namespace testing_support {

inline constexpr std::chrono::milliseconds k_eventually_timeout{5000};

template <class Condition>
testing::AssertionResult eventually(Condition&& condition,
                                    std::chrono::milliseconds timeout = k_eventually_timeout) {
    if (QTest::qWaitFor([&] { return static_cast<bool>(condition()); },
                        static_cast<int>(timeout.count())))
        return testing::AssertionSuccess();
    if (condition()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "still false after " << timeout.count() << " ms";
}

// Processes events for a while and reports whether the condition held all the
// time (for "stays so" checks, which a wait for the opposite cannot give).
template <class Condition>
testing::AssertionResult stays(Condition&& condition, std::chrono::milliseconds span) {
    const bool turned = QTest::qWaitFor([&] { return !static_cast<bool>(condition()); },
                                        static_cast<int>(span.count()));
    if (!turned) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "turned false within " << span.count() << " ms";
}

}  // namespace testing_support
