// Whole trees from the window: Options > Comparison settings... kept as the
// user's settings, honoured by "Compare Directory Files", and one box after a
// run that could not compare everything.
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/mount.h>

#include <QAction>

#include <gtest/gtest.h>

#include "fixture_dirs.h"
#include "main_form_window.h"

using namespace host::ui;
using testing_support::write_file;

namespace {

class MainFormTrees : public testing_support::MainFormWindow {
  protected:
    void make_dirs() override {
        write_file(dir_ / "one" / "2024" / "IMG_0001.JPG", "a");
        write_file(dir_ / "one" / "2024" / "IMG_0002.JPG", "b");
        write_file(dir_ / "two" / "2024" / "IMG_0001.JPG", "a");
        testing_support::set_times_below(dir_ / "one");
        testing_support::set_times_below(dir_ / "two");
    }
    // Options > Comparison settings..., "Compare whole trees" clicked, OK.
    void tick_whole_trees() { EXPECT_TRUE(click_setting("whole_trees")); }
};

}  // namespace

TEST_F(MainFormTrees, TheSettingIsKeptAndTheCompareButtonHonoursIt) {
    compare();  // one level: 2024 agrees, nothing below it is listed
    EXPECT_EQ(names_in("files1.db"), std::set<std::string>{});
    EXPECT_EQ(window_->screen().messages().at(0), "Get dir 1 file names...");

    tick_whole_trees();
    EXPECT_TRUE(env_.listing.whole_trees);
    EXPECT_TRUE(load_comparison_settings().listing.whole_trees);  // the user's, kept
    window_->edit_data_action()->trigger();
    compare();
    EXPECT_EQ(names_in("files1.db"), std::set<std::string>{"2024/IMG_0002.JPG"});
    EXPECT_EQ(names_in("file0.db"), (std::set<std::string>{"2024", "2024/IMG_0001.JPG"}));
    const auto& m = window_->screen().messages();
    EXPECT_NE(std::find(m.begin(), m.end(), "Get dir 1 file names, whole tree..."), m.end());
    EXPECT_TRUE(boxes_.shown().empty());

    // A new window starts with the kept setting.
    window_.reset();
    env_.listing = {};
    HostWindow again(env_, boxes_, forms_);
    EXPECT_TRUE(env_.listing.whole_trees);
}

TEST_F(MainFormTrees, OneBoxAfterARunThatCouldNotCompareEverything) {
    std::filesystem::create_directories(dir_ / "one" / "2024" / "loop");
    if (::mount((dir_ / "one").c_str(), (dir_ / "one" / "2024" / "loop").c_str(), nullptr, MS_BIND,
                nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (" << std::strerror(errno)
                     << "), so no directory loop can be made";
    tick_whole_trees();
    window_->edit_data_action()->trigger();
    compare();
    ::umount2((dir_ / "one" / "2024" / "loop").c_str(), MNT_DETACH);
    ASSERT_EQ(boxes_.shown().size(), 1u);
    EXPECT_EQ(boxes_.shown()[0].title, k_trouble_title);
    EXPECT_NE(boxes_.shown()[0].text.find("one: 2024/loop"), std::string::npos)
        << boxes_.shown()[0].text;
}
