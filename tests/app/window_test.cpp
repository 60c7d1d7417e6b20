// The window as its users find it: every form of the program in one host
// window, driven by mouse and keyboard through the real form runtime.
#include <algorithm>
#include <functional>
#include <set>

#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app_forms.h"
#include "compare/compare_run.h"
#include "eventually.h"
#include "fixture_dirs.h"
#include "host/listing/env.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/field_text.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"
#include "host/ui/comparison_settings.h"
#include "host/ui/focus_ring.h"
#include "host/ui/form.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "lists/bothlist.h"
#include "mainform/cmpmain.h"
#include "scripted_boxes.h"
#include "temp_dir.h"

using testing_support::eventually;
using testing_support::ScriptedBoxes;
using testing_support::TempDir;

namespace {

// Each test gets a fresh working directory, a host window over it and the main form open in it. A
// click that opens a list, About or a dialog returns only when that window has closed, so the
// tests queue their steps with then() before the click. Such a step runs inside the wait and has
// to close the window itself, or the click never comes back.
class Window : public testing::Test {
  protected:
    void SetUp() override {
        env_.paths = host::HostPaths(dir_.path());
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        // This pair is the last one posted until a run or an exit posts another; the out-of-date
        // test expects /data/photos in an open list because of it.
        ASSERT_TRUE(host::write_directory_pair(env_.paths, "/data/photos", "/backup/photos"));
        // One row is enough for a list to have a current row. Tests that take index (0, 0) or
        // expect a row count of 1 without writing a table rely on it.
        ASSERT_TRUE(host::write_table(dir_ / "FILE0.DB", host::file_list_layout(),
                                      {{std::string("a.txt"), 1.0, std::monostate{},
                                        std::string("2024-02-11"), std::string("12:01:09")}}));
        // The registry is filled before the window receives it, and before open_form() is asked
        // for the first path.
        dircomp::register_program_forms(forms_);
        window_ = std::make_unique<host::ui::HostWindow>(env_, boxes_, forms_);
        dircomp::register_program_reports(window_->reports());
        window_->show();
        // Keyboard tests need an exposed and active window: without an active window
        // QApplication::focusWidget() is null and there is nothing to send keys to.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        QApplication::setActiveWindow(window_.get());
        main_ = window_->open_form(dircomp::k_cmpmain_path);
        ASSERT_NE(main_, nullptr);
    }
    // Also called in the middle of a test, followed by SetUp(), to get a second window over the
    // same directory. Between the two calls main_ points at a form that is gone.
    void TearDown() override {
        window_.reset();
        // No event loop runs between tests, so objects handed to deleteLater() would live on into
        // the next window. This call deletes them now.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Searches the current page only. A button of another page gives null and a recorded failure
    // that does not stop the test, so move to the page first.
    static QPushButton* button(host::ui::Form* f, const char* name) {
        auto* b = f->page_widget(f->current_page())->findChild<QPushButton*>(name);
        EXPECT_NE(b, nullptr) << name;
        return b;
    }
    // Does nothing after a failed lookup, which button() has already reported. The mouse click is
    // handled before this returns, and for a button that opens a form or dialog that includes the
    // whole time it stays open.
    static void click(host::ui::Form* f, const char* name) {
        if (auto* b = button(f, name)) QTest::mouseClick(b, Qt::LeftButton);
    }
    // Runs `step` once the event loop is back, that is once the method that
    // the caller starts next waits (a staged form, a dialog).
    static void then(std::function<void()> step) { QTimer::singleShot(0, std::move(step)); }
    // Counts visible windows only, so a closed window that has not been deleted yet does not
    // count.
    int windows_named(const QString& name) const {
        int n = 0;
        for (auto* w : window_->mdi()->subWindowList())
            n += w->isVisible() && w->objectName() == name;
        return n;
    }
    // Unlike windows_named(), this also finds a hidden window, and with several of one name it
    // gives the first in the area's list.
    QMdiSubWindow* window_named(const QString& name) const {
        for (auto* w : window_->mdi()->subWindowList())
            if (w->objectName() == name) return w;
        return nullptr;
    }
    // Looks through the whole object tree below the host window and skips hidden dialogs; null
    // therefore means that no dialog of that name is open now.
    QDialog* dialog_named(const QString& name) const {
        for (auto* d : window_->findChildren<QDialog*>(name))
            if (d->isVisible()) return d;
        return nullptr;
    }

    TempDir dir_;
    host::Env env_;
    ScriptedBoxes boxes_;
    host::ui::FormRegistry forms_;
    // Declared after env_, boxes_ and forms_, which its constructor takes. Members are destroyed
    // in reverse order, so the window would go first even without TearDown().
    std::unique_ptr<host::ui::HostWindow> window_;
    // Not owned here. SetUp() sets it again for each window, so code that outlives a window has to
    // read it through the fixture and not keep a copy.
    host::ui::Form* main_ = nullptr;
};

TEST_F(Window, ClosingThePreviewBringsBackTheListMaximizedNotTheMainForm) {
    // An ASSERT in a lambda leaves only that lambda, and a step that never ran reports nothing.
    // The flag is set as the step's last statement and checked outside, which catches both.
    bool walked = false;
    then([&] {
        // Held through a QPointer because the form may be deleted when it closes; the pointer then
        // turns null instead of dangling.
        QPointer<host::ui::Form> list = window_->active_form();
        ASSERT_TRUE(list && list->name() == "bothlist.fsl");
        // Queued before the click on Print, because that click waits in the destination dialog
        // until this inner step has chosen a button.
        then([&] {
            QDialog* d = dialog_named("dialog_OUTPICK.FSL");
            ASSERT_NE(d, nullptr);
            QTest::mouseClick(d->findChild<QPushButton*>("Screen"), Qt::LeftButton);
        });
        click(list, "Print_this_List");
        // The click has returned, so the dialog is gone and the preview already stands as a window
        // of the area.
        QMdiSubWindow* preview = window_named("window_dirlist0.rsl");
        ASSERT_NE(preview, nullptr);
        ASSERT_EQ(window_->mdi()->activeSubWindow(), preview);

        preview->close();
        // Activation may need a few turns of the event loop after the close, hence the wait and
        // not a single look.
        EXPECT_TRUE(eventually([&] { return window_->active_form() == list.data(); }));
        EXPECT_TRUE(list->ismaximized());
        // Fails only when the main form is maximized, visible and active all at once. Lying
        // maximized behind the list is allowed.
        EXPECT_FALSE(main_->window()->isMaximized() && main_->window()->isVisible() &&
                     window_->mdi()->activeSubWindow() == main_->window());
        EXPECT_EQ(windows_named("window_bothlist.fsl"), 1);
        // Closes the list, which lets the click on show_button_1 below return.
        click(list, "Return_to_main");
        walked = true;
    });
    click(main_, "show_button_1");  // returns once the list has closed
    EXPECT_TRUE(walked);
    EXPECT_TRUE(eventually([&] { return window_->active_form() == main_; }));
    EXPECT_EQ(windows_named("window_bothlist.fsl"), 0);
}

// The name of the widget holding the focus after each of `presses` Tabs.
std::vector<std::string> tab_walk(int presses) {
    std::vector<std::string> seen;
    for (int i = 0; i < presses; ++i) {
        // Some widget must hold the focus before the first press. The name is taken after the
        // press, so the starting widget appears in the result only when the walk comes back to it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        auto* w = QApplication::focusWidget();
        seen.push_back(w ? w->objectName().toStdString() : "(none)");
    }
    return seen;
}

TEST_F(Window, TabLeavesTheListFrameAndGoesRoundItsButtonsInOrder) {
    bool walked = false;
    then([&] {
        host::ui::Form* list = window_->active_form();
        ASSERT_TRUE(list && list->name() == "bothlist.fsl");
        auto* frame = list->page_widget(1)->findChild<QTableView*>("FILE0");
        // Focus and current row are set by hand so that the walk starts inside the table, the
        // place Tab has to get out of.
        frame->setFocus(Qt::MouseFocusReason);
        frame->setCurrentIndex(frame->model()->index(0, 0));
        // Five buttons and then the frame again: six presses make exactly one full round, which is
        // why the starting widget comes last.
        EXPECT_EQ(tab_walk(6),
                  (std::vector<std::string>{"About", "Print_this_List", "Show_Dir_1_List",
                                            "Show_Dir_2_List", "Return_to_main", "FILE0"}));
        // One step back from the frame reaches the last button, so the ring of stops is closed in
        // both directions.
        QTest::keyClick(frame, Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), button(list, "Return_to_main"));
        // Enter on the button may delete the form, so from here on the guard is used and no longer
        // the raw pointer.
        QPointer<host::ui::Form> guard(list);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // Enter presses it
        EXPECT_TRUE(!guard || !guard->is_open()) << "Enter on Return to main closes the list";
        // If Enter did not close the list, it is closed here; otherwise the click on show_button_1
        // would wait for ever and the failure would never be reported.
        if (guard && guard->is_open()) guard->close();
        walked = true;
    });
    click(main_, "show_button_1");
    EXPECT_TRUE(walked);
}

// Where the keyboard is shows on every colour of the forms: the ring around
// the focused widget has white and black beside each other across its left
// edge, wherever that edge lies.
::testing::AssertionResult ring_shows_around(const host::ui::HostWindow& w, QWidget* focused) {
    const auto& rings = w.focus_ring();
    if (!focused) return ::testing::AssertionFailure() << "no focus";
    // The ring has to belong to this very widget and be visible; one left around the previous stop
    // is a failure too.
    if (rings.target() != focused || !rings.ring() || !rings.ring()->isVisible())
        return ::testing::AssertionFailure()
               << "no ring around " << focused->objectName().toStdString();
    QWidget* area = rings.ring()->parentWidget();
    // The ring's parent is painted into an image, so the check is on the pixels a user would see
    // and not on the colours the ring claims to use.
    const QImage shot = area->grab().toImage();
    const QPoint left = focused->mapTo(area, QPoint(0, focused->height() / 2));
    // Distance from the widget's edge to the outer edge of the ring: the gap and the ring's own
    // width together.
    const int out = host::ui::FocusRing::k_gap + host::ui::FocusRing::k_width;
    std::set<QRgb> across;
    // Walks the strip just left of the widget at half its height. With the edge at x = 20 and out
    // = 4 it reads x = 16 to 19. Points outside the image are skipped, and the mask drops the
    // alpha byte, so opaque black counts as 0x000000.
    for (int x = left.x() - out; x < left.x(); ++x)
        if (shot.rect().contains(x, left.y())) across.insert(shot.pixel(x, left.y()) & 0xffffff);
    if (!across.count(0xffffff) || !across.count(0x000000))
        return ::testing::AssertionFailure()
               << "no black and white beside " << focused->objectName().toStdString();
    return ::testing::AssertionSuccess();
}

// Every window by keyboard alone: Tab goes round its stops and comes back,
// never leaving it and never stuck in a table, a ring shows each stop, a
// table's current row shows from the start, and Esc or Ctrl+F4 closes it
// (the main form keeps Esc; About starts on Close).
TEST_F(Window, EveryWindowGoesRoundByTabShowsItsFocusAndHasAWayOut) {
    // Two rows give the Only-in-1 list and the host's table view a row to show as current; the
    // checks on the current row skip a table without rows.
    std::vector<host::Row> rows;
    for (const char* n : {"a.txt", "b.txt"})
        rows.push_back({std::string(n), 1.0, std::monostate{}, std::string("2024-02-11"),
                        std::string("12:01:09")});
    ASSERT_TRUE(host::write_table(dir_ / "FILES1.DB", host::file_list_layout(), rows));
    // Presses Tab `stops` times from where the focus is: each stop lies in
    // `within` and shows its ring, and the walk comes back where it began.
    auto go_round = [this](QWidget* within, int stops) {
        // The walk is measured from wherever the focus is now, so the caller has to put it, or
        // wait for it, inside the window first.
        QWidget* first = QApplication::focusWidget();
        ASSERT_NE(first, nullptr);
        std::set<QWidget*> seen;
        for (int i = 0; i < stops; ++i) {
            QWidget* at = QApplication::focusWidget();
            // isAncestorOf() is false for the widget itself and for null, so this fails when the
            // focus sits on the window frame, outside it or nowhere. The return ends only this
            // walk, and the caller goes on.
            ASSERT_TRUE(at && within->isAncestorOf(at)) << "stop " << i << " left the window";
            EXPECT_TRUE(ring_shows_around(*window_, at)) << "stop " << i;
            seen.insert(at);
            // For a table with rows there must be a current cell and its whole row must be
            // selected, before any arrow key has been pressed in it.
            if (auto* t = qobject_cast<QTableView*>(at);
                t && t->model() && t->model()->rowCount()) {
                EXPECT_TRUE(t->currentIndex().isValid()) << "the current row shows";
                EXPECT_TRUE(t->selectionModel()->isRowSelected(t->currentIndex().row()));
            }
            QTest::keyClick(at, Qt::Key_Tab);
        }
        // Coming back to the start is not enough by itself: with 6 expected stops, a cycle of 3
        // would also end where it began.
        EXPECT_EQ(QApplication::focusWidget(), first)
            << "round in " << stops << " stops, not at "
            << (QApplication::focusWidget()
                    ? QApplication::focusWidget()->objectName().toStdString()
                    : std::string("(none)"));
        // Each stop must have been a different widget. The cycle of 3 walked twice gives a set of
        // 3, not 6, and fails here.
        EXPECT_EQ(seen.size(), static_cast<size_t>(stops));
    };
    // The number of stops is exact, so a widget added to or taken from a form's tab order needs a
    // new number here. The two ways to close are spread over the forms, not tried on each.
    const struct {
        const char* path;
        int stops;
        bool escape;  // else Ctrl+F4
    } cases[] = {
        {":work:dirfile1.fsl", 2, true},
        {":work:dirfile2.fsl", 2, false},
        {":work:about.fsl", 1, true},
        {":work:bothlist.fsl", 6, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        QPointer<host::ui::Form> f = window_->open_form(c.path);
        ASSERT_TRUE(f);
        ASSERT_TRUE(eventually([&] { return window_->active_form() == f; }));
        // The focus is awaited before go_round() reads it as its starting point; otherwise the
        // walk could begin on a widget of the window behind.
        if (std::string(c.path) == ":work:about.fsl") {
            EXPECT_TRUE(eventually([&] {
                auto* w = QApplication::focusWidget();
                return w && w->objectName() == "Close";
            })) << "About starts on Close";
        }
        go_round(f->window(), c.stops);
        // Without a focus the key goes to the host window, so that the closing check still runs
        // and reports.
        QWidget* at = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
        if (c.escape)
            QTest::keyClick(at, Qt::Key_Escape);
        else
            QTest::keyClick(at, Qt::Key_F4, Qt::ControlModifier);
        // A closed form may be deleted already or still exist with is_open() false; both count as
        // closed.
        EXPECT_TRUE(eventually([&] { return !f || !f->is_open(); }));
    }
    // The destination dialog, from the list's Print button; Esc leaves it.
    bool walked = false;
    then([&] {
        QPointer<host::ui::Form> list = window_->active_form();
        ASSERT_TRUE(list && list->name() == "bothlist.fsl");
        then([&] {
            QDialog* d = dialog_named("dialog_OUTPICK.FSL");
            ASSERT_NE(d, nullptr);
            // The dialog being visible does not mean that it has the focus yet, and go_round()
            // needs it inside the dialog.
            ASSERT_TRUE(eventually([&] { return d->isAncestorOf(QApplication::focusWidget()); }));
            go_round(d, 3);
            // Leaves the dialog and so ends the wait of the click on Print; the lines after that
            // click then check that it is gone and close the list.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        click(list, "Print_this_List");
        EXPECT_EQ(dialog_named("dialog_OUTPICK.FSL"), nullptr);
        list->close();
        walked = true;
    });
    click(main_, "show_button_1");
    EXPECT_TRUE(walked);
    // The offscreen platform gives the activation back to no window when a
    // dialog closes; a window manager gives it to the window under it.
    QApplication::setActiveWindow(window_.get());
    // Tables of the host's own: their one stop; Esc closes one, Ctrl+F4 the other.
    for (bool escape : {true, false}) {
        ASSERT_TRUE(window_->open_tableview(dir_ / "FILES1.DB", "FILES1.DB"));
        // The QPointer turns null when the window is deleted, which is what the wait at the end of
        // this pass looks for. A raw pointer could not tell.
        QPointer<QMdiSubWindow> view = window_named("window_table_view");
        ASSERT_NE(view, nullptr);
        ASSERT_TRUE(eventually([&] { return view->isAncestorOf(QApplication::focusWidget()); }));
        // With a single stop, Tab has to come back to the table itself and not move from cell to
        // cell.
        go_round(view, 1);
        if (escape)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        else
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4, Qt::ControlModifier);
        EXPECT_TRUE(eventually([&] { return !view; })) << (escape ? "Esc" : "Ctrl+F4");
    }
    // Both pages of the main form; it keeps Esc, and asks nothing.
    ASSERT_TRUE(eventually([&] { return window_->active_form() == main_; }));
    // Closing the last table view leaves the focus wherever it fell, so it is put on the form's
    // first stop before the round is counted.
    main_->focus_first();
    go_round(main_->window(), 15);  // the two radio buttons are one stop
    button(main_, "Steps_Explained")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    ASSERT_EQ(main_->current_page(), 2);
    // The page has changed, but the focus may follow only later; the walk of page 2 must not begin
    // before it has.
    ASSERT_TRUE(
        eventually([&] { return main_->window()->isAncestorOf(QApplication::focusWidget()); }));
    go_round(main_->window(), 2);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Esc neither closed the main form nor asked the exit question; the empty list of boxes covers
    // everything this test did before as well.
    EXPECT_TRUE(main_->is_open());
    EXPECT_TRUE(boxes_.shown().empty());
}

// Drags the right edge of `column`'s header by `dx` pixels, as a user does.
void drag_column_edge(QTableView* view, int column, int dx) {
    QHeaderView* h = view->horizontalHeader();
    // The last pixel of the section, in the header viewport's coordinates: a section at 100 that
    // is 80 wide gives 179. A press there takes hold of the edge, where one in the middle would
    // click the header.
    const int x = h->sectionViewportPosition(column) + h->sectionSize(column) - 1;
    const int y = h->height() / 2;
    QTest::mousePress(h->viewport(), Qt::LeftButton, {}, QPoint(x, y));
    // The pointer travels in two moves before it is released; for dx = 250 they lie at +125 and
    // +250. A negative dx makes the column narrower.
    QTest::mouseMove(h->viewport(), QPoint(x + dx / 2, y));
    QTest::mouseMove(h->viewport(), QPoint(x + dx, y));
    QTest::mouseRelease(h->viewport(), Qt::LeftButton, {}, QPoint(x + dx, y));
}

// Whole-tree names: the Both list's Name column starts at its designed width
// and the Only-in lists' and table views' at what the other columns leave;
// the user widens it by its edge, and each form keeps that width (a run that
// replaces the tables keeps it too).
TEST_F(Window, TheNameColumnTakesTheSpareWidthAndKeepsTheWidthTheUserGivesIt) {
    // Widths saved under this key outlive a window and would replace the starting widths checked
    // below. The same removal at the end does not run if an ASSERT leaves the test early, so the
    // start clears them too.
    QSettings(host::ui::comparison_settings_file(), QSettings::IniFormat).remove("columns");
    const std::string name = "photos/2023/summer/the long way round.jpg";
    const host::Row row{name, 1.0, std::monostate{}, std::string("2024-02-11"),
                        std::string("12:01:09")};
    for (const char* t : {"FILE0.DB", "FILES1.DB"})
        ASSERT_TRUE(host::write_table(dir_ / t, host::file_list_layout(), {row}));
    // Waits until the form is maximized, because the spare width of a list depends on the final
    // width of its viewport.
    auto open_list = [this](const char* path) {
        host::ui::Form* f = window_->open_form(path);
        EXPECT_TRUE(f && eventually([&] { return f->ismaximized(); })) << path;
        return f;
    };
    auto frame = [](host::ui::Form* f, const char* name) {
        return f->page_widget(1)->findChild<QTableView*>(name);
    };
    // Asks the cell layout for the text it would draw in row 0 of the Name column. A shortened
    // text differs from the full name, so equality means that the name fits.
    auto shown_whole = [&](QTableView* v) {
        const QModelIndex i = v->model()->index(0, 0);
        return dircomp::cell_layout(v->visualRect(i), 0, i.data().toString(), v->font()).text ==
               QString::fromStdString(name);
    };

    host::ui::Form* list = open_list(":work:bothlist.fsl");
    QTableView* both = frame(list, "FILE0");
    QHeaderView* h = both->horizontalHeader();
    EXPECT_EQ(h->sectionSize(0), host::ui::px_x(1.604)) << "the designed width";
    // Remembered to show that dragging one edge leaves the neighbouring column as it was, so the
    // columns together grow wider than before.
    const int size_width = h->sectionSize(1);
    EXPECT_FALSE(shown_whole(both));
    drag_column_edge(both, 0, 250);
    EXPECT_EQ(h->sectionSize(0), host::ui::px_x(1.604) + 250);
    EXPECT_EQ(h->sectionSize(1), size_width) << "the others keep theirs";
    EXPECT_TRUE(shown_whole(both));
    // The scroll bar takes its new range when the view lays itself out again, which may come after
    // the drag.
    EXPECT_TRUE(eventually([&] { return both->horizontalScrollBar()->maximum() > 0; }))
        << "the frame scrolls to the others";
    // Called directly, as a stand-alone step without a comparison: the list reloads its tables,
    // and the width must not fall back to the designed one. The cast holds because this path opens
    // a BothList.
    static_cast<dircomp::BothList*>(list)->tables_replaced();
    EXPECT_EQ(h->sectionSize(0), host::ui::px_x(1.604) + 250) << "after a run";
    list->close();
    list = open_list(":work:bothlist.fsl");
    // The header is looked up again, since h belongs to the form that has just closed.
    EXPECT_EQ(frame(list, "FILE0")->horizontalHeader()->sectionSize(0), host::ui::px_x(1.604) + 250)
        << "kept";
    list->close();

    // Total width of the visible columns except one. Widths of 200, 60 and 40 with a hidden 50,
    // leaving out column 0, give 100; in a viewport of 500 the Name column should then be 400.
    auto others = [](QHeaderView* hv, int but) {
        int sum = 0;
        for (int c = 0; c < hv->count(); ++c)
            if (c != but && !hv->isSectionHidden(c)) sum += hv->sectionSize(c);
        return sum;
    };
    list = open_list(":work:dirfile1.fsl");
    QTableView* only = frame(list, "FILES1");
    h = only->horizontalHeader();
    EXPECT_EQ(h->sectionSize(0), only->viewport()->width() - others(h, 0)) << "the spare width";
    // Tells apart the two columns that could have taken the spare width, the first and the last.
    EXPECT_GT(h->sectionSize(0), 2 * h->sectionSize(4)) << "Name, not Time";
    EXPECT_LT(only->fontMetrics().horizontalAdvance(QString::fromStdString(name)),
              h->sectionSize(0))
        << "room for the whole name";
    const int spare = h->sectionSize(0);
    // Made narrower than the spare width on purpose: on reopening, a width worked out afresh would
    // be spare and only a remembered one is spare - 60.
    drag_column_edge(only, 0, -60);
    EXPECT_EQ(h->sectionSize(0), spare - 60);
    list->close();
    list = open_list(":work:dirfile1.fsl");
    EXPECT_EQ(frame(list, "FILES1")->horizontalHeader()->sectionSize(0), spare - 60) << "kept";
    list->close();
    list = open_list(":work:dirfile2.fsl");
    // A frame whose header has no columns passes at once, and its section 0 is then not read.
    EXPECT_TRUE(frame(list, "FILES2")->horizontalHeader()->count() == 0 ||
                frame(list, "FILES2")->horizontalHeader()->sectionSize(0) != spare - 60)
        << "each form keeps its own";
    list->close();

    ASSERT_TRUE(window_->open_tableview(dir_ / "FILES1.DB", "FILES1.DB"));
    auto* view = window_named("window_table_view")->findChild<QTableView*>("table");
    h = view->horizontalHeader();
    // A table view that no one has resized follows the same rule as the Only-in lists.
    EXPECT_EQ(h->sectionSize(0), view->viewport()->width() - others(h, 0));
    QSettings(host::ui::comparison_settings_file(), QSettings::IniFormat).remove("columns");
}

// The main page says, beside its options and as a label of the host's own,
// which of the host's comparison settings are in force.
TEST_F(Window, TheMainPageSaysWhichComparisonSettingsAreInForce) {
    QLabel* note = window_->settings_note();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->parentWidget(), main_->page_widget(1));
    // isVisibleTo() asks whether the note would show if its page did, so the answer does not
    // depend on the page's own state. The check expects that no settings are left over from
    // another test.
    EXPECT_FALSE(note->isVisibleTo(main_->page_widget(1))) << "nothing while all are off";
    // Queued first, because trigger() below waits in the modal dialog until this step accepts it.
    then([] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        QTest::mouseClick(d->findChild<QCheckBox*>("whole_trees"), Qt::LeftButton);
        // Two patterns and a closing line break; the note must count 2, so the empty rest after
        // the last break is no exclusion.
        d->findChild<QPlainTextEdit*>("exclusions")->setPlainText("*.tmp\nbuild/\n");
        d->accept();
    });
    window_->comparison_settings_action()->trigger();
    EXPECT_TRUE(note->isVisibleTo(main_->page_widget(1)));
    EXPECT_EQ(note->toolTip().toStdString(), "Also in force: whole trees, 2 exclusions");
    // Over nothing of the form's.
    for (auto* o : main_->page_widget(1)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (o != note && o->objectName() != "focus_ring" && !o->objectName().startsWith("line_")) {
            // Both rectangles are relative to the same parent, as only direct children are
            // visited, so they can be compared as they are. The focus ring and the drawn lines are
            // left out because they may lie over other widgets' space.
            EXPECT_FALSE(note->geometry().intersects(o->geometry()))
                << o->objectName().toStdString();
        }
    // Puts the defaults back: the settings are stored, and the next run of this test begins by
    // expecting none in force.
    host::ui::save_comparison_settings({});
}

// The first window fits the screen's work area, whatever the scale.
TEST_F(Window, TheFirstWindowFitsTheScreen) {
    // The qualified call is needed: HostWindow has a screen() of its own, which holds the status
    // line, the beeps and the mouse shape and hides the one from QWidget.
    const QRect avail = window_->QWidget::screen()->availableGeometry();
    EXPECT_LE(window_->width(), avail.width());
    EXPECT_LE(window_->height(), avail.height());
}

TEST_F(Window, EnterAndSpacePressTheFocusedButton) {
    for (int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        // The pass before ended on page 2, and button() searches only the current page, so page 1
        // has to be current before the lookup.
        main_->movetopage(1);
        auto* steps = button(main_, "Steps_Explained");
        steps->setFocus(Qt::TabFocusReason);
        QTest::keyClick(steps, static_cast<Qt::Key>(key));
        EXPECT_EQ(main_->current_page(), 2) << key;
    }
}

TEST_F(Window, TheRadioButtonsAreOneTabStopThatTheArrowsMoveWithin) {
    auto* page = main_->page_widget(1);
    auto* yes = page->findChild<QRadioButton*>("sub_dir_option_Yes");
    auto* no = page->findChild<QRadioButton*>("sub_dir_option_No");
    // The expected walks below start from No being checked.
    ASSERT_TRUE(no->isChecked());
    page->findChild<QWidget*>("xtime_box")->setFocus(Qt::TabFocusReason);
    // From the field before the group, Tab lands on the checked button, and the next Tab leaves
    // the group without visiting Yes.
    EXPECT_EQ(tab_walk(2), (std::vector<std::string>{"sub_dir_option_No", "compare_button"}));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), no) << "back onto the checked one";
    // The arrow moves the focus and the check together, and the form's field takes the new value
    // at once, as the next two lines expect.
    QTest::keyClick(no, Qt::Key_Up);
    EXPECT_EQ(QApplication::focusWidget(), yes);
    EXPECT_EQ(main_->field("sub_dir_option")->text(), "Yes");
    EXPECT_EQ(tab_walk(1), std::vector<std::string>{"compare_button"});
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), yes) << "the stop follows the check";
    QTest::keyClick(yes, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "xtime_box");
}

