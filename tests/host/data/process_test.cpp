// Running another program with an input: all of it reaches a program that
// reads it, beside the output it writes meanwhile, and one that ends
// without reading it ends nothing here.
#include <gtest/gtest.h>

#include "host/data/os.h"

namespace host::os {

namespace {

std::string many_bytes() {
    std::string s(3 * 1000 * 1000, '\0');
    for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 7 % 251);
    return s;
}

}  // namespace

TEST(RunProcessTest, TheInputReachesAProgramThatAnswersWhileItReads) {
    const std::string in = many_bytes();
    std::string got;
    auto r = run_process(
        {"cat"},
        [&](std::string_view c) {
            got.append(c);
            return Status();
        },
        in);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->status, 0);
    EXPECT_EQ(got.size(), in.size());
    EXPECT_TRUE(got == in);
}

TEST(RunProcessTest, AProgramThatLeavesItsInputUnreadEndsNothingHere) {
    // One that closes its input and goes on a while, so that the writes
    // here meet a pipe nobody reads, and one that ends at once.
    const std::pair<const char*, int> cases[] = {{"exec 0<&-; sleep 0.3; exit 3", 3},
                                                 {"exit 1", 1}};
    for (const auto& [script, status] : cases) {
        SCOPED_TRACE(script);
        auto r = run_process(
            {"sh", "-c", script}, [](std::string_view) { return Status(); }, many_bytes());
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_EQ(r->status, status);
    }
    // Without an input, standard input is empty rather than this process's.
    std::string got = "unset";
    auto r = run_process({"wc", "-c"}, [&](std::string_view c) {
        got = std::string(c);
        return Status();
    });
    ASSERT_TRUE(r);
    EXPECT_EQ(got, "0\n");
}

}  // namespace host::os
