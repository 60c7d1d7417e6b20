// Whole trees from the window: Options > Comparison settings... kept as the
// user's settings, honoured by "Compare Directory Files", and one box after a
// run that could not compare everything.
#include <cerrno>
#include <cstring>
#include <set>
#include <sys/mount.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "compare/compare_run.h"
#include "host/data/dircomp_pair.h"
#include "host/data/env.h"
#include "host/data/setup.h"
#include "host/data/table.h"
#include "host/ui/comparison_settings.h"
#include "host/ui/form_registry.h"
#include "host/ui/host_window.h"
#include "mainform/cmpmain.h"
#include "scripted_boxes.h"
#include "temp_dir.h"

using namespace host::ui;
using testing_support::ScriptedBoxes;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

class MainFormTrees : public testing::Test {
  protected:
    void SetUp() override {
        QFile::remove(comparison_settings_file());
        env_.paths = host::HostPaths(dir_.path());
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        write_file(dir_ / "one" / "2024" / "IMG_0001.JPG", "a");
        write_file(dir_ / "one" / "2024" / "IMG_0002.JPG", "b");
        write_file(dir_ / "two" / "2024" / "IMG_0001.JPG", "a");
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
    // Options > Comparison settings..., "Compare whole trees" clicked, OK.
    void tick_whole_trees() {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            seen = d->objectName() == "comparison_settings";
            auto* box = d->findChild<QCheckBox*>("whole_trees");
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
            QTest::mouseClick(
                d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok),
                Qt::LeftButton);
        });
        window_->comparison_settings_action()->trigger();
        EXPECT_TRUE(seen);
    }
    std::set<std::string> names_in(const char* table) {
        std::set<std::string> out;
        for (auto& r : host::Table::open(dir_ / table)->rows().value())
            out.insert(std::get<std::string>(r[0]));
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
