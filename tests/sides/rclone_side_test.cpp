// What rclone's listing says, read back: names as rclone shows them, and its
// times.
#include "sides/rclone_side.h"

#include <gtest/gtest.h>

namespace dircomp {
namespace {

// Each name as rclone lists it (checked against rclone itself by
// tests/app/rclone_sides_test.sh) and the bytes it stands for.
TEST(RcloneNames, ShownNamesTurnBackIntoTheirBytes) {
    const struct {
        const char* shown;
        const char* bytes;
    } cases[] = {
        {"plain", "plain"},
        {"odd\xe2\x90\x81\xe2\x90\x8aname", "odd\x01\nname"},  // U+2401 U+240A
        {"del\xe2\x90\xa1", "del\x7f"},                        // U+2421
        {"pic\xe2\x80\x9b\xe2\x90\x81", "pic\xe2\x90\x81"},    // U+201B U+2401: the picture
        {"\xe2\x90\x80", "\xe2\x90\x80"},                      // U+2400 is itself
        {"\xe2\x80\x9b\xe2\x90\x80", "\xe2\x80\x9b\xe2\x90\x80"},
        // A U+201B of the name is shown as two, three as four; one more goes
        // before a picture that is part of the name.
        {"quo\xe2\x80\x9b\xe2\x80\x9bte", "quo\xe2\x80\x9bte"},
        {"e\xe2\x80\x9b\xe2\x80\x9b", "e\xe2\x80\x9b"},
        {"q\xe2\x80\x9b\xe2\x80\x9b\xe2\x80\x9b\xe2\x80\x9bt",
         "q\xe2\x80\x9b\xe2\x80\x9b\xe2\x80\x9bt"},
        {"\xe2\x80\x9b\xe2\x80\x9b\xe2\x80\x9b\xe2\x90\x81", "\xe2\x80\x9b\xe2\x90\x81"},
        {"sub/\xe2\x90\x89tab", "sub/\ttab"},
        {"x\xef\xbc\x8fy", "x\xef\xbc\x8fy"},  // a full-width solidus stays
    };
    for (const auto& c : cases) EXPECT_EQ(rclone_name_bytes(c.shown), c.bytes) << c.shown;
}

TEST(RcloneTimes, Rfc3339TimesAndTheirZones) {
    const struct {
        const char* text;
        bool ok;
        std::int64_t seconds;
        std::uint32_t nsec;
    } cases[] = {
        {"1970-01-01T00:00:00Z", true, 0, 0},
        {"2001-02-03T04:05:06.123456789Z", true, 981173106, 123456789},
        {"2001-02-03T04:05:06.5Z", true, 981173106, 500000000},
        {"2001-02-03T05:05:06+01:00", true, 981173106, 0},
        {"2001-02-02T23:35:06-04:30", true, 981173106, 0},
        {"1969-12-31T23:59:59Z", true, -1, 0},
        {"2001-02-03T04:05:06.1234567891Z", true, 981173106, 123456789},
        {"2001-02-03T04:05:06", false, 0, 0},
        {"2001-02-03 04:05:06Z", false, 0, 0},
        {"2001-13-03T04:05:06Z", false, 0, 0},
        {"2001-02-03T04:05:06.Z", false, 0, 0},
        {"2001-02-03T04:05:06Zjunk", false, 0, 0},
    };
    for (const auto& c : cases) {
        std::int64_t s = 0;
        std::uint32_t n = 0;
        ASSERT_EQ(parse_rfc3339(c.text, s, n), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(s, c.seconds) << c.text;
        EXPECT_EQ(n, c.nsec) << c.text;
    }
}

}  // namespace
}  // namespace dircomp
