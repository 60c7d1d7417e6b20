// Inches, points and type faces.
#include "geometry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>
#include <QtMath>

namespace host::ui {

double logical_dpi_x() {
    auto* s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchX() : 96.0;
}

double logical_dpi_y() {
    auto* s = QGuiApplication::primaryScreen();
    return s ? s->logicalDotsPerInchY() : 96.0;
}

int px_x(double inches) { return qRound(inches * logical_dpi_x()); }
int px_y(double inches) { return qRound(inches * logical_dpi_y()); }
QPoint inch_point(double x, double y) { return {px_x(x), px_y(y)}; }
QSize inch_size(double w, double h) { return {px_x(w), px_y(h)}; }

// Edges rounded, not sizes, so that objects that touch in inches touch on screen.
QRect inch_rect(double x, double y, double w, double h) {
    return QRect(QPoint(px_x(x), px_y(y)), QPoint(px_x(x + w) - 1, px_y(y + h) - 1));
}

QFont host_font(const char* face, double points, bool bold) {
    install_font_substitutions();
    QFont f(QString::fromUtf8(face));
    f.setPointSizeF(points);
    f.setWeight(bold ? QFont::Bold : QFont::Normal);
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

void install_font_substitutions() {
    static const bool installed = [] {
        const QStringList stand_ins{"Liberation Sans", "Arimo", "DejaVu Sans"};
        // DejaVu Sans is rounder but too wide: the destination dialog's
        // question would need three lines where its box has room for two.
        for (const char* face : {"Arial", "MS Sans Serif", "Arial Rounded MT Bold"})
            QFont::insertSubstitutions(face, stand_ins);
        return true;
    }();
    (void)installed;
}

}  // namespace host::ui
