// A report's page as an image.
#include "report.h"

#include <QPainter>

namespace host::ui {

// Paints one page through the report's own paint_page, scaled from points to dots: 612 points at
// 96 dpi become 816 pixels. When the rows cannot be read, the page carries the error text instead.
QImage report_page_image(Report& report, int page, double dpi) {
    const QSizeF pts = report.page_points();
    QImage img(qRound(pts.width() * dpi / 72), qRound(pts.height() * dpi / 72),
               QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(dpi / 72, dpi / 72);
    auto rows = report.page_rows(page);
    if (rows)
        report.paint_page(p, page, *rows);
    else
        report.paint_page(p, page, {}, QString::fromStdString(rows.error().text()));
    return img;
}

}  // namespace host::ui