TEST_F(Window, AfterTileAndCascadeAFormStillMaximizesOnTheFocus) {
    auto sub = [](host::ui::Form* f) { return qobject_cast<QMdiSubWindow*>(f->window()); };
    // Looks at the geometry as well as the flag, so a window that calls itself maximized without
    // covering the area does not pass.
    auto fills = [this](QMdiSubWindow* w) {
        return w->isMaximized() && w->geometry() == window_->mdi()->viewport()->rect();
    };
    for (const char* arrange : {"window_tile", "window_cascade"}) {
        bool walked = false;
        then([&] {
            host::ui::Form* list = window_->active_form();
            ASSERT_TRUE(list && list->name() == "bothlist.fsl");
            ASSERT_TRUE(fills(sub(list)));
            auto* act = window_->findChild<QAction*>(arrange);
            ASSERT_NE(act, nullptr);
            // Both windows must have lost their maximized state here, or the two activations below
            // would prove nothing.
            act->trigger();
            for (auto* f : {main_, list}) {
                // Arranged windows are normal ones, with their frames.
                EXPECT_FALSE(sub(f)->isMaximized()) << arrange << " " << f->name();
                // The form sits inside its subwindow below the title bar, so a y above 0 means
                // that there is one.
                EXPECT_GT(sub(f)->widget()->y(), 0) << arrange << " " << f->name() << ": a title";
            }
            // Activation alone has to maximize the window. It is tried on the main form and then
            // on the list, so that the second case also takes the focus from a maximized window.
            window_->mdi()->setActiveSubWindow(sub(main_));
            EXPECT_TRUE(eventually([&] { return fills(sub(main_)); })) << arrange;
            window_->mdi()->setActiveSubWindow(sub(list));
            EXPECT_TRUE(eventually([&] { return fills(sub(list)); })) << arrange;
            list->close();
            walked = true;
        });
        click(main_, "show_button_1");
        EXPECT_TRUE(walked);
    }
}

