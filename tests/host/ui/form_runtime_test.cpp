// The form runtime on real widgets: forms by path, nested waits, dialogs and
// formReturn, the form's record and edit mode, pre-filter events, changeValue
// with dodefault, and the screen operations.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "eventually.h"
#include "host/listing/env.h"
#include "host/tables/setup.h"
#include "host/ui/form.h"
#include "host/ui/form_objects.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "scripted_boxes.h"
#include "temp_dir.h"

using namespace host::ui;
using testing_support::eventually;
using testing_support::ScriptedBoxes;
using testing_support::TempDir;

namespace {

// A small form: one entry field bound to DIRCOMP.DB's Directory_one, and a
// button whose method the test sets.
class TestForm : public Form {
  public:
    // The button's handler looks at on_go when it is clicked, so a test may set or replace it
    // after the form is open; with none set, a click does nothing. Only field_ is bound to the
    // table, other_ is there to take the focus.
    TestForm(HostWindow& h, std::string name, std::vector<std::string>& trace)
        : Form(h, std::move(name)), trace_(&trace) {
        QWidget* p = add_page(3, 2, dark_cyan());
        field_ = add_field<EditField>("Directory_one", p, 80);
        field_->widget()->setGeometry(inch_rect(0.1, 0.1, 2.5, 0.2));
        other_ = add_field<EditField>("other", p);
        other_->widget()->setGeometry(inch_rect(0.1, 0.5, 2.5, 0.2));
        bind_table(":work:DIRCOMP.DB").bind(field_, "Directory_one");
        button_ = add_button(p, "go", {0.1, 1.0, 1.0, 0.3});
        on_pushButton(button_, [this](Event& e) {
            if (on_go) on_go(*this, e);
        });
    }
    // Both kinds of event are recorded, the form's own and those passing through on the way to an
    // object; the suffix is what own() sorts them by.
    void arrive(Event& e) override {
        trace_->push_back(name() + (e.isPreFilter() ? " arrive prefilter" : " arrive"));
    }
    // Pre-filter events are left out here, so a move between fields adds only its arrive to the
    // trace.
    void setFocus(Event& e) override {
        if (!e.isPreFilter()) trace_->push_back(name() + " setFocus");
    }

    std::function<void(TestForm&, Event&)> on_go;
    EditField* field_;
    EditField* other_;
    QPushButton* button_;

