// The Qt screen.
#include "qt_screen.h"

#include <QApplication>
#include <QLabel>

#include "message_boxes.h"

namespace host::ui {

// Carries out the host's screen operations on a status label and the application's pointer, and
// passes error boxes and table views on. It also keeps the messages, the beep count and the last
// pointer shape for reading back. The label and the boxes are borrowed and must outlive their use
// here.
QtScreen::QtScreen(QLabel* status_line, MessageBoxes& boxes)
    : status_(status_line), boxes_(&boxes) {}

QtScreen::~QtScreen() {
    if (overridden_) QApplication::restoreOverrideCursor();
}

void QtScreen::message(std::string_view text) {
    messages_.emplace_back(text);
    status_->setText(QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    // At once: the method that set it may keep the event loop busy for a while.
    status_->repaint();
    if (on_message) on_message(text);
}

void QtScreen::beep() {
    ++beeps_;
    QApplication::beep();
}

void QtScreen::setmouseshape(MouseShape shape) {
    shape_ = shape;
    // At most one override is held, so Wait, Wait, Arrow sets once and restores once.
    if (shape == MouseShape::Wait && !overridden_) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        overridden_ = true;
    } else if (shape == MouseShape::Arrow && overridden_) {
        QApplication::restoreOverrideCursor();
        overridden_ = false;
    }
}

void QtScreen::errorshow(const ErrorState& errors) { boxes_->errorshow(errors.report()); }

bool QtScreen::open_tableview(const std::filesystem::path& table, std::string_view host_path) {
    return tableview_opener ? tableview_opener(table, host_path) : false;
}

std::string QtScreen::status_line() const { return status_->text().toStdString(); }

}  // namespace host::ui