TEST_F(Window, TheWindowMenuListsTheOpenWindowsAndGoesBackToOne) {
    auto* menu = window_->findChild<QMenu*>("window_menu");
    ASSERT_NE(menu, nullptr);
    auto listed = [menu] {
        // The signal makes the menu bring its entries up to date without being shown. Only actions
        // with the open_window property are windows; the others are the menu's fixed commands.
        emit menu->aboutToShow();
        std::vector<std::pair<std::string, bool>> items;
        for (auto* a : menu->actions())
            if (a->property("open_window").isValid())
                items.emplace_back(a->text().toStdString(), a->isChecked());
        return items;
    };
    // Opened before the list, so it takes the second place in the menu; this call does not wait
    // for the view to be closed.
    ASSERT_TRUE(window_->open_tableview(dir_ / "FILE0.DB", "FILE0.DB"));
    bool walked = false;
    then([&] {
        host::ui::Form* list = window_->active_form();
        ASSERT_TRUE(list && list->name() == "bothlist.fsl");
        EXPECT_EQ(listed(), (std::vector<std::pair<std::string, bool>>{{"&1 cmpmain.fsl", false},
                                                                       {"&2 FILE0.DB", false},
                                                                       {"&3 bothlist.fsl", true}}));
        for (auto* a : menu->actions())
            if (a->text() == "&1 cmpmain.fsl") a->trigger();
        EXPECT_EQ(window_->active_form(), main_);
        EXPECT_TRUE(main_->ismaximized()) << "it got the focus";
        // The list is no longer the active window but is still the one the click below waits for,
        // so it has to be closed by its own pointer.
        list->close();
        walked = true;
    });
    click(main_, "show_button_1");
    EXPECT_TRUE(walked);
    EXPECT_EQ(listed().size(), 2u) << "a closed form is no longer listed";
}

