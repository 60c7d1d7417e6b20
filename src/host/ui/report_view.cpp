// The preview of a report: its pages read and painted only as they come into view.
#include "report_view.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace host::ui {

namespace {
// Shows a report as a column of pages in a scroll area and reads rows only for pages that need
// painting. Zoom and screen resolution give the page size in pixels, which sets the scroll ranges;
// paintEvent works back from the scroll position to the pages in view and gets their rows through
// a small cache. Whatever changes the zoom or the view's size must update the scroll bars, since
// painting relies on their values. The window class wraps the view and takes its title and name
// from the report.
constexpr int k_gap = 16;  // pixels around and between pages
// Bounds the rows held in memory, however long the report is.
constexpr std::size_t k_cached_pages = 8;
}  // namespace

ReportView::ReportView(std::unique_ptr<Report> report, QWidget* parent)
    : QAbstractScrollArea(parent), report_(std::move(report)) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    // paintEvent fills the exposed area itself, so a background fill before it would be wasted.
    viewport()->setAutoFillBackground(false);
    update_scroll_bars();
}

// Converts points to pixels at the current zoom: a page 792 points high at 96 dpi and zoom 1 is
// 792 / 72 * 96 = 1056 pixels. The lower bound of 1 keeps a tiny page from vanishing.
QSize ReportView::page_pixels() const {
    const QSizeF pts = report_->page_points();
    return {std::max(1, qRound(pts.width() / 72 * logicalDpiX() * zoom_)),
            std::max(1, qRound(pts.height() / 72 * logicalDpiY() * zoom_))};
}

int ReportView::page_stride() const { return page_pixels().height() + k_gap; }

void ReportView::update_scroll_bars() {
    const QSize page = page_pixels();
    const QSize view = viewport()->size();
    // Computed in 64 bits because pages times stride can pass the range of int. Three pages 1056
    // high give 3 * 1072 + 16 = 3232 pixels; in a view 800 high the scroll range ends at 2432.
    const std::int64_t content_h =
        static_cast<std::int64_t>(report_->page_count()) * page_stride() + k_gap;
    const std::int64_t max_v =
        std::clamp<std::int64_t>(content_h - view.height(), 0, std::numeric_limits<int>::max());
    verticalScrollBar()->setRange(0, static_cast<int>(max_v));
    verticalScrollBar()->setPageStep(std::max(1, view.height()));
    verticalScrollBar()->setSingleStep(std::max(1, page.height() / 20));
    horizontalScrollBar()->setRange(0, std::max(0, page.width() + 2 * k_gap - view.width()));
    horizontalScrollBar()->setPageStep(std::max(1, view.width()));
    horizontalScrollBar()->setSingleStep(std::max(1, page.width() / 20));
}

void ReportView::set_zoom(double zoom) {
    zoom = std::clamp(zoom, 0.25, 4.0);
    if (zoom == zoom_) return;
    // The position is kept as a share of the range, because pixel offsets change with the zoom:
    // 500 of 2000 becomes 1000 when the new range is 4000.
    const double at = verticalScrollBar()->maximum() > 0
                          ? double(verticalScrollBar()->value()) / verticalScrollBar()->maximum()
                          : 0;
    zoom_ = zoom;
    // Must follow the change of zoom_, from which the page size is computed, and come before
    // setValue, which is limited by the range.
    update_scroll_bars();
    verticalScrollBar()->setValue(qRound(at * verticalScrollBar()->maximum()));
    // The scroll value may come out unchanged, and then no scrolling would trigger a repaint.
    viewport()->update();
}

// With a stride of 1072, page 3 scrolls to 2144, which leaves the gap visible above it. Near the
// end of the report the scroll range can stop the view earlier.
void ReportView::show_page(int page) {
    page = std::clamp(page, 1, report_->page_count());
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::int64_t>(
        static_cast<std::int64_t>(page - 1) * page_stride(), verticalScrollBar()->maximum())));
}

// The pointer leads into the cache and holds until a later call evicts that page. A failed read is
// not cached, so the next paint tries again; the reason goes into `note`.
const std::vector<host::Row>* ReportView::rows_for(int page, QString& note) {
    if (auto it = cache_.find(page); it != cache_.end()) return &it->second;
    auto rows = report_->page_rows(page);
    if (!rows) {
        note = QStringLiteral("The rows of this page cannot be read: %1")
                   .arg(QString::fromStdString(rows.error().text()));
        return nullptr;
    }
    // Room is made before the insertion, so the new page cannot be the one dropped. With pages 1
    // to 8 cached, asking for 9 drops page 1.
    while (cache_.size() >= k_cached_pages) {
        // Forget the cached page farthest from this one.
        auto far = std::max_element(cache_.begin(), cache_.end(), [&](auto& a, auto& b) {
            return std::abs(a.first - page) < std::abs(b.first - page);
        });
        cache_.erase(far);
    }
    return &cache_.emplace(page, std::move(rows).value()).first->second;
}

