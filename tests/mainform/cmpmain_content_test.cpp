// Contents from the window: "Also compare file contents" in Options >
// Comparison settings..., kept as the user's setting and honoured by "Compare
// Directory Files" whatever the check boxes select.
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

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

// Same size and time on both sides; `bytes_two` may differ in content.
void twin(const std::filesystem::path& one, const std::filesystem::path& two,
          const std::string& bytes, const std::string& bytes_two) {
    write_file(one, bytes);
    write_file(two, bytes_two);
    struct timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
    for (const auto& p : {one, two}) ::utimensat(AT_FDCWD, p.c_str(), ts, 0);
}

class MainFormContents : public testing::Test {
  protected:
    void SetUp() override {
        QFile::remove(comparison_settings_file());
        // The hashes go to the test's own cache, never the user's.
        ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        env_.paths = host::HostPaths(dir_.path());
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        twin(dir_ / "one" / "same.bin", dir_ / "two" / "same.bin", "twelve bytes", "twelve bytes");
        twin(dir_ / "one" / "copy.bin", dir_ / "two" / "copy.bin", "twelve bytes", "twelve bytez");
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
        ::unsetenv("XDG_CACHE_HOME");
    }
    // Options > Comparison settings..., "Also compare file contents" clicked, OK.
    void tick_contents() {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            auto* box = d->findChild<QCheckBox*>("compare_contents");
            ASSERT_NE(box, nullptr);
            seen = true;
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
    EXPECT_EQ(m.back(), "") << "the status line is cleared at the end";
    EXPECT_TRUE(boxes_.shown().empty());

    // A new window starts with the kept setting.
    window_.reset();
    env_.content = {};
    HostWindow again(env_, boxes_, forms_);
    EXPECT_TRUE(env_.content.compare);
}
