// The report dirlist0.rsl: loading, pagination, painting, printing, preview.
#include "report_dirlist0.h"

#include "host/ui/geometry.h"
#include "host/ui/table_model.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <cmath>
#include <limits>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace dircomp {

namespace {

// The page design, in points from the paper's top left corner. Every page has
// the same header and footer, and rows are one fixed height, so the number of
// rows on a page does not depend on what they hold.
constexpr double k_margin_x = 54;  // 0.75 inch
constexpr double k_margin_top = 48;
constexpr double k_margin_bottom = 48;
constexpr double k_title_y = k_margin_top;
constexpr double k_title_h = 20;
constexpr double k_dir_y = 76;
constexpr double k_dir_h = 24;  // two lines of 12 points
constexpr double k_dir_gap = 2;
constexpr double k_dir_label_w = 76;
// Below the two directory blocks: 76 + 2 * (24 + 2) + 6 = 134 points from the top.
constexpr double k_head_y = k_dir_y + 2 * (k_dir_h + k_dir_gap) + 6;
constexpr double k_head_h = 14;
// 134 + 14 + 6 = 154 points; the rule under the headings is drawn in the gap of 6.
constexpr double k_rows_y = k_head_y + k_head_h + 6;
constexpr double k_row_h = 13;
constexpr double k_footer_h = 18;
constexpr double k_count_h = k_row_h + 4;  // room kept for the record count on every page
constexpr double k_col_gap = 10;
constexpr double k_min_squeeze = 0.65;  // narrowest horizontal squeeze before eliding

// Name takes what the other four leave.
constexpr double k_col_w[5] = {0, 66, 54, 60, 48};
const char* const k_col_header[5] = {"Name", "Size", "Attributes", "Date", "Time"};
// The field names looked up in FILE0.DB, kept apart from the printed headings so that a heading
// can change without breaking the lookup. Both follow the order of k_col_w.
const char* const k_col_field[5] = {"Name", "Size", "Attributes", "Date", "Time"};
constexpr int k_size_col = 1;

// Fonts sized in pixels of the page's point grid, so that they scale with
// whatever transform puts the page on the device.
QFont page_font(int points, bool bold) {
    host::ui::install_font_substitutions();
    QFont f("Arial");
    f.setPixelSize(points);
    f.setBold(bold);
    // Without hinting, glyph widths scale evenly, so text measured on the point grid still fits at
    // another resolution or zoom.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

// Draws `text` on one line in `r`: squeezed horizontally when it is a little
// too wide, squeezed and elided in the middle when it is far too wide, so
// that neither end of a name is lost.
void draw_fitted(QPainter& p, const QRectF& r, const QString& text, int align) {
    QFontMetricsF fm(p.font());
    const double w = fm.horizontalAdvance(text);
    const int flags = align | Qt::AlignVCenter | Qt::TextSingleLine;
    if (w <= r.width()) {
        p.drawText(r, flags, text);
        return;
    }
    // A text 88 points wide in a column of 66 gets 66 / 88 = 0.75 and is shown whole.
    double squeeze = r.width() / w;
    QString shown = text;
    if (squeeze < k_min_squeeze) {
        squeeze = k_min_squeeze;
        // The text is cut to the width it has before squeezing: a 65 point column at 0.65 has room
        // for 100 points of text.
        shown = fm.elidedText(text, Qt::ElideMiddle, r.width() / squeeze);
    }
    p.save();
    // Moving the origin first keeps the left edge in place; scaling alone would also shrink the
    // distance from the paper's edge.
    p.translate(r.left(), r.top());
    p.scale(squeeze, 1);
    p.drawText(QRectF(0, 0, r.width() / squeeze, r.height()), flags, shown);
    p.restore();
}

// A directory name on up to two lines; it breaks after a separator when one
// is near the end of the first line.
void draw_two_lines(QPainter& p, const QRectF& r, const QString& text) {
    QFontMetricsF fm(p.font());
    const QRectF line1(r.left(), r.top(), r.width(), r.height() / 2);
    const QRectF line2(r.left(), r.top() + r.height() / 2, r.width(), r.height() / 2);
    if (fm.horizontalAdvance(text) <= r.width()) {
        draw_fitted(p, line1, text, Qt::AlignLeft);
        return;
    }
    // Binary search. Starting at 1 puts at least one character on the first line, however narrow
    // it is, and empty text has already returned above. Rounding mid up makes lo advance when two
    // candidates are left; rounding down would loop forever.
    int lo = 1, hi = static_cast<int>(text.size());  // longest prefix that fits
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (fm.horizontalAdvance(text.left(mid)) <= r.width())
            lo = mid;
        else
            hi = mid - 1;
    }
    int cut = lo;
    // Looks back over roughly the last third of the line. With 40 fitting characters it tries cuts
    // from 40 down to 29; if no separator turns up, the line is cut at 40. The separator stays on
    // the first line.
    for (int i = lo; i > lo * 7 / 10; --i) {
        const QChar c = text[i - 1];
        if (c == '/' || c == '\\' || c == ' ') {
            cut = i;
            break;
        }
    }
    draw_fitted(p, line1, text.left(cut), Qt::AlignLeft);
    // A remainder still too long for the second line is squeezed or elided by draw_fitted.
    draw_fitted(p, line2, text.mid(cut), Qt::AlignLeft);
}

QString value_text(const host::Value& v) { return host::ui::LazyTableModel::display(v); }

host::Error report_error(const std::string& why) { return {"Cannot print the report", why, 0, 0}; }

}  // namespace

