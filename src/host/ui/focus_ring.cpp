// The ring around the widget that has the focus.
#include "focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace host::ui {

namespace {

// Draws a ring around the widget that has the focus when one of its ancestors carries the
// ring-area property. The application's focusChanged signal leads to follow(), which finds that
// area, finds or makes its ring and moves the event filter to the new widget. place() then fits
// the ring, and runs again when the widget moves, resizes, shows or hides. Both pointers are
// guarded, so a deleted widget or area reads as nullptr.
constexpr const char* k_ring_area = "host_focus_ring_area";

// The marked area that `w` lies in, or nullptr.
QWidget* ring_area_of(QWidget* w) {
    // Starts at the parent, so an area that has the focus itself gets no ring from its own mark.
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (p->property(k_ring_area).toBool()) return p;
    return nullptr;
}

// White outside, black inside: one of them stands out from any colour of the
// forms. Clicks go through it.
class Ring : public QWidget {
  public:
    explicit Ring(QWidget* area) : QWidget(area) {
        setObjectName("focus_ring");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        auto frame = [&p](const QRect& r, int w, const QColor& c) {
            p.fillRect(QRect(r.left(), r.top(), r.width(), w), c);
            // QRect's bottom and right are inclusive, hence the + 1: with bottom 19 and w 2 the
            // strip covers rows 18 and 19.
            p.fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), c);
            p.fillRect(QRect(r.left(), r.top(), w, r.height()), c);
            p.fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), c);
        };
        frame(rect(), 1, Qt::white);
        frame(rect().adjusted(1, 1, -1, -1), FocusRing::k_width - 1, Qt::black);
    }
};

}  // namespace

void show_focus_ring_in(QWidget* area) { area->setProperty(k_ring_area, true); }

FocusRing::FocusRing(QObject* parent) : QObject(parent) {
    setObjectName("focus_rings");
    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget*, QWidget* now) { follow(now); });
}

void FocusRing::follow(QWidget* now) {
    if (target_) target_->removeEventFilter(this);
    target_ = nullptr;
    QWidget* area = ring_area_of(now);
    if (ring_ && ring_->parentWidget() != area) ring_->hide();
    if (!area) {
        ring_ = nullptr;
        return;
    }
    // Found by object name among direct children only, so the ring of an area nested in this one
    // is not taken.
    ring_ = area->findChild<Ring*>("focus_ring", Qt::FindDirectChildrenOnly);
    if (!ring_) ring_ = new Ring(area);
    target_ = now;
    target_->installEventFilter(this);
    place();
}

void FocusRing::place() {
    if (!ring_) return;
    if (!target_ || !target_->isVisible()) {
        ring_->hide();
        return;
    }
    // 1 + 3 = 4 pixels on each side: a 100 x 30 widget at (10, 20) gets a 108 x 38 ring at (6,
    // 16).
    const int out = k_gap + k_width;
    const QPoint at = target_->mapTo(ring_->parentWidget(), QPoint(0, 0));
    ring_->setGeometry(QRect(at, target_->size()).adjusted(-out, -out, out, out));
    ring_->raise();
    ring_->show();
    ring_->update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* e) {
    if (watched == target_) {
        switch (e->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Show:
            case QEvent::Hide:
                place();
                break;
            default:
                break;
        }
    }
    return QObject::eventFilter(watched, e);
}

}  // namespace host::ui
