// The window the main-form tests drive: a fresh working directory whose pair
// is one/ and two/ below it, the main form open, and the user's comparison
// settings file removed before and after.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "host/listing/env.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"
#include "host/ui/comparison_settings.h"
#include "host/ui/form_registry.h"
#include "host/ui/host_window.h"
#include "mainform/cmpmain.h"
#include "scripted_boxes.h"
#include "temp_dir.h"

namespace testing_support {

class MainFormWindow : public testing::Test {
  protected:
    // Fills one/ and two/ before the pair is written.
    virtual void make_dirs() = 0;

    void SetUp() override {
        QFile::remove(host::ui::comparison_settings_file());
        env_.paths = host::HostPaths(dir_.path());
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        make_dirs();
        ASSERT_TRUE(host::write_directory_pair(env_.paths, (dir_ / "one").string(),
                                               (dir_ / "two").string()));
        dircomp::register_cmpmain(forms_);
        window_ = std::make_unique<host::ui::HostWindow>(env_, boxes_, forms_);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        form_ = window_->open_form(dircomp::k_cmpmain_path);
        ASSERT_NE(form_, nullptr);
    }
    void TearDown() override {
        window_.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QFile::remove(host::ui::comparison_settings_file());
    }

    // Options > Comparison settings..., `edit` on the dialog, then OK; false
    // when no such dialog came up.
    bool edit_comparison_settings(const std::function<void(QDialog&)>& edit) {
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            seen = d->objectName() == "comparison_settings";
            edit(*d);
            QTest::mouseClick(
                d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok),
                Qt::LeftButton);
        });
        window_->comparison_settings_action()->trigger();
        return seen;
    }
    // The same, clicking the check box `name` as a user does.
    bool click_setting(const char* name) {
        return edit_comparison_settings([name](QDialog& d) {
            auto* box = d.findChild<QCheckBox*>(name);
            ASSERT_NE(box, nullptr) << name;
            QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
        });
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
    host::ui::FormRegistry forms_;
    std::unique_ptr<host::ui::HostWindow> window_;
    host::ui::Form* form_ = nullptr;
};

}  // namespace testing_support
