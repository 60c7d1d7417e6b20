// The comparison settings dialog, clicked as a user does, and the settings it
// keeps; the box that tells what a run could not compare.
#include "host/ui/comparison_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include "host/os/trouble.h"
#include "scripted_boxes.h"

using namespace host::ui;

namespace {

// The dialog tests share one settings file on disk, so it is deleted before and after each of
// them: every test starts from the defaults and leaves nothing for the next. The path comes from
// comparison_settings_file(), which is the user's real file unless the test mode of QStandardPaths
// is on, so these tests must run with that mode on. Widgets are found by object name; renaming one
// in the dialog makes findChild return null here.
class SettingsDialogTest : public ::testing::Test {
  protected:
    void SetUp() override { QFile::remove(comparison_settings_file()); }
    void TearDown() override { QFile::remove(comparison_settings_file()); }
    // The click is handled before mouseClick returns, so a caller can read result(), settings()
    // and the problem line straight afterwards. A failed ASSERT here leaves only this helper; the
    // calling test goes on.
    void click_ok(ComparisonSettingsDialog& d) {
        auto* buttons = d.findChild<QDialogButtonBox*>("buttons");
        ASSERT_NE(buttons, nullptr);
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    }
};

}  // namespace

// Outside the test mode: XDG_CONFIG_HOME when it is an absolute path, the
// home's .config otherwise; a relative one is ignored, as the XDG rules say.
TEST(SettingsFile, IsInTheXdgConfigDirectoryOrTheHomes) {
    // The mode holds for the whole process, so it is turned on again at the end, before another
    // test can delete or save the settings file.
    QStandardPaths::setTestModeEnabled(false);
    // The old values are kept because the cases overwrite the environment of the whole process.
    const QByteArray home = qgetenv("HOME"), config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", "/home/ada");
    const struct {
        const char* config;
        const char* file;
    } cases[] = {{"/etc/ada", "/etc/ada/dircomp/settings.ini"},
                 {"relative/config", "/home/ada/.config/dircomp/settings.ini"},
                 {"", "/home/ada/.config/dircomp/settings.ini"}};
    for (const auto& c : cases) {
        qputenv("XDG_CONFIG_HOME", c.config);
        // EXPECT and not ASSERT: a wrong path must not return early and skip the restoring below.
        // The path has to be worked out anew at each call, since the variable changes between
        // turns.
        EXPECT_EQ(comparison_settings_file().toStdString(), c.file) << c.config;
    }
    qputenv("HOME", home);
    // qgetenv gives a null array for an unset variable and an empty one for a variable set to
    // nothing; the two are put back differently.
    if (config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);
    QStandardPaths::setTestModeEnabled(true);
}

