// The real message boxes.
#include "message_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace host::ui {

namespace {

// The length goes along because a string_view need not end in a null byte; the bytes are read as
// UTF-8.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Shows an arrow over the box for as long as it is up.
class ArrowWhileAsking {
  public:
    // Qt keeps override cursors on a stack, so a wait cursor set earlier comes back once the
    // destructor pops this arrow.
    ArrowWhileAsking() { QApplication::setOverrideCursor(Qt::ArrowCursor); }
    ~ArrowWhileAsking() { QApplication::restoreOverrideCursor(); }
    // A copy would pop the cursor stack a second time for a single push.
    ArrowWhileAsking(const ArrowWhileAsking&) = delete;
    ArrowWhileAsking& operator=(const ArrowWhileAsking&) = delete;
};

// Blocks in exec() until the box is answered, then gives the standard button that ended it, or
// `escape` when no button did.
QMessageBox::StandardButton run_box(QWidget* parent, QMessageBox::Icon icon, std::string_view title,
                                    std::string_view text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton escape) {
    ArrowWhileAsking arrow;
    QMessageBox box(icon, qs(title), qs(text), buttons, parent);
    box.setObjectName("host_message_box");
    box.setEscapeButton(escape);
    box.exec();
    auto* clicked = box.clickedButton();
    return clicked ? box.standardButton(clicked) : escape;
}

}  // namespace

void QtMessageBoxes::msgStop(std::string_view title, std::string_view text) {
    run_box(parent_, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtMessageBoxes::msginfo(std::string_view title, std::string_view text) {
    run_box(parent_, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Escape and the box's close control count as Cancel, so only an explicit click or key on Yes or
// No gives those answers.
std::string QtMessageBoxes::msgYesNoCancel(std::string_view title, std::string_view question) {
    auto b = run_box(parent_, QMessageBox::Question, title, question,
                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
    if (b == QMessageBox::Yes) return "Yes";
    if (b == QMessageBox::No) return "No";
    return "Cancel";
}

// Returns the chosen entry of `commands` unchanged, or an empty string when the box is closed
// without choosing one.
std::string QtMessageBoxes::offer(std::string_view title, std::string_view text,
                                  const std::vector<std::string>& commands) {
    ArrowWhileAsking arrow;
    QMessageBox box(QMessageBox::Information, qs(title), qs(text), QMessageBox::Close, parent_);
    box.setObjectName("host_offer_box");
    // Pairs each button with its command, so the answer is found by pointer and does not depend on
    // the button's displayed text.
    std::vector<std::pair<QAbstractButton*, std::string>> made;
    made.reserve(commands.size());
    for (const auto& c : commands)
        made.emplace_back(box.addButton(qs(c), QMessageBox::ActionRole), c);
    box.setEscapeButton(QMessageBox::Close);
    box.exec();
    for (const auto& [b, c] : made)
        if (box.clickedButton() == b) return c;
    return {};
}

void QtMessageBoxes::errorshow(std::string_view report) {
    run_box(parent_, QMessageBox::Critical, k_errorshow_title, report, QMessageBox::Ok,
            QMessageBox::Ok);
}

}  // namespace host::ui