TEST_F(Window, EveryWayOutAsksWhatExitAsksAndPostsOnYes) {
    // Each answer gets a directory of its name, so every text typed below is an existing directory
    // and the name posted at the end tells which answer let it through.
    for (const char* d : {"No", "Cancel", "Yes"}) std::filesystem::create_directories(dir_ / d);
    // The lambdas capture the fixture and not the window or form, so they act on the new window
    // after each rebuild.
    const struct {
        const char* name;
        std::function<void()> leave;
    } ways[] = {
        {"Ctrl+Q",
         [] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier); }},
        {"File > Exit", [this] { window_->findChild<QAction*>("file_exit")->trigger(); }},
        {"the host window's close control", [this] { window_->close(); }},
        {"the main form's close control", [this] { main_->window()->close(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        QPointer<host::ui::Form> main(main_);
        for (const char* answer : {"No", "Cancel", "Yes"}) {
            auto* d2 = main_->page_widget(1)->findChild<QLineEdit*>("Directory_two");
            d2->setText(QString::fromStdString((dir_ / answer).string()));  // typed, not left
            // The answer is set before leaving, because the question is asked and answered within
            // way.leave().
            boxes_.answer(answer);
            // boxes_ is not replaced with the window, so boxes of earlier ways are still listed
            // and only the growth by one can be checked.
            const auto asked = boxes_.shown().size();
            way.leave();
            ASSERT_EQ(boxes_.shown().size(), asked + 1) << answer;
            EXPECT_EQ(boxes_.shown().back().title, "System Exit Verification");
            EXPECT_EQ(boxes_.shown().back().text, "Do you really wish to quit?");
            // After No or Cancel everything stays, the unposted edit included; the next round
            // types over it in the same field.
            if (std::string(answer) != "Yes") {
                EXPECT_TRUE(main && main->is_open()) << answer;
                EXPECT_TRUE(window_->isVisible()) << answer;
                EXPECT_TRUE(main_->record()->in_edit_mode()) << answer;
            }
        }
        EXPECT_TRUE(!main || !main->is_open());
        auto pair = host::read_directory_pair(env_.paths);
        ASSERT_TRUE(pair);
        // The last text typed before Yes is in the stored pair, although the field was never left.
        // The names typed before No and Cancel must not be there.
        EXPECT_EQ(pair->two, host::Value((dir_ / "Yes").string())) << "posted as Exit posts";
        EXPECT_EQ(boxes_.unanswered(), 0u);
        // A fresh window for the next way out.
        TearDown();
        // Yes has closed the window, so the next way needs a new one. The directory is the same,
        // and SetUp() writes the starting pair over the one posted here.
        SetUp();
    }
}

TEST_F(Window, ClosingAnotherFormsWindowClosesOnlyThatForm) {
    bool walked = false;
    then([&] {
        host::ui::Form* list = window_->active_form();
        ASSERT_TRUE(list && list->name() == "bothlist.fsl");
        // Closes the window frame and not the form, the same step that asks the exit question when
        // done on the main form. The click below must return from it without a box.
        list->window()->close();
        walked = true;
    });
    click(main_, "show_button_1");
    EXPECT_TRUE(walked);
    EXPECT_TRUE(boxes_.shown().empty()) << "no question";
    EXPECT_TRUE(main_->is_open());
    EXPECT_TRUE(window_->isVisible());
}

// A comparison of the directories one and two in the window.
class WindowRun : public Window {
  protected:
    void SetUp() override {
        Window::SetUp();
        // Each file holds its own relative name, so a.txt is the same in both trees. One has b.txt
        // and sub on its own and two has d.txt, which gives the counts 1, 2 and 1 that the tests
        // expect.
        for (const char* n : {"a.txt", "b.txt", "sub/c.txt"})
            testing_support::write_file(dir_ / "one" / n, n);
        for (const char* n : {"a.txt", "d.txt"}) testing_support::write_file(dir_ / "two" / n, n);
        // Done after all files of the trees are written, since a later write would give a file a
        // new time.
        testing_support::set_times_below(dir_ / "one");
        testing_support::set_times_below(dir_ / "two");
        // The names are only typed here. They are posted by a run, so until then the stored pair
        // is still the one from Window::SetUp().
        for (auto [field, d] : {std::pair{"Directory_one", "one"}, {"Directory_two", "two"}}) {
            auto* e = main_->page_widget(1)->findChild<QLineEdit*>(field);
            e->setText(QString::fromStdString((dir_ / d).string()));
        }
    }
    // Rows of a table of the working directory; -1 when it is missing, -2
    // when it cannot be opened or read.
    long rows(const char* table) {
        auto file = env_.paths.resolve_file(std::string(":work:") + table);
        if (!file || !std::filesystem::exists(*file)) return -1;
        auto t = host::Table::open(*file);
        if (!t) return -2;
        // Reads at most 1000 rows, so the count is exact only for small tables such as these.
        auto all = t.value().rows(0, 1000);
        return all ? static_cast<long>(all.value().size()) : -2;
    }
    // Searched anew on each call because the button exists only during a run. Null is the normal
    // answer at any other time.
    QPushButton* stop_button() const { return window_->findChild<QPushButton*>("stop_run"); }
};

TEST_F(WindowRun, AFailedRunBeepsThenShowsItsErrorThenTheArrow) {
    // A completed run ends edit mode, so each run that follows one has to begin it again before
    // the compare button is clicked.
    main_->action(host::ui::Action::DataBeginEdit);
    click(main_, "compare_button");  // the directory names are taken
    ASSERT_EQ(window_->screen().status_line(),
              "Found 1 in both, 2 only in directory 1, 1 only in directory 2.");
    std::filesystem::remove_all(dir_ / "two");  // the listing of directory two fails
    const auto& screen = window_->screen();
    // A baseline, since the successful run above may have beeped too.
    const int beeps = screen.beeps();
    int beeps_at_box = -1;
    host::MouseShape shape_at_box = host::MouseShape::Arrow;
    // Called while the error box is being shown, the one moment at which the order of beep, box
    // and arrow can be seen. It refers to local variables, so it is taken off again after the run.
    boxes_.on_errorshow = [&] {
        beeps_at_box = screen.beeps();
        shape_at_box = screen.shape();
    };
    main_->action(host::ui::Action::DataBeginEdit);
    click(main_, "compare_button");
    boxes_.on_errorshow = nullptr;
    ASSERT_EQ(boxes_.count(ScriptedBoxes::Kind::ErrorShow), 1);
    EXPECT_NE(boxes_.shown().back().text.find((dir_ / "two").string()), std::string::npos)
        << boxes_.shown().back().text;
    EXPECT_EQ(beeps_at_box, beeps + 1) << "the beep comes before the box";
    EXPECT_EQ(shape_at_box, host::MouseShape::Wait) << "the arrow comes after it";
    EXPECT_EQ(screen.beeps(), beeps + 1);
    EXPECT_EQ(screen.shape(), host::MouseShape::Arrow);
    // The wait cursor is an application-wide override; if it stayed set, it would cover every
    // window after the run.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(screen.status_line(), "Get dir 2 file names... failed") << "the step that failed";
    EXPECT_EQ(stop_button(), nullptr);
}

TEST_F(WindowRun, StopEndsTheRunBeforeItsNextStepAndLeavesEveryTableWhole) {
    // A stop waits for the running step to finish. FILE0.DB therefore keeps its 3 old rows when
    // the stop comes before the step that makes the list of duplicates, and has the 1 new row when
    // it comes during that step or later.
    const struct {
        const char* at;    // the step during which the user stops
        bool by_escape;    // else the Stop button
        const char* next;  // the step that must not start
        long file0;        // FILE0.DB's rows after: 3 as it was, 1 complete (a.txt)
    } cases[] = {
        {"Get dir 1 file names...", true, "Get dir 2 file names...", 3},
        {"Get dir 2 file names...", false, "set query options...", 3},
        {"create file with duplicates...", true, "create file1.db dir one files...", 1},
        {"create file1.db dir one files...", false, "create file2.db dir two files...", 1},
    };
    const auto& screen = window_->screen();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        std::vector<host::Row> earlier;  // the list of an earlier run: three names
        for (const char* n : {"x", "y", "z"})
            earlier.push_back({std::string(n), 1.0, std::monostate{}, std::string("2024-02-11"),
                               std::string("12:01:09")});
        // Written anew for each case, because a case that gets as far as the duplicates replaces
        // the file.
        ASSERT_TRUE(host::write_table(dir_ / "FILE0.DB", host::file_list_layout(), earlier));
        bool stopped = false, stop_shown = false;
        // Runs inside the comparison, at the moment the step's message is put on the status line,
        // and so plays the user while the run is going on.
        window_->screen().on_message = [&](std::string_view text) {
            if (text != c.at) return;
            // Read before the stop is pressed and kept for later, because the button is gone when
            // the run has ended.
            stop_shown = stop_button() && stop_button()->isVisible();
            // The form and the menus take no input meanwhile.
            click(main_, "Exit");
            // Exit or Ctrl+Q would bring up the exit question if it got through; the empty list of
            // boxes after the run shows that neither did.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Q, Qt::ControlModifier);
            if (c.by_escape)
                QTest::keyClick(window_.get(), Qt::Key_Escape);
            else if (stop_button())
                QTest::mouseClick(stop_button(), Qt::LeftButton);
            stopped = true;
        };
        // Messages pile up over the cases. Only those after this point belong to this run;
        // otherwise the next step's message from an earlier case could be counted.
        const auto before = screen.messages().size();
        main_->action(host::ui::Action::DataBeginEdit);
        click(main_, "compare_button");
        window_->screen().on_message = nullptr;
        ASSERT_TRUE(stopped);
        EXPECT_TRUE(stop_shown) << "a Stop button on the status line during the run";
        EXPECT_TRUE(boxes_.shown().empty()) << "Exit and Ctrl+Q were held back";
        EXPECT_TRUE(main_->is_open());
        EXPECT_EQ(screen.status_line(), dircomp::k_stopped_message);
        EXPECT_EQ(screen.shape(), host::MouseShape::Arrow);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(stop_button(), nullptr) << "gone after the run";
        const std::vector<std::string> after(screen.messages().begin() + before,
                                             screen.messages().end());
        if (*c.next) {
            EXPECT_EQ(std::count(after.begin(), after.end(), c.next), 0) << c.next;
        }
        EXPECT_EQ(rows("FILE0.DB"), c.file0);
        for (const char* t : {"FILES1.DB", "FILES2.DB", "ANSWER.DB"}) {
            // A table may be missing after an early stop, and rows() then gives -1, which passes.
            // Only a table that is there but cannot be read, -2, is a failure.
            if (env_.paths.resolve_file(std::string(":work:") + t)) {
                EXPECT_NE(rows(t), -2) << t << " is whole";
            }
        }
    }
    // The next run works as usual.
    main_->action(host::ui::Action::DataBeginEdit);
    click(main_, "compare_button");
    EXPECT_EQ(screen.status_line(),
              "Found 1 in both, 2 only in directory 1, 1 only in directory 2.")
        << "one line on what the run found";
    EXPECT_EQ(rows("FILE0.DB"), 1) << "a.txt in both";
    EXPECT_EQ(rows("FILES1.DB"), 2) << "b.txt and sub: only in one";
    EXPECT_EQ(rows("FILES2.DB"), 1) << "d.txt: only in two";
    EXPECT_FALSE(main_->record()->in_edit_mode());
}