TEST_F(SettingsDialogTest, KeepsWhatTheUserSetsAwayFromTheUsersOwnConfig) {
    // Test mode: the file is under the test's own config directory.
    EXPECT_TRUE(comparison_settings_file().contains("qttest"))
        << comparison_settings_file().toStdString();
    // SetUp removed the file, so this shows that a missing file loads as the plain defaults.
    EXPECT_EQ(load_comparison_settings(), ComparisonSettings{});

    ComparisonSettingsDialog d(load_comparison_settings());
    d.show();
    auto* trees = d.findChild<QCheckBox*>("whole_trees");
    auto* globs = d.findChild<QPlainTextEdit*>("exclusions");
    auto* contents = d.findChild<QCheckBox*>("compare_contents");
    ASSERT_NE(trees, nullptr);
    ASSERT_NE(globs, nullptr);
    ASSERT_NE(contents, nullptr);
    EXPECT_FALSE(trees->isChecked());
    EXPECT_FALSE(contents->isChecked()) << "contents are off by default";
    EXPECT_EQ(contents->text(), "Also compare file contents");
    // Without a position QTest clicks the middle of the widget, which can lie beyond the label
    // when the layout stretches the box; 5 pixels from the left edge hits the box itself.
    QTest::mouseClick(trees, Qt::LeftButton, {}, QPoint(5, trees->height() / 2));
    QTest::mouseClick(contents, Qt::LeftButton, {}, QPoint(5, contents->height() / 2));
    globs->setFocus();
    QTest::keyClicks(globs, "*.tmp");
    QTest::keyClick(globs, Qt::Key_Return);
    QTest::keyClicks(globs, "# a comment");
    QTest::keyClick(globs, Qt::Key_Return);
    QTest::keyClicks(globs, "/photos/cache/  ");
    click_ok(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_TRUE(d.settings().listing.whole_trees);
    // Turning on whole trees must not turn on this option with it.
    EXPECT_FALSE(d.settings().listing.one_file_system);
    EXPECT_TRUE(d.settings().compare_contents);
    // Three lines were typed: "*.tmp" is kept, the line starting with # is dropped, and
    // "/photos/cache/  " loses its two trailing blanks but keeps its last slash.
    EXPECT_EQ(d.settings().listing.exclusions,
              (std::vector<std::string>{"*.tmp", "/photos/cache/"}));

    save_comparison_settings(d.settings());
    // The whole structure is compared, so a setting that is not both saved and loaded shows up
    // here as soon as it differs from its default.
    EXPECT_EQ(load_comparison_settings(), d.settings());
    // Shown again as kept.
    ComparisonSettingsDialog again(load_comparison_settings());
    EXPECT_TRUE(again.findChild<QCheckBox*>("whole_trees")->isChecked());
    EXPECT_TRUE(again.findChild<QCheckBox*>("compare_contents")->isChecked());
    // The text is built from the kept list, not from what was typed: the comment is gone and each
    // glob ends with a newline, the last one too.
    EXPECT_EQ(again.findChild<QPlainTextEdit*>("exclusions")->toPlainText(),
              "*.tmp\n/photos/cache/\n");
}

TEST_F(SettingsDialogTest, TheSshCommandIsKeptAndAnEmptyOneRefused) {
    ComparisonSettingsDialog d(load_comparison_settings());
    d.show();
    auto* ssh = d.findChild<QLineEdit*>("ssh");
    auto* remote = d.findChild<QLineEdit*>("remote_dircomp");
    ASSERT_NE(ssh, nullptr);
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(ssh->text(), "ssh");
    EXPECT_EQ(remote->text(), "dircomp");
    // Blanks alone count as an empty command, so OK must not accept the dialog.
    ssh->setText("  ");
    click_ok(d);
    EXPECT_NE(d.result(), QDialog::Accepted);
    ssh->setFocus();
    // Selecting everything makes the typed command replace the two blanks instead of joining them.
    ssh->selectAll();
    // The quotes and the blank inside them must come back from the INI file unchanged, or the
    // command would split differently.
    QTest::keyClicks(ssh, "ssh -F '/home/me/nas config'");
    remote->setText("/opt/dircomp/bin/dircomp");
    click_ok(d);
    ASSERT_EQ(d.result(), QDialog::Accepted);
    save_comparison_settings(d.settings());
    EXPECT_EQ(load_comparison_settings().ssh, "ssh -F '/home/me/nas config'");
    EXPECT_EQ(load_comparison_settings().remote_dircomp, "/opt/dircomp/bin/dircomp");
}

TEST_F(SettingsDialogTest, AGlobThatMatchesNothingKeepsTheDialogOpen) {
    ComparisonSettings before;
    before.listing.exclusions = {"*.o"};
    ComparisonSettingsDialog d(before);
    d.show();
    auto* globs = d.findChild<QPlainTextEdit*>("exclusions");
    // One good line does not save the list: "*.o" is valid, yet "/" beside it refuses the whole of
    // it.
    globs->setPlainText("*.o\n/\n");
    click_ok(d);
    EXPECT_TRUE(d.isVisible());
    EXPECT_NE(d.result(), QDialog::Accepted);
    auto* problem = d.findChild<QLabel*>("problem");
    EXPECT_TRUE(problem->isVisible());
    EXPECT_TRUE(problem->text().contains("matches nothing")) << problem->text().toStdString();
    // A refused OK leaves settings() as the dialog was given them.
    EXPECT_EQ(d.settings(), before);
    // Corrected, it goes through.
    globs->setPlainText("*.o\n");
    click_ok(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
}

// Values edited by hand that are not true or false load as the default; an
// empty exclusion list is kept as no key; every problem shows at once; one
// file system is for whole trees only.
TEST_F(SettingsDialogTest, HandEditsEmptyListsAndProblemsAreHandledPlainly) {
    {
        // The inner scope matters: QSettings writes its pending values when it is destroyed, so
        // the file is complete before it is loaded.
        QSettings q(comparison_settings_file(), QSettings::IniFormat);
        q.setValue("comparison/whole_trees", "maybe");
        q.setValue("comparison/compare_contents", "true");
    }
    ComparisonSettings s = load_comparison_settings();
    EXPECT_FALSE(s.listing.whole_trees);
    EXPECT_TRUE(s.compare_contents);
    s.listing.exclusions.clear();
    save_comparison_settings(s);
    QFile f(comparison_settings_file());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // QSettings writes an empty string list as @Invalid().
    EXPECT_FALSE(f.readAll().contains("@Invalid")) << "no key for an empty list";

    ComparisonSettingsDialog d(s);
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    auto* one_fs = d.findChild<QCheckBox*>("one_file_system");
    // "maybe" loaded as false, so the dialog opens with whole trees off and this box disabled.
    EXPECT_FALSE(one_fs->isEnabled());
    QTest::mouseClick(d.findChild<QCheckBox*>("whole_trees"), Qt::LeftButton);
    EXPECT_TRUE(one_fs->isEnabled());
    // The single quote is opened and not closed, which gives the first problem; the lone "/" gives
    // the second.
    d.findChild<QLineEdit*>("ssh")->setText("ssh -o 'ProxyCommand=nc %h");
    d.findChild<QPlainTextEdit*>("exclusions")->setPlainText("/\n");
    click_ok(d);
    auto* problem = d.findChild<QLabel*>("problem");
    EXPECT_TRUE(problem->isVisible());
    EXPECT_TRUE(problem->text().contains("quote")) << problem->text().toStdString();
    // Problems stand one to a line, so one newline means two of them.
    EXPECT_EQ(problem->text().count('\n'), 1) << "both problems: " << problem->text().toStdString();
}

// Seconds beyond their limit are refused with the reason, not cut down as
// they are typed; a problem put right leaves the line at once, before OK.
TEST_F(SettingsDialogTest, SecondsOutOfRangeAreRefusedAndAProblemPutRightGoes) {
    ComparisonSettingsDialog d(ComparisonSettings{});
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    // The old number is selected first so that the typed digits replace it.
    auto type = [](QSpinBox* box, const char* text) {
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, text);
    };
    auto* window = d.findChild<QSpinBox*>("time_window");
    auto* idle = d.findChild<QSpinBox*>("remote_idle");
    type(window, "999999");
    type(idle, "7200");
    // The box must accept numbers above the 86400 s limit, or the refusal at OK could not name the
    // number the user typed.
    EXPECT_EQ(window->value(), 999999) << "as typed";
    click_ok(d);
    auto* problem = d.findChild<QLabel*>("problem");
    ASSERT_TRUE(problem->isVisible());
    EXPECT_EQ(problem->text().toStdString(),
              "The time window is at most 86400 s; 999999 s is out of range\n"
              "The wait for another machine is at most 3600 s; 7200 s is out of range");
    EXPECT_TRUE(d.isVisible());
    // No click on OK here: the change of value alone must bring the problem line up to date,
    // leaving the other problem in place.
    type(window, "5");
    EXPECT_EQ(problem->text().toStdString(),
              "The wait for another machine is at most 3600 s; 7200 s is out of range");
    type(idle, "60");
    EXPECT_FALSE(problem->isVisible()) << "all put right";
    click_ok(d);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.settings().matching.time_window, 5);
    EXPECT_EQ(d.settings().remote_idle, 60);
}

