// The screen objects forms are drawn with: texts, boxes, marker circles, thin
// lines, buttons holding their own contents, and pictures. Each takes its
// place in inches from its container's corner and carries its name as
// objectName; later objects lie above earlier ones.
#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

namespace host::ui {

struct InchRect {
    double x, y, w, h;
};

// A text object. `fill` empty: no fill (the container shows through).
QLabel* add_text(QWidget* parent, const char* name, const QString& text, InchRect at,
                 const QFont& font, std::optional<QColor> fill = std::nullopt,
                 Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);

// A box: filled, with a thin black frame.
QWidget* add_box(QWidget* parent, const char* name, InchRect at, const QColor& fill);

// A marker: a yellow circle with a black rim holding one character, drawn in
// `font` within `glyph` (inches inside the circle).
class MarkerObject : public QWidget {
  public:
    MarkerObject(QWidget* parent, QString glyph_text, InchRect glyph, const QFont& font);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString text_;
    InchRect glyph_;
    QFont font_;
};
MarkerObject* add_marker(QWidget* parent, const char* name, const QString& glyph_text, InchRect at,
                         InchRect glyph, const QFont& font);

// A thin black line between two points (inches in the container).
class LineObject : public QWidget {
  public:
    LineObject(QWidget* parent, QPointF from_in, QPointF to_in);
    QLine line() const { return line_; }  // in the container's pixels

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QLine line_;
};
LineObject* add_line(QWidget* parent, const char* name, QPointF from_in, QPointF to_in);

// A push button without text of its own; its contents are added to it as
// objects (texts, markers, pictures) that let the clicks through.
QPushButton* add_button(QWidget* parent, const char* name, InchRect at);
// Makes an object inside a button transparent to the mouse.
void let_clicks_through(QWidget* object);

QLabel* add_picture(QWidget* parent, const char* name, InchRect at, const QPixmap& picture);

}  // namespace host::ui