// Resolves the columns by name and fixes the rows per page. A field that is not found keeps a
// negative index, which pick_columns turns into an empty cell. On Letter paper, 792 points high,
// rows may reach 792 - 48 - 18 - 17 = 709, so (709 - 154) / 13 gives 42 rows. The minimum of 1
// keeps page_count from dividing by zero on very short paper.
Dirlist0Report::Dirlist0Report(host::Table file0, QPageSize page_size)
    : file0_(std::move(file0)), page_size_(std::move(page_size)) {
    for (int c = 0; c < 5; ++c) columns_[c] = file0_.field_index(k_col_field[c]);
    const double h = page_points().height();
    const double rows_bottom = h - k_margin_bottom - k_footer_h - k_count_h;
    rows_per_page_ = std::max(1, static_cast<int>((rows_bottom - k_rows_y) / k_row_h));
}

// Only the US variant of the imperial system selects Letter; other locales get A4.
QPageSize Dirlist0Report::default_page_size() {
    return QLocale::system().measurementSystem() == QLocale::ImperialUSSystem
               ? QPageSize(QPageSize::Letter)
               : QPageSize(QPageSize::A4);
}

// Opens both tables, copies the directory pair and counts the rows. The rows of FILE0.DB are not
// read here but later, page by page or in one pass, so the table stays open inside the report.
host::Result<Dirlist0Report> Dirlist0Report::load(const host::HostPaths& paths, QDate printed_on,
                                                  const QPageSize& page_size) {
    // Errors name the table as the user knows it, then what the host found.
    auto open = [&](const char* host_path, const char* table) -> host::Result<host::Table> {
        const std::string what = std::string("Cannot read ") + table + " for the report";
        auto file = paths.resolve_file(host_path);
        if (!file) return host::Error{what, "the working directory does not resolve", 0, 0};
        auto t = host::Table::open(*file);
        if (!t) return host::Error{what, t.error().text(), 0, 0};
        return t;
    };
    auto file0 = open(":work:file0.db", "FILE0.DB");
    if (!file0) return file0.error();
    auto dircomp = open(":work:dircomp.db", "DIRCOMP.DB");
    if (!dircomp) return dircomp.error();

    Dirlist0Report r(std::move(file0).value(), page_size);
    r.printed_on_ = printed_on;
    // The directory pair is taken from the first record. An empty DIRCOMP.DB is no error and
    // leaves both names blank, while a failed read ends the load.
    auto first = dircomp->rows(0, 1);
    if (!first) return first.error();
    if (!first->empty()) {
        const auto& rec = first->front();
        const int one = dircomp->field_index("Directory_one");
        const int two = dircomp->field_index("Directory_two");
        if (one >= 0) r.directory_one_ = value_text(rec[one]);
        if (two >= 0) r.directory_two_ = value_text(rec[two]);
    }
    auto n = r.file0_.count();
    if (!n) return n.error();
    // Pagination and the printed record count rest on this number from now on, even if the table
    // changes afterwards.
    r.row_count_ = n.value();
    return r;
}

