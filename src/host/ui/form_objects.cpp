// The screen objects of forms.
#include "form_objects.h"

#include <cmath>

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

#include "geometry.h"

namespace host::ui {

namespace {
// Builds the widgets a form is drawn with. The add functions turn places in inches into pixels,
// name the widget and give it to its parent, which owns and deletes it, so callers merely borrow
// the returned pointer. Texts, boxes and pictures are stock Qt widgets set up once; markers and
// lines keep what they need and draw it in their paint events.
QRect rect_of(InchRect r) { return inch_rect(r.x, r.y, r.w, r.h); }

// A form's button: Enter presses the focused one, as Space does.
class FormButton : public QPushButton {
  public:
    using QPushButton::QPushButton;

  protected:
    // Enter on the number pad carries KeypadModifier, so that flag is masked out before the test;
    // Enter with Ctrl, Shift or Alt goes to the base class.
    void keyPressEvent(QKeyEvent* e) override {
        const auto mods = e->modifiers() & ~Qt::KeypadModifier;
        if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && mods == Qt::NoModifier) {
            e->accept();
            // A held key repeats: the repeats are swallowed without a click, so one long press
            // runs the button's action once.
            if (!e->isAutoRepeat()) click();
            return;
        }
        QPushButton::keyPressEvent(e);
    }
};

// The fill is the palette's Window colour, which Qt paints only while autoFillBackground is on; a
// widget without a fill lets its parent show through.
void set_fill(QWidget* w, std::optional<QColor> fill) {
    if (fill) {
        w->setAutoFillBackground(true);
        QPalette p = w->palette();
        p.setColor(QPalette::Window, *fill);
        w->setPalette(p);
    } else {
        w->setAutoFillBackground(false);
        w->setAttribute(Qt::WA_TranslucentBackground, false);
    }
}
}  // namespace

QLabel* add_text(QWidget* parent, const char* name, const QString& text, InchRect at,
                 const QFont& font, std::optional<QColor> fill, Qt::Alignment align) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setFont(font);
    l->setAlignment(align);
    l->setMargin(0);
    l->setIndent(0);
    l->setContentsMargins(0, 0, 0, 0);
    // Left to itself, QLabel guesses the format and would render text that looks like markup
    // instead of showing it literally.
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, Qt::black);
    l->setPalette(p);
    set_fill(l, fill);
    l->setGeometry(rect_of(at));
    return l;
}

QWidget* add_box(QWidget* parent, const char* name, InchRect at, const QColor& fill) {
    auto* f = new QFrame(parent);
    f->setObjectName(name);
    f->setFrameShape(QFrame::Box);
    f->setFrameShadow(QFrame::Plain);
    f->setLineWidth(1);
    QPalette p = f->palette();
    // A plain QFrame draws its frame in the WindowText colour.
    p.setColor(QPalette::WindowText, Qt::black);
    f->setPalette(p);
    set_fill(f, fill);
    f->setGeometry(rect_of(at));
    return f;
}

MarkerObject::MarkerObject(QWidget* parent, QString glyph_text, InchRect glyph, const QFont& font)
    : QWidget(parent), text_(std::move(glyph_text)), glyph_(glyph), font_(font) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MarkerObject::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(marker_yellow());
    // The half-pixel inset keeps the rim whole: in a 20-pixel square the ellipse runs from 0.5 to
    // 19.5, and its one-pixel pen covers 0 to 20.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    p.setFont(font_);
    p.setPen(Qt::black);
    // The glyph's box is its advance; centred in it, a glyph a little wider
    // than the box is still drawn whole.
    const QRect g = rect_of(glyph_);
    p.drawText(g.adjusted(-4, -2, 4, 2), Qt::AlignCenter | Qt::TextDontClip, text_);
}

MarkerObject* add_marker(QWidget* parent, const char* name, const QString& glyph_text, InchRect at,
                         InchRect glyph, const QFont& font) {
    auto* m = new MarkerObject(parent, glyph_text, glyph, font);
    m->setObjectName(name);
    m->setAccessibleName(glyph_text);  // its number
    m->setGeometry(rect_of(at));
    return m;
}

// Both corners of the QRect are inclusive, so even a level line gets a paintable widget: (10,5) to
// (50,5) gives 41 by 1 pixels. The min and max let the ends come in either order.
LineObject::LineObject(QWidget* parent, QPointF from_in, QPointF to_in) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    const QPoint a = inch_point(from_in.x(), from_in.y());
    const QPoint b = inch_point(to_in.x(), to_in.y());
    line_ = QLine(a, b);
    setGeometry(QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                      QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y()))));
}

void LineObject::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setPen(QPen(Qt::black, 1));
    // At a fractional scale (125%) a line on the pixels' edge fell half outside
    // its one-pixel-wide object and vanished: there it runs through their middle.
    // (At whole scales the pixels stay those of the design.)
    const double ratio = devicePixelRatioF();
    const double off = ratio == std::floor(ratio) ? 0.0 : 0.5;
    // line_ is in the container's pixels and the painter in the widget's own, so the position is
    // subtracted. This holds only while the widget stays where the constructor put it.
    const QLine l = line_.translated(-pos());
    p.drawLine(QLineF(QPointF(l.p1()) + QPointF(off, off), QPointF(l.p2()) + QPointF(off, off)));
}

LineObject* add_line(QWidget* parent, const char* name, QPointF from_in, QPointF to_in) {
    auto* l = new LineObject(parent, from_in, to_in);
    l->setObjectName(name);
    return l;
}

QPushButton* add_button(QWidget* parent, const char* name, InchRect at) {
    auto* b = new FormButton(parent);
    b->setObjectName(name);
    b->setGeometry(rect_of(at));
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter pressed in a
    // field could then click one.
    b->setAutoDefault(false);
    return b;
}

void let_clicks_through(QWidget* object) {
    object->setAttribute(Qt::WA_TransparentForMouseEvents);
    object->setFocusPolicy(Qt::NoFocus);
}

QLabel* add_picture(QWidget* parent, const char* name, InchRect at, const QPixmap& picture) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    const QRect r = rect_of(at);
    l->setGeometry(r);
    // A picture already of the right size is used untouched; another is stretched to fill the
    // place exactly, without smoothing.
    l->setPixmap(picture.size() == r.size()
                     ? picture
                     : picture.scaled(r.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    return l;
}

}  // namespace host::ui
