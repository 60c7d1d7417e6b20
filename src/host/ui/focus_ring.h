// The keyboard's place on the host's forms and table views: a ring drawn
// around the widget that has the focus, in black and white, so that it shows
// on the forms' teal and white alike (the style's own mark is a thin blue line
// that the teal swallows).
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace host::ui {

// Marks `area` (a form's page, a table view's window) as one whose widgets
// get the ring when they have the focus.
void show_focus_ring_in(QWidget* area);

// Follows the focus through every marked area of the program: each area has
// a ring of its own (made when first needed, gone with the area), shown
// around the widget with the focus.
class FocusRing : public QObject {
  public:
    explicit FocusRing(QObject* parent);
    // The widget the ring is drawn around, or nullptr when none is.
    QWidget* target() const { return target_; }
    // The ring drawn around it, or nullptr.
    QWidget* ring() const { return ring_; }
    // How far the ring lies outside the widget, in pixels, and its width.
    static constexpr int k_gap = 1;
    static constexpr int k_width = 3;

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void follow(QWidget* now);
    void place();
    QPointer<QWidget> target_;
    QPointer<QWidget> ring_;
};

}  // namespace host::ui