// Rounds up, with at least one page so that an empty list still prints its header and count. At 42
// rows a page, 42 records give 83 / 42 = 1 page and 43 give 84 / 42 = 2.
int Dirlist0Report::page_count() const {
    const std::int64_t pages = (row_count_ + rows_per_page_ - 1) / rows_per_page_;
    return static_cast<int>(std::clamp<std::int64_t>(pages, 1, std::numeric_limits<int>::max()));
}

namespace {
// Puts a stored row into the five printed columns, in their order. A column that is absent, or
// beyond the end of a short row, keeps a default value, so callers can index all five.
host::Row pick_columns(const host::Row& row, const int (&columns)[5]) {
    host::Row out(5);
    for (int c = 0; c < 5; ++c)
        if (columns[c] >= 0 && columns[c] < static_cast<int>(row.size())) out[c] = row[columns[c]];
    return out;
}
}  // namespace

// Random access to one page, for the preview and the page image. At 42 rows a page, page 3 of 100
// records starts at offset 84 and takes min(42, 16) = 16 rows. A page number out of range gives no
// rows and no error.
host::Result<std::vector<host::Row>> Dirlist0Report::page_rows(int page) {
    if (page < 1 || page > page_count()) return std::vector<host::Row>{};
    const std::int64_t offset = static_cast<std::int64_t>(page - 1) * rows_per_page_;
    const std::int64_t limit = std::min<std::int64_t>(rows_per_page_, row_count_ - offset);
    if (limit <= 0) return std::vector<host::Row>{};
    auto rows = file0_.rows(offset, limit);
    if (!rows) return rows.error();
    for (auto& r : *rows) r = pick_columns(r, columns_);
    return rows;
}

// Walks the table once, front to back, instead of seeking for each page, and hands f full pages as
// they fill up. The function f returns false to stop.
host::Status Dirlist0Report::for_each_page(
    const std::function<bool(int, const std::vector<host::Row>&)>& f) {
    const int pages = page_count();
    int page = 1;
    bool stopped = false;
    std::int64_t seen = 0;
    std::vector<host::Row> rows;
    rows.reserve(rows_per_page_);
    auto st = file0_.for_each([&](const host::Row& r) {
        if (seen++ >= row_count_) return false;  // rows added since the report was loaded
        rows.push_back(pick_columns(r, columns_));
        // The last page is held back for the loop below even when it is full. With 84 records and
        // 42 rows a page, page 1 goes out at row 42 and page 2 after the pass, so it is not
        // delivered twice.
        if (static_cast<int>(rows.size()) == rows_per_page_ && page < pages) {
            if (!f(page++, rows)) {
                stopped = true;
                return false;
            }
            rows.clear();
        }
        return true;
    });
    // Pages handed out before a read error stay delivered; the rows collected since then are
    // dropped.
    if (!st) return st;
    // The last page, and any page left empty when rows went since loading.
    for (; !stopped && page <= pages; ++page, rows.clear())
        if (!f(page, rows)) break;
    // A stop asked for by f also ends here as success, so a caller that needs to tell the
    // difference keeps its own flag, as print_dirlist0 does.
    return {};
}

QString Dirlist0Report::cell_text(const host::Value& v, bool whole_number) {
    return host::ui::LazyTableModel::display(v, {.whole_number = whole_number});
}