// A list window left open over a run: a stopped run leaves the pair it shows
// and says the list is out of date; a completed run's lists replace it.
TEST_F(WindowRun, AnOpenListSaysItIsOutOfDateAfterAStopAndRefreshesAfterARun) {
    // Opened directly and not by the main form's button, so the call returns with the list still
    // open and the runs can be started over it.
    auto* list = static_cast<dircomp::BothList*>(window_->open_form(dircomp::k_bothlist_path));
    ASSERT_NE(list, nullptr);
    auto* frame = list->page_widget(1)->findChild<QTableView*>("FILE0");
    auto shown = [&](const char* field) {
        return list->page_widget(1)->findChild<QLineEdit*>(field)->text().toStdString();
    };
    ASSERT_EQ(frame->model()->rowCount(), 1);
    EXPECT_TRUE(list->stale_note().empty());

    window_->screen().on_message = [&](std::string_view text) {
        // Stops during the second listing, before any step that would replace the tables the list
        // shows.
        if (text == "Get dir 2 file names...") QTest::mouseClick(stop_button(), Qt::LeftButton);
    };
    main_->action(host::ui::Action::DataBeginEdit);
    click(main_, "compare_button");
    window_->screen().on_message = nullptr;
    ASSERT_EQ(window_->screen().status_line(), dircomp::k_stopped_message);
    EXPECT_EQ(shown("Directory_one"), "/data/photos") << "the pair stays the last one posted";
    EXPECT_EQ(host::field_text(host::read_directory_pair(env_.paths)->one), "/data/photos");
    EXPECT_NE(list->stale_note().find("stopped or failed"), std::string::npos);
    EXPECT_TRUE(window_named("window_bothlist.fsl")->windowTitle().contains("out of date"));
    // Since the stopped run left edit mode on, the next click on the compare button needs no
    // DataBeginEdit before it.
    EXPECT_TRUE(main_->record()->in_edit_mode()) << "the names are still being entered";

    click(main_, "compare_button");
    ASSERT_EQ(window_->screen().status_line().substr(0, 6), "Found ");
    // The form was not reopened: the completed run itself brought the new pair and rows into the
    // open list and took the note away.
    EXPECT_EQ(shown("Directory_one"), (dir_ / "one").string());
    EXPECT_EQ(frame->model()->rowCount(), 1);
    EXPECT_EQ(frame->model()->index(0, 0).data().toString(), "a.txt");
    EXPECT_TRUE(list->stale_note().empty());
    EXPECT_FALSE(window_named("window_bothlist.fsl")->windowTitle().contains("out of date"));
}