  private:
    // The list belongs to the fixture and must outlive the form, which may still write to it while
    // closing.
    std::vector<std::string>* trace_;
};

// The form's own events, without the pre-filter events of its objects.
std::vector<std::string> own(std::vector<std::string> trace) {
    // For example, "a.fsl arrive prefilter" goes and "a.fsl arrive" stays. The trace is taken by
    // value, so the caller's list is untouched.
    std::erase_if(trace, [](const std::string& t) { return t.ends_with("prefilter"); });
    return trace;
}

class FormRuntime : public testing::Test {
  protected:
    // The work directory is set up before any form can open, because TestForm binds a table in
    // :work: in its constructor.
    void SetUp() override {
        env_.paths = host::HostPaths(dir_.path());
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        for (const char* n : {"a.fsl", "b.fsl", "c.fsl", "Dlg.FSL"})
            forms_.add(
                n,
                [this, n](HostWindow& h) {
                    // n points to a string literal, so the copied pointer stays good after the
                    // loop, when the factory runs.
                    auto f = std::make_unique<TestForm>(h, n, trace_);
                    if (std::string(n) == "Dlg.FSL")
                        f->on_go = [](TestForm& self, Event&) { self.formReturn("Printer"); };
                    return f;
                },
                std::string(n) == "Dlg.FSL");
        window_ = std::make_unique<HostWindow>(env_, boxes_, forms_);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }
    // The window goes first, then the deletions that Qt put off until an event loop runs are
    // carried out by hand, while the trace and the other members still exist.
    void TearDown() override {
        window_.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The cast holds because each factory registered in SetUp makes a TestForm; a null result
    // stays null.
    TestForm* open(const char* path) { return static_cast<TestForm*>(window_->open_form(path)); }

    TempDir dir_;
    host::Env env_;
    ScriptedBoxes boxes_;
    FormRegistry forms_;
    std::vector<std::string> trace_;
    // Declared last, so it is destroyed before the environment, boxes and registry it was built
    // with.
    std::unique_ptr<HostWindow> window_;
};

TEST(FormRegistryLookup, ByFileNameWhateverTheCaseAndTheAlias) {
    FormRegistry r;
    // The factories may return null because this test only looks names up and builds no form.
    r.add("cmpmain.fsl", [](HostWindow&) { return nullptr; });
    r.add(
        "OUTPICK.FSL", [](HostWindow&) { return nullptr; }, true);
    // Only the part after the last colon or backslash counts, whatever its case, but the extension
    // is part of it: cmpmain.rsl is not cmpmain.fsl.
    struct {
        const char* path;
        bool found;
    } cases[] = {{":work:cmpmain.fsl", true},  {":WORK:CMPMAIN.FSL", true},
                 {":work:outpick.fsl", true},  {"c:\\forms\\OutPick.fsl", true},
                 {"cmpmain.fsl", true},        {":work:bothlist.fsl", false},
                 {":work:cmpmain.rsl", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(r.find(c.path) != nullptr, c.found) << c.path;
    EXPECT_TRUE(r.is_dialog(":work:OUTPICK.FSL"));
    EXPECT_FALSE(r.is_dialog("cmpmain.fsl"));
}

TEST_F(FormRuntime, OpensByPathArrivesThenGetsTheFocusAndUnknownNamesFailWithTheReport) {
    TestForm* a = open(":work:A.FSL");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(own(trace_), (std::vector<std::string>{"a.fsl arrive", "a.fsl setFocus"}));
    EXPECT_EQ(window_->active_form(), a);

    FormValue missing;
    EXPECT_FALSE(missing.open(*window_, ":work:nosuch.fsl"));
    // ASSERT, because the next line reads the first box.
    ASSERT_EQ(boxes_.count(ScriptedBoxes::Kind::ErrorShow), 1);
    EXPECT_NE(boxes_.shown()[0].text.find("nosuch.fsl"), std::string::npos);
    missing.bringtotop();
    EXPECT_EQ(missing.wait(), "") << "a form that did not open is not waited for";

    FormValue dlg;
    EXPECT_FALSE(dlg.openasDialog(*window_, ":work:nosuch.fsl"));
    // Still the one box from the failed open() above.
    EXPECT_EQ(boxes_.shown().size(), 1u) << "openasDialog reports nothing: its caller does";
}

TEST_F(FormRuntime, ObjectEventsReachTheFormLevelMethodsAsPreFilterEvents) {
    TestForm* a = open(":work:a.fsl");
    // Drops the events of the opening, so that only those of the move are left.
    trace_.clear();
    // A widget has keyboard focus only in the active window, so hasFocus() below depends on this.
    QApplication::setActiveWindow(window_.get());
    a->other_->moveto();
    EXPECT_TRUE(eventually([&] { return a->other_->line_edit()->hasFocus(); }));
    EXPECT_EQ(trace_, (std::vector<std::string>{"a.fsl arrive prefilter"}));
}

TEST_F(FormRuntime, WaitsNestAndEachCallerResumesWhenItsFormCloses) {
    TestForm* a = open(":work:a.fsl");
    // QPointer turns null when its form is deleted, so the checks in the timers cannot pass on a
    // form that is gone.
    QPointer<TestForm> b, c;
    // Makes a button method that opens a form and waits for it. The form is handed out through
    // into before wait(), since wait() does not return until that form closes and the timers need
    // it meanwhile.
    auto stage = [this](const char* path, QPointer<TestForm>* into) {
        return [this, path, into](TestForm& self, Event&) {
            FormValue f;
            f.open(*window_, path);
            *into = static_cast<TestForm*>(f.get());
            f.bringtotop();
            f.wait();
            trace_.push_back(self.name() + " resumed");
        };
    };
    a->on_go = stage(":work:b.fsl", &b);
    std::vector<std::string> seen;
    // The click on a's button returns only when b has closed, so the rest is queued beforehand and
    // runs inside the waits: this timer in a's wait for b, the next in b's wait for c.
    QTimer::singleShot(0, [&] {
        ASSERT_TRUE(b);
        b->on_go = stage(":work:c.fsl", &c);
        QTimer::singleShot(0, [&] {
            ASSERT_TRUE(c);
            EXPECT_EQ(window_->active_form(), c.data());
            trace_.clear();
            // Queued before c closes, and run once b has resumed and its button method has ended,
            // back in a's wait. The trace is copied there, before closing b adds to it.
            QTimer::singleShot(0, [&] {
                seen = trace_;
                b->close();
            });
            c->close();
        });
        b->button_->click();
    });
    a->button_->click();
    // Closing c gives b the focus first, and only then does b's method go on after its wait.
    EXPECT_EQ(own(seen), (std::vector<std::string>{"b.fsl setFocus", "b.fsl resumed"}));
    EXPECT_EQ(trace_.back(), "a.fsl resumed");
    EXPECT_TRUE(a->is_open());
    EXPECT_EQ(window_->active_form(), a);
}

TEST_F(FormRuntime, ADialogHandsBackTheTextOfFormReturnAndNothingWhenClosedWithout) {
    struct {
        const char* how;
        std::string expected;
    } cases[] = {{"button", "Printer"}, {"escape", ""}, {"close control", ""}};
    for (const auto& c : cases) {
        FormValue dlg;
        ASSERT_TRUE(dlg.openasDialog(*window_, ":work:DLG.fsl")) << c.how;
        Form* d = dlg.get();
        EXPECT_TRUE(d->is_dialog());
        // Queued before wait(), which blocks until one of the three ways has closed the dialog.
        // The button's way ends in formReturn("Printer"), set up by the fixture.
        QTimer::singleShot(0, [&] {
            auto* t = static_cast<TestForm*>(d);
            if (std::string(c.how) == "button")
                QTest::mouseClick(t->button_, Qt::LeftButton);
            else if (std::string(c.how) == "escape")
                QTest::keyClick(d->window(), Qt::Key_Escape);
            else
                d->window()->close();
        });
        EXPECT_EQ(dlg.wait(), c.expected) << c.how;
        dlg.close();
        // Either is right after close(): no form at all, or one that is no longer open.
        EXPECT_FALSE(dlg.get() && dlg.get()->is_open()) << c.how;
        // Clears away the closed dialog before the next turn opens the same one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(FormRuntime, ChangeValueSeesTheOldValueUntilDodefault) {
    TestForm* a = open(":work:a.fsl");
    // Fields are read-only outside edit mode, so the typing below would have no effect without
    // this.
    a->action(Action::DataBeginEdit);
    std::vector<std::string> seen;
    a->on_changeValue(a->field_, [&](Event& e) {
        // active() is the field being changed. Before dodefault() its text is still the old "",
        // though "/tmp" has been typed; afterwards it is the new value.
        seen.push_back(a->active()->text());
        e.dodefault();
        seen.push_back(a->active()->text());
    });
    QApplication::setActiveWindow(window_.get());
    a->field_->moveto();
    QTest::keyClicks(a->field_->line_edit(), "/tmp");
    QTest::keyClick(a->field_->line_edit(), Qt::Key_Return);
    EXPECT_EQ(seen, (std::vector<std::string>{"", "/tmp"}));
    // The second Return finds the value already "/tmp", so the method is not called and the list
    // stays at two.
    QTest::keyClick(a->field_->line_edit(), Qt::Key_Return);
    EXPECT_EQ(seen.size(), 2u) << "an unchanged value is no change";
}

TEST_F(FormRuntime, EditModeEndsWithThePostAndFieldsAreReadOnlyOutsideIt) {
    TestForm* a = open(":work:a.fsl");
    // Opens the table from disk at each call and reads the first value of its first row, so it
    // sees what was posted and not what the form merely holds.
    auto posted = [this] {
        auto t = host::Table::open(env_.paths.work_dir() / "DIRCOMP.DB").value();
        return t.rows(0, 1).value()[0][0];
    };
    EXPECT_TRUE(a->field_->line_edit()->isReadOnly());
    EXPECT_FALSE(window_->edit_data_action()->isChecked());

    window_->edit_data_action()->trigger();  // the host's "Edit data" (F9)
    EXPECT_TRUE(a->record()->in_edit_mode());
    EXPECT_FALSE(a->field_->line_edit()->isReadOnly());
    EXPECT_TRUE(window_->edit_data_action()->isChecked());
    // Ending edit mode must first take this text into the record, or the post would miss it.
    a->field_->line_edit()->setText("/one");  // typed, not yet left

    window_->edit_data_action()->trigger();
    EXPECT_FALSE(a->record()->in_edit_mode());
    EXPECT_TRUE(a->field_->line_edit()->isReadOnly());
    EXPECT_EQ(posted(), host::Value(std::string("/one")));

    a->action(Action::DataBeginEdit);
    a->field_->set_value(std::string("/two"));
    a->close();  // a form closed in edit mode posts its record
    EXPECT_EQ(posted(), host::Value(std::string("/two")));
}

TEST_F(FormRuntime, ScreenStatusLineAndPointer) {
    auto& s = window_->screen();
    s.message("Get dir 1 file names...");
    EXPECT_EQ(window_->status_label()->text(), "Get dir 1 file names...");
    s.message("");
    EXPECT_EQ(window_->status_label()->text(), "");

    s.setmouseshape(host::MouseShape::Wait);
    // Qt keeps override cursors on a stack. Two waits must push only one, so that the single Arrow
    // below empties it.
    s.setmouseshape(host::MouseShape::Wait);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    s.setmouseshape(host::MouseShape::Arrow);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "one restore for any number of waits";

    s.setmouseshape(host::MouseShape::Wait);
    // The cursor belongs to the whole application, so the window has to undo its own wait shape
    // when it is destroyed.
    window_.reset();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "a wait shape left set is restored";
}

TEST_F(FormRuntime, TableViewsOpenInTheHostWindowAndAMissingTableFails) {
    // One row with an empty third value, which must not stop the view from opening; a single row
    // also checks the singular in "1 record".
    ASSERT_TRUE(host::write_table(dir_ / "FILES1.DB", host::file_list_layout(),
                                  {{std::string("a"), 1.0, host::Value{}, std::string("2024-01-01"),
                                    std::string("10:00:00")}}));
    EXPECT_TRUE(window_->screen().open_tableview(dir_ / "FILES1.DB", ":work:files1.db"));
    auto* count = window_->findChild<QLabel*>("row_count");
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->text(), "1 record");
    // The file was not created, so the call must return false.
    EXPECT_FALSE(window_->screen().open_tableview(dir_ / "NONE.DB", ":work:none.db"));
}

}  // namespace
