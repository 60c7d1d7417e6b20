// Options > Comparison settings: the box a user ticks, kept across uses.
#include "host/ui/comparison_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

using namespace host::ui;

namespace {

void click(QDialog& d, QDialogButtonBox::StandardButton which) {
    auto* box = d.findChild<QDialogButtonBox*>();
    ASSERT_TRUE(box);
    QTest::mouseClick(box->button(which), Qt::LeftButton);
}

}  // namespace

TEST(ComparisonSettingsTest, OkKeepsTheTickAndCancelLeavesIt) {
    ComparisonSettings{}.save();
    {
        ComparisonSettingsDialog d;
        auto* box = d.findChild<QCheckBox*>("compare_contents");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Also compare file contents");
        EXPECT_FALSE(box->isChecked()) << "off by default";
        d.show();
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_TRUE(box->isChecked());
        click(d, QDialogButtonBox::Ok);
        EXPECT_EQ(d.result(), QDialog::Accepted);
    }
    EXPECT_TRUE(ComparisonSettings::load().compare_contents);
    {
        ComparisonSettingsDialog d;
        auto* box = d.findChild<QCheckBox*>("compare_contents");
        EXPECT_TRUE(box->isChecked()) << "the dialog shows what is kept";
        d.show();
        QTest::mouseClick(box, Qt::LeftButton);
        click(d, QDialogButtonBox::Cancel);
    }
    EXPECT_TRUE(ComparisonSettings::load().compare_contents) << "Cancel keeps the setting";
    ComparisonSettings{}.save();
}