// Draws one page in points. The caller has already scaled the painter to its device and put the
// origin at the paper's corner, which lets printer, image and preview share this code. Each row
// needs five cells, as pick_columns makes them. A note that is not empty takes the place of the
// rows.
void Dirlist0Report::paint_page(QPainter& p, int page, const std::vector<host::Row>& rows,
                                const QString& note) const {
    const QSizeF size = page_points();
    const double left = k_margin_x;
    const double width = size.width() - 2 * k_margin_x;
    // Paired with the restore at the end, so that pens and fonts set here do not reach the
    // caller's next drawing.
    p.save();
    p.setPen(Qt::black);

    p.setFont(page_font(14, true));
    p.drawText(QRectF(left, k_title_y, width, k_title_h), Qt::AlignCenter,
               QString::fromUtf8(k_dirlist0_title));

    const QString dirs[2] = {directory_one_, directory_two_};
    for (int i = 0; i < 2; ++i) {
        const double y = k_dir_y + i * (k_dir_h + k_dir_gap);
        p.setFont(page_font(10, true));
        p.drawText(QRectF(left, y, k_dir_label_w, k_dir_h / 2), Qt::AlignLeft | Qt::AlignVCenter,
                   i == 0 ? QStringLiteral("Directory 1:") : QStringLiteral("Directory 2:"));
        p.setFont(page_font(10, false));
        draw_two_lines(p, QRectF(left + k_dir_label_w, y, width - k_dir_label_w, k_dir_h), dirs[i]);
    }

    // Column edges, left to right.
    double col_x[5], col_w[5];
    // The four fixed columns with their gaps take 66 + 54 + 60 + 48 + 4 * 10 = 268 points. Letter
    // paper leaves 612 - 108 = 504 between the margins, so Name gets 236.
    double fixed = 0;
    for (int c = 1; c < 5; ++c) fixed += k_col_w[c] + k_col_gap;
    col_x[0] = left;
    col_w[0] = width - fixed;
    for (int c = 1; c < 5; ++c) {
        col_x[c] = col_x[c - 1] + col_w[c - 1] + k_col_gap;
        col_w[c] = k_col_w[c];
    }
    auto align = [](int c) { return c == k_size_col ? Qt::AlignRight : Qt::AlignLeft; };

    p.setFont(page_font(9, true));
    for (int c = 0; c < 5; ++c)
        p.drawText(QRectF(col_x[c], k_head_y, col_w[c], k_head_h), align(c) | Qt::AlignVCenter,
                   QString::fromUtf8(k_col_header[c]));
    p.setPen(QPen(Qt::black, 0.75));
    p.drawLine(QPointF(left, k_head_y + k_head_h + 2),
               QPointF(left + width, k_head_y + k_head_h + 2));

    p.setFont(page_font(9, false));
    double y = k_rows_y;
    if (!note.isEmpty()) {
        p.drawText(QRectF(left, y, width, k_row_h * 3), Qt::AlignLeft | Qt::TextWordWrap, note);
    } else {
        for (const auto& row : rows) {
            for (int c = 0; c < 5; ++c)
                draw_fitted(p, QRectF(col_x[c], y, col_w[c], k_row_h),
                            cell_text(row[c], c == k_size_col), align(c));
            y += k_row_h;
        }
    }

    // The count follows the last row. It fits below a full page too, because the constructor kept
    // k_count_h free on every page.
    if (page == page_count()) {
        const QString count = host::ui::record_count_text(row_count_);
        p.setFont(page_font(9, true));
        // The gap of 4 and one row height add up to k_count_h. Under a note, the count goes below
        // the three rows reserved for its text.
        const double cy = (note.isEmpty() ? y : k_rows_y + 3 * k_row_h) + 4;
        p.drawText(QRectF(left, cy, width, k_row_h), Qt::AlignLeft | Qt::AlignVCenter, count);
    }

    const double footer_y = size.height() - k_margin_bottom - k_footer_h;
    p.setPen(QPen(Qt::black, 0.5));
    p.drawLine(QPointF(left, footer_y + 2), QPointF(left + width, footer_y + 2));
    p.setFont(page_font(8, false));
    const QRectF footer(left, footer_y + 4, width, k_footer_h - 4);
    p.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("Printed %1")
                   .arg(QLocale::system().toString(printed_on_, QLocale::ShortFormat)));
    p.drawText(footer, Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("page %1 of %2").arg(page).arg(page_count()));
    p.restore();
}

// Compares only the file name, so ":work:dirlist0.rsl" and a path with slashes both match; a colon
// counts as a separator for the sake of aliases.
bool is_dirlist0_path(std::string_view host_path) {
    const auto cut = host_path.find_last_of("/\\:");
    const auto name = cut == std::string_view::npos ? host_path : host_path.substr(cut + 1);
    return host::iequals(name, "dirlist0.rsl");
}

