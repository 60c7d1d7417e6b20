// The descriptor type and the file calls of os.h: a descriptor is closed once,
// by its last owner; a link in a file's place is not followed unless asked;
// reading and writing go through a descriptor as the file holds it.
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/os/os.h"
#include "temp_dir.h"

namespace host::os {

namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

}  // namespace

TEST(FdTest, TheLastOwnerClosesTheDescriptorOnce) {
    testing_support::TempDir w;
    testing_support::write_file(w / "f", "x");
    auto opened = open_for_reading(w / "f");
    ASSERT_TRUE(opened) << opened.error().text();
    const int raw = opened->get();
    {
        Fd moved = std::move(*opened);
        EXPECT_FALSE(*opened);
        EXPECT_EQ(moved.get(), raw);
        Fd again;
        again = std::move(moved);
        EXPECT_EQ(again.get(), raw);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));

    // reset closes the one held and takes the new one; release gives it up.
    Fd a(::open((w / "f").c_str(), O_RDONLY | O_CLOEXEC));
    const int first = a.get();
    a.reset(::open((w / "f").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(is_open(first));
    const int second = a.release();
    EXPECT_FALSE(a);
    EXPECT_TRUE(is_open(second));
    ::close(second);
}

TEST(FdTest, FilesAreReadWrittenAndLookedAtThroughTheirDescriptor) {
    testing_support::TempDir w;
    auto unnamed = open_unnamed_file(w.path());
    ASSERT_TRUE(unnamed) << unnamed.error().text();
    const std::string text(100000, 'a');
    ASSERT_TRUE(write_all(*unnamed, text + "tail"));
    auto st = file_status(*unnamed);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->regular);
    EXPECT_EQ(st->size, static_cast<std::int64_t>(text.size() + 4));
    char buf[8];
    auto n = read_at(*unnamed, buf, sizeof buf, text.size());
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buf, *n), "tail");
    EXPECT_TRUE(std::filesystem::is_empty(w.path()));  // it has no name

    testing_support::write_file(w / "f", "0123456789");
    auto f = open_for_reading(w / "f");
    ASSERT_TRUE(f);
    std::string got;
    for (auto r = read_some(*f, buf, 3); r && *r > 0; r = read_some(*f, buf, 3))
        got.append(buf, *r);
    EXPECT_EQ(got, "0123456789");
    EXPECT_FALSE(write_all(*f, "x"));  // opened for reading only
}

TEST(FdTest, ALinkInAFilesPlaceIsFollowedOnlyWhenAsked) {
    testing_support::TempDir w;
    testing_support::write_file(w / "target", "t");
    std::filesystem::create_symlink(w / "target", w / "link");
    EXPECT_FALSE(open_for_reading(w / "link"));
    EXPECT_TRUE(open_for_reading(w / "link", true));

    auto as_link = file_status(w / "link", false);
    auto followed = file_status(w / "link", true);
    ASSERT_TRUE(as_link && followed);
    EXPECT_FALSE(as_link->regular);
    EXPECT_TRUE(followed->regular);
    EXPECT_EQ(followed->inode, file_status(w / "target", false)->inode);
    EXPECT_FALSE(file_status(w / "missing", true));

    ASSERT_TRUE(add_name(w / "target", w / "second"));
    EXPECT_EQ(file_status(w / "target", false)->links, 2u);
    EXPECT_TRUE(remove_name(w / "second"));
    EXPECT_FALSE(remove_name(w / "second"));
    EXPECT_EQ(file_status(w / "target", false)->links, 1u);
}

}  // namespace host::os