TEST_F(Window, AKeyThatChangesNothingSaysWhyOnTheStatusLine) {
    auto* d1 = main_->page_widget(1)->findChild<QLineEdit*>("Directory_one");
    // The same point near the field's lower edge is sampled in both states, so only a change of
    // the field's look can make the colours differ.
    const QColor editing = d1->grab().toImage().pixelColor(d1->width() / 2, d1->height() - 3);
    main_->action(host::ui::Action::DataEndEdit);  // as after a comparison
    ASSERT_TRUE(d1->isReadOnly());
    const QColor reading = d1->grab().toImage().pixelColor(d1->width() / 2, d1->height() - 3);
    EXPECT_NE(reading, editing) << "a field that takes no input looks it";
    const auto& screen = window_->screen();
    d1->setFocus();
    const QString before = d1->text();
    for (auto [key, text] : {std::pair{Qt::Key_X, "x"}, {Qt::Key_Backspace, ""}}) {
        // Cleared before each key, or the hint left by the first would pass for the answer to the
        // second.
        window_->screen().message("");
        QTest::keyClick(d1, key);
        EXPECT_EQ(screen.status_line(), host::ui::k_not_editing_message) << text;
        EXPECT_EQ(d1->text(), before);
    }
    window_->screen().message("");
    QTest::keyClick(d1, Qt::Key_Right);  // moving is not changing
    EXPECT_EQ(screen.status_line(), "");
    // The hint goes with the focus, so that it does not carry into what the
    // user turns to next.
    QTest::keyClick(d1, Qt::Key_X);
    ASSERT_EQ(screen.status_line(), host::ui::k_not_editing_message);
    QTest::keyClick(d1, Qt::Key_Tab);
    EXPECT_EQ(screen.status_line(), "") << "gone when the field is left";
    d1->setFocus();

    // In edit mode, the 81st character says the field is full.
    window_->edit_data_action()->trigger();
    ASSERT_FALSE(d1->isReadOnly());
    d1->setText(QString(79, 'a'));
    // Puts the cursor at the end without selecting, so that the next key appends and does not
    // replace text.
    d1->end(false);
    // The field now holds 79 + 1 = 80 characters, the last length it takes. The C after it would
    // be the 81st and is refused, which leaves 79 times a and one b.
    QTest::keyClick(d1, Qt::Key_B);
    EXPECT_EQ(screen.status_line(), "") << "the 80th fits";
    QTest::keyClick(d1, Qt::Key_C);
    EXPECT_EQ(screen.status_line(), "This field holds at most 80 characters.");
    EXPECT_EQ(d1->text(), QString(79, 'a') + "b");
    QTest::keyClick(d1, Qt::Key_Backspace);
    EXPECT_EQ(screen.status_line(), "") << "gone at the next key the field takes";
}