// Chooses the output from the setting: "pdf:" and a file name writes that file, an empty setting
// uses a system printer, and anything else is an error. Pages then stream from for_each_page to
// paint_page.
host::Status print_dirlist0(Dirlist0Report& report, const std::string& printer_setting,
                            const PrintProgress& progress) {
    std::unique_ptr<QPrinter> printer;
    std::string target;
    // A PDF is written beside its final name and renamed into place once it is
    // complete, so a failed print never leaves a torn file that looks printed.
    std::filesystem::path pdf, pdf_temp;
    if (printer_setting.rfind("pdf:", 0) == 0) {
        target = printer_setting.substr(4);
        if (target.empty()) return report_error("the printer setting names no PDF file");
        pdf = target;
        // Being beside the target keeps the later rename within one directory, so it need not
        // cross file systems.
        pdf_temp = host::temp_path_beside(pdf);
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(pdf_temp.string()));
    } else if (printer_setting.empty()) {
        // The system's default printer is preferred; without one, the first available printer is
        // taken.
        QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull()) {
            const auto all = QPrinterInfo::availablePrinters();
            if (all.isEmpty()) return report_error("no printer is set up on this system");
            info = all.first();
        }
        target = info.printerName().toStdString();
        printer = std::make_unique<QPrinter>(info, QPrinter::HighResolution);
    } else {
        return report_error("the printer setting \"" + printer_setting + "\" is not pdf:FILE");
    }
    printer->setDocName(QStringLiteral("dirlist0"));
    printer->setCreator(QStringLiteral("dircomp"));
    // Puts the origin at the paper's corner. The page design has its own margins, which would
    // otherwise be added to the printer's.
    printer->setFullPage(true);
    printer->setPageSize(report.page_size());
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);

    QPainter p;
    if (!p.begin(printer.get())) {
        std::error_code ignored;
        // A failed start may already have created the temporary file; an error in removing it is
        // ignored in favour of the one reported.
        if (!pdf_temp.empty()) std::filesystem::remove(pdf_temp, ignored);
        return report_error("cannot print to " + target);
    }
    // Device dots per point: at 600 dpi the factor is 600 / 72, about 8.33.
    const double sx = printer->logicalDpiX() / 72.0;
    const double sy = printer->logicalDpiY() / 72.0;
    const int pages = report.page_count();
    bool page_refused = false;
    auto st = report.for_each_page([&](int page, const std::vector<host::Row>& rows) {
        // The painter's start already supplied the first sheet, so a new one is asked for from
        // page 2 on.
        if (page > 1 && !printer->newPage()) {
            page_refused = true;
            return false;
        }
        // The scale is set afresh for each page; without the reset it would multiply from page to
        // page.
        p.resetTransform();
        p.scale(sx, sy);
        report.paint_page(p, page, rows);
        if (progress) progress(page, pages);
        return true;
    });
    // Ending the painter finishes the output, so it has to come before the state is judged and the
    // file renamed.
    const bool ended = p.end();
    const bool failed = !st || page_refused || !ended || printer->printerState() == QPrinter::Error;
    std::error_code ec;
    if (!pdf.empty()) {
        // The final name is touched only after complete success, so an earlier PDF there survives
        // a failed print. If the rename itself fails, the temporary file is removed as well.
        if (!failed) std::filesystem::rename(pdf_temp, pdf, ec);
        if (failed || ec) {
            std::error_code ignored;
            std::filesystem::remove(pdf_temp, ignored);
        } else {
            host::sync_file_and_dir(pdf);
        }
    }
    // The table's own error comes first because it tells the user the cause; the general message
    // covers refused pages and printer trouble, and the last one a failed rename.
    if (!st) return st;
    if (failed) return report_error("the printing to " + target + " did not complete");
    if (ec) return report_error("cannot write " + target + ": " + ec.message());
    return {};
}

