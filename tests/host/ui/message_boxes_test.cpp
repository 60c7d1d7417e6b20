// The real message boxes, answered through the active modal widget.
#include "host/ui/message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using host::ui::QtMessageBoxes;

namespace {

// Presses the button of the box that comes up next (nullptr: closes it with Escape).
void answer_next_box(QMessageBox::StandardButton button, QString* title, QString* text) {
    // The call that shows a box blocks, so this must be armed first; the timer then fires inside
    // the box's own event loop. The capture is by value because this function has returned by
    // then, but the two strings must still exist in the caller.
    QTimer::singleShot(0, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            ADD_FAILURE() << "no message box came up";
            return;
        }
        *title = box->windowTitle();
        *text = box->text();
        // NoButton stands for Escape here. The case table expects it to give the same answer as
        // pressing Cancel.
        if (button == QMessageBox::NoButton)
            QTest::keyClick(box, Qt::Key_Escape);
        else
            QTest::mouseClick(box->button(button), Qt::LeftButton);
    });
}

TEST(RealMessageBoxes, YesNoCancelGivesTheCaptionOfTheButtonPressed) {
    QtMessageBoxes boxes;
    struct {
        QMessageBox::StandardButton press;
        const char* answer;
    } cases[] = {{QMessageBox::Yes, "Yes"},
                 {QMessageBox::No, "No"},
                 {QMessageBox::Cancel, "Cancel"},
                 {QMessageBox::NoButton, "Cancel"}};
    for (const auto& c : cases) {
        QString title, text;
        answer_next_box(c.press, &title, &text);
        EXPECT_EQ(boxes.msgYesNoCancel("System Exit Verification", "Do you really wish to quit?"),
                  c.answer);
        EXPECT_EQ(title, "System Exit Verification");
        EXPECT_EQ(text, "Do you really wish to quit?");
    }
}

TEST(RealMessageBoxes, StopAndErrorBoxesShowTheirTextAndTheArrowPointer) {
    QtMessageBoxes boxes;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QString title, text;
    Qt::CursorShape during = Qt::WaitCursor;
    // Must be armed ahead of answer_next_box, whose timer closes the box: the pointer has to be
    // looked at while the box is still up.
    QTimer::singleShot(0, [&] { during = QApplication::overrideCursor()->shape(); });
    answer_next_box(QMessageBox::Ok, &title, &text);
    boxes.msgStop("Error", "The requested directory couldnot be found...Please correct...");
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "The requested directory couldnot be found...Please correct...");
    EXPECT_EQ(during, Qt::ArrowCursor);
    // The box has to put back the wait pointer it found. The restore after this undoes the test's
    // own override, so that it does not leak into other tests.
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QApplication::restoreOverrideCursor();

    answer_next_box(QMessageBox::Ok, &title, &text);
    boxes.errorshow("Cannot run the query: no such table");
    EXPECT_EQ(title, host::ui::k_errorshow_title);
    EXPECT_EQ(text, "Cannot run the query: no such table");
}

}  // namespace