TEST_F(Window, AboutOpensCentredOverItsFormAndTheDestinationDialogHasAFixedSize) {
    bool walked = false;
    then([&] {
        host::ui::Form* about = window_->active_form();
        ASSERT_TRUE(about && about->name() == "about.fsl");
        // Both windows lie in the same area, so their geometries share one coordinate system.
        const QPoint centre = about->window()->geometry().center();
        const QPoint under = main_->window()->geometry().center();
        // Halving odd sizes can shift a centre by one pixel each way, 1 across and 1 down, which
        // makes 2.
        EXPECT_LE((centre - under).manhattanLength(), 2) << "centred over the main form";
        about->close();
        walked = true;
    });
    click(main_, "About");
    EXPECT_TRUE(walked);

    walked = false;
    then([&] {
        host::ui::Form* list = window_->active_form();
        ASSERT_TRUE(list && list->name() == "bothlist.fsl");
        then([&] {
            QDialog* d = dialog_named("dialog_OUTPICK.FSL");
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->minimumSize(), d->maximumSize()) << "not resizable";
            EXPECT_FALSE(d->windowFlags() & Qt::WindowMaximizeButtonHint);
            // Asked for directly, past the missing button: the fixed size must hold even then.
            d->showMaximized();
            EXPECT_EQ(d->size(), d->maximumSize());
            QTest::mouseClick(d->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
        });
        click(list, "Print_this_List");
        list->close();
        walked = true;
    });
    click(main_, "show_button_1");
    EXPECT_TRUE(walked);
}