// Loads a fresh report for each print, so the output shows the tables as they are now. Failures to
// load and to print both end up in the environment's error state.
bool print_dirlist0(host::Env& env, const PrintProgress& progress) {
    auto report = Dirlist0Report::load(env.paths);
    host::Status st = report ? print_dirlist0(*report, env.printer, progress) : report.status();
    if (!st) {
        env.errors.set(st.error());
        return false;
    }
    return true;
}

// Letter paper at 96 dpi gives 816 by 1056 pixels. A read error does not fail the call: its text
// is painted in place of the rows.
QImage dirlist0_page_image(Dirlist0Report& report, int page, double dpi) {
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

// --- the preview ---------------------------------------------------------

namespace {
constexpr int k_gap = 16;  // pixels around and between pages
constexpr std::size_t k_cached_pages = 8;
}  // namespace

// Both scroll bars stay visible, so a changed range does not alter the viewport's size. The
// viewport's own background fill is off because paintEvent covers the whole area itself.
Dirlist0View::Dirlist0View(std::unique_ptr<Dirlist0Report> report, QWidget* parent)
    : QAbstractScrollArea(parent), report_(std::move(report)) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    update_scroll_bars();
}

// At least one pixel each way, which keeps the divisions by page size and stride valid at extreme
// settings.
QSize Dirlist0View::page_pixels() const {
    const QSizeF pts = report_->page_points();
    return {std::max(1, qRound(pts.width() / 72 * logicalDpiX() * zoom_)),
            std::max(1, qRound(pts.height() / 72 * logicalDpiY() * zoom_))};
}

int Dirlist0View::page_stride() const { return page_pixels().height() + k_gap; }

