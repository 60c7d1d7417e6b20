// Matching tolerances from the window: the rows of Options > Comparison
// settings... set as a user sets them, kept as the user's settings, and
// honoured by "Compare Directory Files", with the status line naming them.
#include <set>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QSettings>
#include <QSpinBox>

#include <gtest/gtest.h>

#include "fixture_dirs.h"
#include "main_form_window.h"

using namespace host::ui;

namespace {

class MainFormTolerances : public testing_support::MainFormWindow {
  protected:
    void make_dirs() override {
        // A copy two seconds newer under another letter case, and one an hour off.
        testing_support::make_entries(
            dir_ / "one", {{"IMG_0001.JPG", 3, 1700000000}, {"clock.txt", 4, 1700000000}});
        testing_support::make_entries(
            dir_ / "two", {{"img_0001.jpg", 3, 1700000002}, {"clock.txt", 4, 1700003600}});
    }
};

}  // namespace

TEST_F(MainFormTolerances, TheRowsAreKeptAndTheCompareButtonHonoursThem) {
    compare();  // exact: nothing agrees
    EXPECT_EQ(names_in("file0.db"), std::set<std::string>{});
    EXPECT_EQ(window_->screen().messages().at(2), "set query options...");

    bool defaults_shown = false;
    EXPECT_TRUE(edit_comparison_settings([&](QDialog& d) {
        auto* window = d.findChild<QSpinBox*>("time_window");
        auto* shift = d.findChild<QCheckBox*>("ignore_hour_shift");
        auto* names = d.findChild<QComboBox*>("names");
        ASSERT_TRUE(window && shift && names);
        defaults_shown = window->value() == 0 && !shift->isChecked() && names->currentIndex() == 0;
        window->setFocus();
        window->selectAll();
        QTest::keyClicks(window, "2");
        QTest::mouseClick(shift, Qt::LeftButton, {}, QPoint(5, shift->height() / 2));
        names->setFocus();
        QTest::keyClick(names, Qt::Key_End);  // the last: any form and letter case
    }));
    EXPECT_TRUE(defaults_shown);
    EXPECT_EQ(env_.matching, (host::MatchOptions{2, true, host::NameMatch::NoCase}));
    EXPECT_EQ(load_comparison_settings().matching, env_.matching);  // the user's, kept

    window_->edit_data_action()->trigger();
    compare();
    EXPECT_EQ(names_in("file0.db"), (std::set<std::string>{"IMG_0001.JPG", "clock.txt"}));
    EXPECT_EQ(names_in("files2.db"), std::set<std::string>{});
    const auto& m = window_->screen().messages();
    EXPECT_NE(std::find(m.begin(), m.end(),
                        "set query options (time window 2 s, hour shifts ignored, names "
                        "nocase)..."),
              m.end());

    // A new window starts with the kept settings.
    window_.reset();
    env_.matching = {};
    HostWindow again(env_, boxes_, forms_);
    EXPECT_EQ(env_.matching, (host::MatchOptions{2, true, host::NameMatch::NoCase}));
}

TEST_F(MainFormTolerances, SettingsEditedByHandOutOfRangeAreTheDefaults) {
    {
        QSettings q(comparison_settings_file(), QSettings::IniFormat);
        q.setValue("comparison/time_window", 90000);
        q.setValue("comparison/names", "nfd");
        q.sync();
    }
    EXPECT_EQ(load_comparison_settings().matching, host::MatchOptions{});
    {
        QSettings q(comparison_settings_file(), QSettings::IniFormat);
        q.setValue("comparison/time_window", "3");
        q.setValue("comparison/names", "NFC");
        q.sync();
    }
    EXPECT_EQ(load_comparison_settings().matching,
              (host::MatchOptions{3, false, host::NameMatch::Nfc}));
}