// Every object a user can reach, on every page of every form and in the
// destination dialog, has a name and a role for assistive tools.
TEST_F(Window, EveryInteractiveObjectHasAnAccessibleNameAndRole) {
    // Collected over all forms and compared once at the end, so a failure names every object
    // concerned and not only the first.
    std::vector<std::string> nameless;
    std::set<std::string> seen_forms;
    auto check = [&](QWidget* root, const std::string& where) {
        for (auto* w : root->findChildren<QWidget*>()) {
            bool inside_a_view = false;  // its header and scroll bars are the view's
            // Climbs from the widget to the root; a view anywhere on the way makes the widget a
            // part of that view, which is checked as one object.
            for (auto* p = w->parentWidget(); p && p != root; p = p->parentWidget())
                inside_a_view |= qobject_cast<QAbstractItemView*>(p) != nullptr;
            if (inside_a_view || !w->isVisibleTo(root)) continue;
            // Whatever Tab can reach, and any item view whatever its focus policy. Such an object
            // needs both a name and a real role, a marker only a name.
            const bool interactive =
                (w->focusPolicy() & Qt::TabFocus) || qobject_cast<QAbstractItemView*>(w);
            const bool marker = w->objectName().contains("marker");  // a picture: a name only
            if (!interactive && !marker) continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
            const std::string id = where + "/" + w->objectName().toStdString();
            if (!a || a->text(QAccessible::Name).trimmed().isEmpty() ||
                (interactive &&
                 (a->role() == QAccessible::NoRole || a->role() == QAccessible::Client)))
                nameless.push_back(id);
        }
    };
    auto check_form = [&](host::ui::Form* f) {
        seen_forms.insert(f->name());
        // Pages count from 1. Those not on show are checked as well, which works because
        // isVisibleTo() is asked relative to the page itself.
        for (int p = 1; p <= f->page_count(); ++p)
            check(f->page_widget(p), f->name() + ":" + std::to_string(p));
    };
    check_form(main_);
    for (const char* show : {"show_button_1", "show_button_2", "show_button_3", "About"}) {
        then([&] {
            host::ui::Form* f = window_->active_form();
            ASSERT_NE(f, nullptr);
            check_form(f);
            if (f->name() == "bothlist.fsl") {
                // This step lies inside the form's own step: the list's Print button waits for the
                // dialog, which is checked and cancelled here, and only then is the list closed.
                then([&] {
                    QDialog* d = dialog_named("dialog_OUTPICK.FSL");
                    ASSERT_NE(d, nullptr);
                    check(d, "OUTPICK");
                    seen_forms.insert("OUTPICK");
                    QTest::mouseClick(d->findChild<QPushButton*>("Cancel"), Qt::LeftButton);
                });
                click(f, "Print_this_List");
            }
            f->close();
        });
        click(main_, show);
    }
    // Shows that the walk really reached each form and the dialog; without it, an empty list of
    // nameless objects could mean that nothing was looked at.
    EXPECT_EQ(seen_forms, (std::set<std::string>{"cmpmain.fsl", "bothlist.fsl", "dirfile1.fsl",
                                                 "dirfile2.fsl", "about.fsl", "OUTPICK"}));
    EXPECT_EQ(nameless, std::vector<std::string>{});
    // Names as a user hears them.
    auto name = [](QWidget* w) {
        return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name).toStdString();
    };
    auto* page = main_->page_widget(1);
    EXPECT_EQ(name(page->findChild<QWidget*>("Steps_Explained")), "Steps Explained");
    EXPECT_EQ(name(page->findChild<QWidget*>("Exit")), "Exit");
    EXPECT_EQ(name(page->findChild<QWidget*>("marker_4")), "4");
    EXPECT_EQ(name(page->findChild<QWidget*>("Directory_one")), "Directory 1:");
}

}  // namespace
