// Contents from the window: "Also compare file contents" in Options >
// Comparison settings..., kept as the user's setting and honoured by "Compare
// Directory Files" whatever the check boxes select.
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

#include <QAction>

#include <gtest/gtest.h>

#include "main_form_window.h"

using namespace host::ui;
using testing_support::write_file;

namespace {

// Same size and time on both sides; `bytes_two` may differ in content.
void twin(const std::filesystem::path& one, const std::filesystem::path& two,
          const std::string& bytes, const std::string& bytes_two) {
    write_file(one, bytes);
    write_file(two, bytes_two);
    struct timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const auto& p : {one, two}) ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

class MainFormContents : public testing_support::MainFormWindow {
  protected:
    void SetUp() override {
        // The hashes go to the test's own cache, and their key to its own
        // config folder, never the user's.
        ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        MainFormWindow::SetUp();
    }
    void TearDown() override {
        MainFormWindow::TearDown();
        ::unsetenv("XDG_CACHE_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
    }
    void make_dirs() override {
        twin(dir_ / "one" / "same.bin", dir_ / "two" / "same.bin", "twelve bytes", "twelve bytes");
        twin(dir_ / "one" / "copy.bin", dir_ / "two" / "copy.bin", "twelve bytes", "twelve bytez");
    }
    // Options > Comparison settings..., "Also compare file contents" clicked, OK.
    void tick_contents() { EXPECT_TRUE(click_setting("compare_contents")); }
};

}  // namespace

TEST_F(MainFormContents, TheSettingFindsTheDamagedCopyAndIsKept) {
    compare();  // the default fields: the damaged copy passes
    EXPECT_EQ(names_in("file0.db"), (std::set<std::string>{"copy.bin", "same.bin"}));
    EXPECT_EQ(host::Table::open(dir_ / "files1.db")->field_index("Content"), -1)
        << "without the setting the tables are as they always were";

    tick_contents();
    EXPECT_TRUE(env_.content.compare);
    EXPECT_TRUE(load_comparison_settings().compare_contents);
    window_->edit_data_action()->trigger();
    compare();
    EXPECT_EQ(names_in("file0.db"), std::set<std::string>{"same.bin"});
    EXPECT_EQ(names_in("files1.db"), std::set<std::string>{"copy.bin"});
    EXPECT_EQ(names_in("files2.db"), std::set<std::string>{"copy.bin"});
    const auto& m = window_->screen().messages();
    EXPECT_NE(std::find(m.begin(), m.end(), "compare file contents..."), m.end());
    EXPECT_EQ(m.back(), "Found 1 in both, 1 only in directory 1, 1 only in directory 2.")
        << "the run's steps give way to what it found";
    EXPECT_TRUE(boxes_.shown().empty());

    // A new window starts with the kept setting.
    window_.reset();
    env_.content = {};
    HostWindow again(env_, boxes_, forms_);
    EXPECT_TRUE(env_.content.compare);
}