TEST(TroubleBox, ASubDirectoryIsCountedAsOneAndNotAsAnEntry) {
    const std::vector<host::Trouble> items = {
        {1, "photos/private", "Permission denied", true},
        {2, "music/locked", "Permission denied", true},
        {1, "notes.txt", "Input/output error"},
    };
    // Only the first line is checked. The two directories are on different sides, 1 and 2, and are
    // added up; the third item leaves out the last value and so counts as an entry.
    EXPECT_EQ(host::trouble_summary(items).substr(0, host::trouble_summary(items).find('\n')),
              "Not compared: 2 sub-directories (unreadable, with all beneath), 1 entry:");
    // A kind with no items is left out rather than shown as 0, and no items at all give an empty
    // text.
    EXPECT_EQ(host::not_compared_text({items[2]}), "1 entry");
    EXPECT_EQ(host::not_compared_text({}), "");
}

TEST(TroubleBox, OneBoxWithTheCountAndTheFirstFewNames) {
    testing_support::ScriptedBoxes boxes;
    host::TroubleList trouble;
    show_trouble(trouble, boxes);
    EXPECT_TRUE(boxes.shown().empty());  // all went well: no box
    for (int i = 0; i < 7; ++i)
        trouble.add({i % 2 + 1, "photos/p" + std::to_string(i), "Permission denied", true});
    show_trouble(trouble, boxes);
    ASSERT_EQ(boxes.shown().size(), 1u);
    const auto& box = boxes.shown()[0];
    EXPECT_EQ(box.title, k_trouble_title);
    EXPECT_NE(box.text.find("7 directories could not be read"), std::string::npos) << box.text;
    // p0 has i = 0, so its side is 0 % 2 + 1 = 1, shown as "one".
    EXPECT_NE(box.text.find("one: photos/p0 (Permission denied)"), std::string::npos) << box.text;
    // Seven were added and five are named, which leaves 2.
    EXPECT_NE(box.text.find("... and 2 more"), std::string::npos) << box.text;
}