void ReportView::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    p.fillRect(e->rect(), QColor(128, 128, 128));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QSize page = page_pixels();
    const int stride = page_stride();
    const int view_w = viewport()->width();
    // A page that fits with its gaps is centred; a wider one starts at the gap and moves left with
    // the horizontal scroll bar.
    const int x = page.width() + 2 * k_gap <= view_w ? (view_w - page.width()) / 2
                                                     : k_gap - horizontalScrollBar()->value();
    const std::int64_t top = verticalScrollBar()->value();
    const std::int64_t bottom = top + viewport()->height();
    // With a stride of 1072 and top at 1100, (1100 - 16) / 1072 = 1, so painting starts at page 2,
    // whose top lies at 1088. The lower bound covers a view that starts inside the first gap.
    const int first = static_cast<int>(std::max<std::int64_t>(0, (top - k_gap) / stride)) + 1;
    // Taken from the rounded pixel size, not from the zoom, so that the painted page fills its
    // white rectangle exactly.
    const double sx = page.width() / report_->page_points().width();
    const double sy = page.height() / report_->page_points().height();

    for (int n = first; n <= report_->page_count(); ++n) {
        const std::int64_t page_top = k_gap + static_cast<std::int64_t>(n - 1) * stride;
        if (page_top >= bottom) break;
        const QRect r(x, static_cast<int>(page_top - top), page.width(), page.height());
        // Pages outside the exposed area are passed over before their rows are read.
        if (!r.intersects(e->rect())) continue;
        p.fillRect(r.translated(3, 3), QColor(80, 80, 80));
        p.fillRect(r, Qt::white);
        QString note;
        const auto* rows = rows_for(n, note);
        p.save();
        p.setClipRect(r);
        p.translate(r.topLeft());
        p.scale(sx, sy);
        // An unreadable page is still painted, with no rows and the note, so the other pages keep
        // their places.
        report_->paint_page(p, n, rows ? *rows : std::vector<host::Row>{}, note);
        p.restore();
        painted_.push_back(n);
    }
}

void ReportView::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    update_scroll_bars();
}

// Page positions come from the scroll bar values at paint time, so a scroll needs only a repaint.
void ReportView::scrollContentsBy(int, int) { viewport()->update(); }

void ReportView::wheelEvent(QWheelEvent* e) {
    if (e->modifiers() & Qt::ControlModifier) {
        // A usual wheel notch is 120 units: a delta of 240 is two steps, a factor of 1.25 * 1.25 =
        // 1.5625. The event is accepted even at zero steps, so Ctrl+wheel never scrolls.
        const int steps = e->angleDelta().y() / 120;
        if (steps != 0) set_zoom(zoom_ * std::pow(1.25, steps));
        e->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(e);
}

void ReportView::keyPressEvent(QKeyEvent* e) {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    // Plus shares its key with the equals sign on many keyboards, so Ctrl+= zooms in without
    // Shift.
    if (ctrl && (e->key() == Qt::Key_Plus || e->key() == Qt::Key_Equal)) {
        set_zoom(zoom_ * 1.25);
    } else if (ctrl && e->key() == Qt::Key_Minus) {
        set_zoom(zoom_ / 1.25);
    } else if (ctrl && e->key() == Qt::Key_0) {
        set_zoom(1.0);
    } else if (e->key() == Qt::Key_Home) {
        verticalScrollBar()->setValue(0);
    } else if (e->key() == Qt::Key_End) {
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    } else {
        // The base class handles the other keys and decides itself whether to accept them, hence
        // the return before accept().
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    e->accept();
}

ReportWindow::ReportWindow(std::unique_ptr<Report> report, QWidget* parent)
    : QWidget(parent), view_(new ReportView(std::move(report), this)) {
    // The report has been moved into the view, so it is reached through view_ from here on.
    setObjectName(view_->report().doc_name());
    setWindowTitle(view_->report().title());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // Focus given to the window goes to the view, whose key handling needs it.
    setFocusProxy(view_);
}

}  // namespace host::ui
