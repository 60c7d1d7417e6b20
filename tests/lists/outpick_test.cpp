// The OUTPICK page: its objects in their order, texts, places in inches, type,
// and the captions its buttons hand back.
#include "lists/outpick.h"

#include <QApplication>
#include <QFontInfo>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "eventually.h"

using dircomp::OutpickPage;
using testing_support::eventually;

namespace {

// Handed to each page in place of the clock, so the date and time labels can be compared with a
// known value.
const QDateTime k_now(QDate(2024, 3, 5), QTime(14, 7, 9));

// Lists direct child widgets only, in the order Qt keeps them. A nested widget is left out, which
// is why "question", a child of "box", is missing from the expected list; raising or lowering a
// widget would change the order.
QStringList child_names(const QObject* o) {
    QStringList out;
    for (const QObject* c : o->children())
        if (c->isWidgetType()) out << c->objectName();
    return out;
}

struct Place {
    const char* name;
    double x, y, w, h;  // inches, from the page's corner (the question: from the box's)
};

}  // namespace

TEST(Outpick, HoldsItsObjectsInOrderWithTheirTexts) {
    OutpickPage page(nullptr, k_now);
    EXPECT_EQ(page.windowTitle(), QStringLiteral("Select Report Destination"));
    EXPECT_EQ(child_names(&page),
              (QStringList{"Printer", "Cancel", "Screen", "box", "Today", "Now"}));

    // The expected texts are formatted with the system locale, because a literal such as 14:07
    // would hold only on machines with that locale.
    const QLocale locale = QLocale::system();
    EXPECT_EQ(page.findChild<QLabel*>("Today")->text(),
              locale.toString(k_now.date(), QLocale::ShortFormat));
    EXPECT_EQ(page.findChild<QLabel*>("Now")->text(),
              locale.toString(k_now.time(), QLocale::ShortFormat));
    auto* question = page.findChild<QLabel*>("question");
    EXPECT_EQ(question->text(), QStringLiteral("Send Report to the Printer, Screen or Cancel?"));
    EXPECT_TRUE(question->wordWrap());
    EXPECT_EQ(question->parent()->objectName(), QStringLiteral("box"));
    EXPECT_EQ(page.palette().color(QPalette::Window), QColor(192, 192, 192));

    // The typefaces named are not on a Debian desktop; Liberation Sans stands in.
    QFontInfo q(question->font());
    // QFontInfo tells which font was really matched, where QFont would only repeat the request.
    // The check therefore needs Liberation Sans to be installed.
    EXPECT_EQ(q.family(), QStringLiteral("Liberation Sans"));
    EXPECT_TRUE(q.bold());
    EXPECT_EQ(q.pointSize(), 12);
    for (const char* b : {"Printer", "Screen", "Cancel"}) {
        auto* button = page.findChild<QPushButton*>(b);
        EXPECT_EQ(button->text(), QString::fromUtf8(b));
        QFontInfo f(button->font());
        EXPECT_EQ(f.family(), QStringLiteral("Liberation Sans")) << b;
        EXPECT_TRUE(f.bold()) << b;
        EXPECT_EQ(f.pointSize(), 10) << b;
    }
}

TEST(Outpick, PlacesItsObjectsInInches) {
    OutpickPage page(nullptr, k_now);
    const double dx = page.logicalDpiX(), dy = page.logicalDpiY();
    // Sizes follow the screen's resolution: at 96 dots per inch the page is 312 by 216 pixels.
    EXPECT_EQ(page.width(), qRound(3.25 * dx));
    EXPECT_EQ(page.height(), qRound(2.25 * dy));
    const Place places[] = {
        {"Today", 0.063, 0.031, 0.813, 0.167},   {"Now", 2.344, 0.010, 0.813, 0.167},
        {"box", 0.354, 0.250, 2.500, 0.885},     {"question", 0.135, 0.271, 2.250, 0.375},
        {"Printer", 0.333, 1.510, 0.698, 0.490}, {"Screen", 1.292, 1.510, 0.698, 0.490},
        {"Cancel", 2.240, 1.510, 0.698, 0.490},
    };
    for (const Place& p : places) {
        // Geometry is relative to the parent, so the question is measured from the box. One pixel
        // of slack accepts either way of rounding: at 96 dots per inch the box's x is 33.98, and
        // both 33 and 34 pass.
        const QRect g = page.findChild<QWidget*>(p.name)->geometry();
        EXPECT_NEAR(g.x(), p.x * dx, 1) << p.name;
        EXPECT_NEAR(g.y(), p.y * dy, 1) << p.name;
        EXPECT_NEAR(g.width(), p.w * dx, 1) << p.name;
        EXPECT_NEAR(g.height(), p.h * dy, 1) << p.name;
    }
}

TEST(Outpick, ButtonsHandBackTheirCaptionsAndTheDialogStaysOpen) {
    OutpickPage page(nullptr, k_now);
    QStringList returned;
    // Collects what each press hands back. Comparing the whole list also shows that one click
    // gives exactly one call.
    page.set_form_return([&](const std::string& s) { returned << QString::fromStdString(s); });
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    for (const char* b : {"Printer", "Screen", "Cancel"})
        QTest::mouseClick(page.findChild<QPushButton*>(b), Qt::LeftButton);
    EXPECT_EQ(returned, (QStringList{"Printer", "Screen", "Cancel"}));
    EXPECT_TRUE(page.isVisible());

    // Keyboard: Tab moves left to right from "Printer", and Space presses.
    returned.clear();
    page.activateWindow();
    page.setFocus();
    auto* printer = page.findChild<QPushButton*>("Printer");
    // Window activation can arrive late, so the test waits for the focus before it sends keys; a
    // key sent earlier would have no focus widget to go to.
    EXPECT_TRUE(eventually([&] { return printer->hasFocus(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The child widgets stand as Printer, Cancel, Screen, so reaching Screen after one Tab shows
    // that the focus follows the places on the page and not that order.
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("Screen"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(returned, QStringList{"Screen"});
}
