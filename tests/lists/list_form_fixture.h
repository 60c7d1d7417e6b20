// A host window over a scratch working directory holding a directory pair and
// a small FILE0.DB, with the list forms, the dialog and stand-ins for the forms
// the list form stages (about, dirfile1, dirfile2), each closed by its button.
#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/app_forms.h"
#include "compare/compare_run.h"
#include "host/listing/env.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"
#include "host/ui/form_objects.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "lists/bothlist.h"
#include "scripted_boxes.h"
#include "temp_dir.h"

namespace testing_support {

class StandInForm : public host::ui::Form {
  public:
    StandInForm(host::ui::HostWindow& h, const char* name) : Form(h, name) {
        QWidget* p = add_page(2, 1, host::ui::dark_cyan());
        auto* b = host::ui::add_button(p, "Close", {0.1, 0.1, 1, 0.3});
        on_pushButton(b, [this](host::ui::Event&) { close(); });
    }
};

inline host::Row list_row(const char* name, double size, const char* attr, const char* date,
                          const char* time) {
    host::Value a = *attr ? host::Value(std::string(attr)) : host::Value(std::monostate{});
    return {std::string(name), size, a, std::string(date), std::string(time)};
}

class ListFormTest : public testing::Test {
  protected:
    // The rows as a comparison leaves them: a fractional size only shows the
    // whole-number display; a name with inner spaces shows the text is kept.
    static std::vector<host::Row> sample_rows() {
        return {list_row("family.jpg", 2483121, "", "2024-02-11", "12:01:09"),
                list_row("my  notes .txt", 1536.6, "r", "2024-02-12", "08:00:00"),
                list_row("raw", 0, "d", "2024-02-13", "21:40:02")};
    }

    void SetUp() override {
        env_.paths = host::HostPaths(dir_.path());
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        ASSERT_TRUE(host::write_directory_pair(env_.paths, "/data/photos", "/backup/photos"));
        write_file0(sample_rows());
        dircomp::register_list_forms(forms_);
        for (const char* name : {"about.fsl", "dirfile1.fsl", "dirfile2.fsl"})
            forms_.add(name, [name](host::ui::HostWindow& h) {
                return std::make_unique<StandInForm>(h, name);
            });
        window_ = std::make_unique<host::ui::HostWindow>(env_, boxes(), forms_);
        dircomp::register_program_reports(window_->reports());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        QApplication::setActiveWindow(window_.get());
    }
    void TearDown() override {
        window_.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    virtual ScriptedBoxes& boxes() { return boxes_; }

    void write_file0(const std::vector<host::Row>& rows) {
        ASSERT_TRUE(host::write_table(dir_ / "FILE0.DB", host::file_list_layout(), rows));
    }
    dircomp::BothList* open_list() {
        auto* f = window_->open_form(dircomp::k_bothlist_path);
        EXPECT_NE(f, nullptr);
        return static_cast<dircomp::BothList*>(f);
    }
    template <class W>
    static W* find(host::ui::Form* form, const char* name) {
        auto* w = form->page_widget(1)->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    static void click(host::ui::Form* form, const char* button) {
        if (auto* b = find<QPushButton>(form, button)) QTest::mouseClick(b, Qt::LeftButton);
    }
    // The open destination dialog, if any.
    QDialog* outpick() const {
        for (auto* d : window_->findChildren<QDialog*>("dialog_OUTPICK.FSL"))
            if (d->isVisible()) return d;
        return nullptr;
    }
    // Once the current method waits, does `act` to the dialog it waits for.
    void when_dialog_opens(std::function<void(QDialog*)> act) {
        QTimer::singleShot(0, [this, act] {
            QDialog* d = outpick();
            ASSERT_NE(d, nullptr) << "the destination dialog is not open";
            act(d);
        });
    }
    static void press(QDialog* d, const char* caption) {
        auto* b = d->findChild<QPushButton*>(caption);
        ASSERT_NE(b, nullptr) << caption;
        QTest::mouseClick(b, Qt::LeftButton);
    }

    TempDir dir_;
    host::Env env_;
    ScriptedBoxes boxes_;
    host::ui::FormRegistry forms_;
    std::unique_ptr<host::ui::HostWindow> window_;
};

}  // namespace testing_support