// The content is a gap, then each page followed by a gap: 3 pages of 1056 pixels need 3 * 1072 +
// 16 = 3232. The sum is 64 bits wide because a long list at high zoom can exceed an int, and the
// scroll range is capped there. It must run again after a change of zoom or viewport size.
void Dirlist0View::update_scroll_bars() {
    const QSize page = page_pixels();
    const QSize view = viewport()->size();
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

void Dirlist0View::set_zoom(double zoom) {
    zoom = std::clamp(zoom, 0.25, 4.0);
    if (zoom == zoom_) return;
    // The relative position is taken before the zoom changes the range, then applied to the new
    // one: 500 of 1000 becomes 650 of 1300. A range of zero counts as the top.
    const double at = verticalScrollBar()->maximum() > 0
                          ? double(verticalScrollBar()->value()) / verticalScrollBar()->maximum()
                          : 0;
    zoom_ = zoom;
    update_scroll_bars();
    verticalScrollBar()->setValue(qRound(at * verticalScrollBar()->maximum()));
    viewport()->update();
}

// Scrolls so that the gap above the page is at the top of the view. Page numbers out of range go
// to the nearest page, and the end of the scroll range limits the last ones.
void Dirlist0View::show_page(int page) {
    page = std::clamp(page, 1, report_->page_count());
    verticalScrollBar()->setValue(static_cast<int>(std::min<std::int64_t>(
        static_cast<std::int64_t>(page - 1) * page_stride(), verticalScrollBar()->maximum())));
}

// Returns the rows of a page from the cache, reading them on a miss, or null with the reason in
// note. Failures are not cached, so the next paint tries again. The pointer leads into the cache
// and should be used before the next call, which may evict that page.
const std::vector<host::Row>* Dirlist0View::rows_for(int page, QString& note) {
    if (auto it = cache_.find(page); it != cache_.end()) return &it->second;
    auto rows = report_->page_rows(page);
    if (!rows) {
        note = QStringLiteral("The rows of this page cannot be read: %1")
                   .arg(QString::fromStdString(rows.error().text()));
        return nullptr;
    }
    while (cache_.size() >= k_cached_pages) {
        // Forget the cached page farthest from this one.
        auto far = std::max_element(cache_.begin(), cache_.end(), [&](auto& a, auto& b) {
            return std::abs(a.first - page) < std::abs(b.first - page);
        });
        cache_.erase(far);
    }
    return &cache_.emplace(page, std::move(rows).value()).first->second;
}

void Dirlist0View::paintEvent(QPaintEvent* e) {
    QPainter p(viewport());
    p.fillRect(e->rect(), QColor(128, 128, 128));
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    const QSize page = page_pixels();
    const int stride = page_stride();
    const int view_w = viewport()->width();
    // A page narrower than the view is centred; a wider one follows the horizontal scroll bar.
    const int x = page.width() + 2 * k_gap <= view_w ? (view_w - page.width()) / 2
                                                     : k_gap - horizontalScrollBar()->value();
    const std::int64_t top = verticalScrollBar()->value();
    const std::int64_t bottom = top + viewport()->height();
    // The first page that can be visible. With a stride of 1072 and the view scrolled to 1100,
    // (1100 - 16) / 1072 + 1 is page 2, whose top is at 1088.
    const int first = static_cast<int>(std::max<std::int64_t>(0, (top - k_gap) / stride)) + 1;
    // Derived from the rounded pixel size, not from zoom and dpi, so that the drawing matches the
    // white rectangle exactly.
    const double sx = page.width() / report_->page_points().width();
    const double sy = page.height() / report_->page_points().height();

    for (int n = first; n <= report_->page_count(); ++n) {
        const std::int64_t page_top = k_gap + static_cast<std::int64_t>(n - 1) * stride;
        if (page_top >= bottom) break;
        // The subtraction is done in 64 bits; near the view the difference is small enough for an
        // int.
        const QRect r(x, static_cast<int>(page_top - top), page.width(), page.height());
        if (!r.intersects(e->rect())) continue;
        p.fillRect(r.translated(3, 3), QColor(80, 80, 80));
        p.fillRect(r, Qt::white);
        QString note;
        const auto* rows = rows_for(n, note);
        p.save();
        // Keeps the page's drawing off the grey surround and the neighbouring pages.
        p.setClipRect(r);
        p.translate(r.topLeft());
        p.scale(sx, sy);
        report_->paint_page(p, n, rows ? *rows : std::vector<host::Row>{}, note);
        p.restore();
        painted_.push_back(n);
    }
}

// The ranges and page steps depend on the viewport, so they are worked out again after the base
// class has handled the new size.
void Dirlist0View::resizeEvent(QResizeEvent* e) {
    QAbstractScrollArea::resizeEvent(e);
    update_scroll_bars();
}

// The page positions are computed from the scroll bars in paintEvent, so a repaint is all that
// scrolling needs.
void Dirlist0View::scrollContentsBy(int, int) { viewport()->update(); }

void Dirlist0View::wheelEvent(QWheelEvent* e) {
    if (e->modifiers() & Qt::ControlModifier) {
        // A usual wheel notch is 120 units, so 240 gives two steps and a factor of 1.5625. Smaller
        // movements round to zero and leave the zoom alone, yet the event is still consumed and
        // does not scroll.
        const int steps = e->angleDelta().y() / 120;
        if (steps != 0) set_zoom(zoom_ * std::pow(1.25, steps));
        e->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(e);
}

void Dirlist0View::keyPressEvent(QKeyEvent* e) {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    // The equals key counts as plus because many keyboards have both on one key, with plus needing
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
        // Other keys, such as the arrows and Page Down, get the base class's scrolling, which also
        // decides whether the event is accepted.
        QAbstractScrollArea::keyPressEvent(e);
        return;
    }
    e->accept();
}

Dirlist0Window::Dirlist0Window(std::unique_ptr<Dirlist0Report> report, QWidget* parent)
    : QWidget(parent), view_(new Dirlist0View(std::move(report), this)) {
    setObjectName(QStringLiteral("dirlist0"));
    setWindowTitle(QString::fromUtf8(k_dirlist0_title));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    // Focus given to the window goes to the view, so that its scroll and zoom keys work at once.
    setFocusProxy(view_);
}

// Builds the preview window, or returns null after storing the error in the environment and, when
// asked, its text in *error. Without a parent the window belongs to the caller.
Dirlist0Window* open_dirlist0(host::Env& env, QWidget* parent, std::string* error) {
    auto report = Dirlist0Report::load(env.paths);
    if (!report) {
        env.errors.set(report.error());
        if (error) *error = report.error().text();
        return nullptr;
    }
    return new Dirlist0Window(std::make_unique<Dirlist0Report>(std::move(report).value()), parent);
}

}  // namespace dircomp
