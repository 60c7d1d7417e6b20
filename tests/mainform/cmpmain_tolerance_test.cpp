// Matching tolerances from the window: the rows of Options > Comparison
// settings... set as a user sets them, kept as the user's settings, and
// honoured by "Compare Directory Files", with the status line naming them.
#include <set>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "fixture_dirs.h"
#include "host/data/dircomp_pair.h"
#include "host/data/env.h"
#include "host/data/setup.h"
#include "host/data/table.h"
#include "host/ui/comparison_settings.h"
#include "host/ui/form_registry.h"
#include "host/ui/host_window.h"
#include "mainform/cmpmain.h"
#include "scripted_boxes.h"

using namespace host::ui;
using testing_support::ScriptedBoxes;
using testing_support::TempDir;

namespace {

class MainFormTolerances : public testing::Test {
  protected:
    void SetUp() override {
        QFile::remove(comparison_settings_file());
        env_.paths = host::HostPaths(dir_.path());
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        // A copy two seconds newer under another letter case, and one an hour off.
        testing_support::make_entries(
            dir_ / "one", {{"IMG_0001.JPG", 3, 1700000000}, {"clock.txt", 4, 1700000000}});
        testing_support::make_entries(
            dir_ / "two", {{"img_0001.jpg", 3, 1700000002}, {"clock.txt", 4, 1700003600}});
        ASSERT_TRUE(host::write_directory_pair(env_.paths, (dir_ / "one").string(),
                                               (dir_ / "two").string()));
        dircomp::register_cmpmain(forms_);
        window_ = std::make_unique<HostWindow>(env_, boxes_, forms_);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        form_ = window_->open_form(dircomp::k_cmpmain_path);
        ASSERT_NE(form_, nullptr);
    }
    void TearDown() override {
        window_.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile::remove(comparison_settings_file());
    }
    std::set<std::string> names_in(const char* table) {
        std::set<std::string> out;
        auto t = host::Table::open(dir_ / table);
        const auto name = static_cast<size_t>(t->field_index("Name"));
        for (auto& r : t->rows().value()) out.insert(std::get<std::string>(r[name]));
        return out;
    }
    void compare() {
        QTest::mouseClick(form_->page_widget(1)->findChild<QPushButton*>("compare_button"),
                          Qt::LeftButton);
    }

    TempDir dir_;
    host::Env env_;
    ScriptedBoxes boxes_;
    FormRegistry forms_;
    std::unique_ptr<HostWindow> window_;
    Form* form_ = nullptr;
};

}  // namespace

TEST_F(MainFormTolerances, TheRowsAreKeptAndTheCompareButtonHonoursThem) {
    compare();  // exact: nothing agrees
    EXPECT_EQ(names_in("file0.db"), std::set<std::string>{});
    EXPECT_EQ(window_->screen().messages().at(2), "set query options...");

    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        auto* window = d->findChild<QSpinBox*>("time_window");
        auto* shift = d->findChild<QCheckBox*>("ignore_hour_shift");
        auto* names = d->findChild<QComboBox*>("names");
        ASSERT_TRUE(window && shift && names);
        seen = window->value() == 0 && !shift->isChecked() && names->currentIndex() == 0;
        window->setFocus();
        window->selectAll();
        QTest::keyClicks(window, "2");
        QTest::mouseClick(shift, Qt::LeftButton, {}, QPoint(5, shift->height() / 2));
        names->setFocus();
        QTest::keyClick(names, Qt::Key_End);  // the last: any form and letter case
        QTest::mouseClick(d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    window_->comparison_settings_action()->trigger();
    EXPECT_TRUE(seen);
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
