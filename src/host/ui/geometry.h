// Design units of the host's forms: inches times the screen's logical dots per
// inch, type faces by name with the fallbacks this system installs.
#pragma once

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace host::ui {

// Logical dots per inch of the primary screen (96 when there is none).
double logical_dpi_x();
double logical_dpi_y();

int px_x(double inches);
int px_y(double inches);
QPoint inch_point(double x, double y);
QSize inch_size(double w, double h);
QRect inch_rect(double x, double y, double w, double h);

// A type face as the forms name it ("Arial", "MS Sans Serif", "Arial Rounded MT
// Bold"), in points, bold or regular. Faces missing on this system are served by
// the substitutions of install_font_substitutions(), installed on first use.
QFont host_font(const char* face, double points, bool bold);

// Maps the faces the forms name onto faces of this system: Arial to Liberation
// Sans (same metrics), MS Sans Serif and Arial Rounded MT Bold to Liberation Sans
// (the destination dialog's question keeps to the two lines of its box), each
// with the next as fallback. Called by whoever creates the application object;
// later calls do nothing.
void install_font_substitutions();

// The colours of the host's forms.
inline QColor dark_cyan() { return QColor(0, 128, 128); }
inline QColor light_grey() { return QColor(192, 192, 192); }
inline QColor marker_yellow() { return QColor(255, 255, 0); }

}  // namespace host::ui
