// The script from the host window's Scripts menu: its table views open as
// windows inside the host window and stay open.
#include <QAction>
#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include "eventually.h"
#include "fixture_dirs.h"
#include "host/tables/setup.h"
#include "host/ui/form_registry.h"
#include "host/ui/host_window.h"
#include "scripted_boxes.h"
#include "scripts/cmpfixed.h"

using namespace testing_support;
using testing_support::eventually;

// The script is started by triggering its menu action in a real HostWindow, and works on that
// window's own env and screen, so its table views become MDI subwindows. The test first checks
// that the run raised no box and no beep and that both views fit the work area. It then closes
// them one at a time from the keyboard, until none is left.
TEST(CmpfixedWindow, RunsFromTheScriptsMenuAndLeavesTwoTableViewsOpen) {
    TempDir work, c, t;
    host::Env env;
    env.paths = host::HostPaths(work.path(), {{'c', c.path()}, {'t', t.path()}});
    ASSERT_TRUE(host::setup_work_dir(env.paths, dircomp::cmpfixed_stored_queries()));
    std::filesystem::create_directories(c / "velkor");
    make_entries(c / "velkor" / "mardun", {{"a", 1}, {"b", 2}});
    make_entries(t / "shared" / "dev" / "gen" / "dbdata" / "fenmoor" / "velkor" / "mardun",
                 {{"a", 1}});

    ScriptedBoxes boxes;
    host::ui::FormRegistry forms;
    {
        // The window is built on env, boxes and forms, so this inner scope destroys it while they
        // still exist.
        host::ui::HostWindow window(env, boxes, forms);
        // The result of the run is dropped here, so a failure has to show in the box, view and
        // beep checks below.
        window.add_script("cmpfixed",
                          [&window] { dircomp::cmpfixed_run(window.env(), window.screen()); });
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* action = window.findChild<QAction*>("script_cmpfixed");
        ASSERT_NE(action, nullptr);
        action->trigger();
        EXPECT_TRUE(boxes.shown().empty()) << boxes.shown().front().text;
        EXPECT_EQ(window.mdi()->subWindowList().size(), 2);
        EXPECT_EQ(window.screen().beeps(), 0);
        // Both views lie wholly inside the work area.
        const QRect area = window.mdi()->viewport()->rect();
        // A subwindow's geometry is in the coordinates of the viewport, so it can be compared with
        // the viewport's own rect directly.
        for (auto* w : window.mdi()->subWindowList())
            EXPECT_TRUE(area.contains(w->geometry())) << w->windowTitle().toStdString();
        // By keyboard: Tab stays on the active view's table (its one stop),
        // Ctrl+F4 closes one view and Esc the other.
        QApplication::setActiveWindow(&window);
        for (int key : {Qt::Key_F4, Qt::Key_Escape}) {
            // A QPointer turns null when its object is destroyed, which lets the wait below see
            // that the view is really gone and not just hidden. The second pass relies on the
            // remaining view having become the active one.
            QPointer<QMdiSubWindow> view = window.mdi()->activeSubWindow();
            ASSERT_NE(view, nullptr);
            auto* table = view->findChild<QTableView*>("table");
            ASSERT_NE(table, nullptr);
            table->setFocus(Qt::TabFocusReason);
            QTest::keyClick(table, Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), table);
            QTest::keyClick(table, static_cast<Qt::Key>(key),
                            key == Qt::Key_F4 ? Qt::ControlModifier : Qt::NoModifier);
            // The view may be destroyed only after the key event has returned, so this waits
            // instead of checking at once.
            EXPECT_TRUE(eventually([&] { return !view; })) << key;
        }
        EXPECT_TRUE(window.mdi()->subWindowList().empty());
    }
    // No event loop runs after this point, so objects left to deleteLater are destroyed by sending
    // their events by hand.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
