// The report dirlist0.rsl: its tables, its pages and how they are painted.
#include "report_dirlist0.h"

#include <algorithm>
#include <limits>
#include <optional>

#include <QFontMetricsF>
#include <QLocale>
#include <QPainter>

#include "host/tables/dircomp_pair.h"
#include "host/tables/replace_file.h"
#include "host/ui/geometry.h"
#include "host/ui/report_registry.h"
#include "host/ui/table_model.h"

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
constexpr double k_head_y = k_dir_y + 2 * (k_dir_h + k_dir_gap) + 6;
constexpr double k_head_h = 14;
constexpr double k_rows_y = k_head_y + k_head_h + 6;
constexpr double k_row_h = 13;
constexpr double k_footer_h = 18;
constexpr double k_count_h = k_row_h + 4;  // room kept for the record count on every page
constexpr double k_col_gap = 10;
constexpr double k_min_squeeze = 0.65;  // narrowest horizontal squeeze before eliding

// Name takes what the other four leave.
constexpr double k_col_w[5] = {0, 66, 54, 60, 48};
constexpr int k_size_col = 1;

// Fonts sized in pixels of the page's point grid, so that they scale with
// whatever transform puts the page on the device.
QFont page_font(int points, bool bold) {
    host::ui::install_font_substitutions();
    QFont f("Arial");
    f.setPixelSize(points);
    f.setBold(bold);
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
    double squeeze = r.width() / w;
    QString shown = text;
    if (squeeze < k_min_squeeze) {
        squeeze = k_min_squeeze;
        shown = fm.elidedText(text, Qt::ElideMiddle, r.width() / squeeze);
    }
    p.save();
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
    int lo = 1, hi = static_cast<int>(text.size());  // longest prefix that fits
    while (lo < hi) {
        const int mid = (lo + hi + 1) / 2;
        if (fm.horizontalAdvance(text.left(mid)) <= r.width())
            lo = mid;
        else
            hi = mid - 1;
    }
    int cut = lo;
    for (int i = lo; i > lo * 7 / 10; --i) {
        const QChar c = text[i - 1];
        if (c == '/' || c == '\\' || c == ' ') {
            cut = i;
            break;
        }
    }
    draw_fitted(p, line1, text.left(cut), Qt::AlignLeft);
    draw_fitted(p, line2, text.mid(cut), Qt::AlignLeft);
}

QString value_text(const host::Value& v) { return host::ui::LazyTableModel::display(v); }

}  // namespace

Dirlist0Report::Dirlist0Report(host::Table file0, const QPageSize& page_size)
    : file0_(std::move(file0)), page_size_(page_size) {
    for (int c = 0; c < 5; ++c)
        columns_[c] = file0_.field_index(host::file_list_layout()[static_cast<size_t>(c)].name);
    const double h = page_points().height();
    const double rows_bottom = h - k_margin_bottom - k_footer_h - k_count_h;
    rows_per_page_ = std::max(1, static_cast<int>((rows_bottom - k_rows_y) / k_row_h));
}

QPageSize Dirlist0Report::default_page_size() {
    return QLocale::system().measurementSystem() == QLocale::ImperialUSSystem
               ? QPageSize(QPageSize::Letter)
               : QPageSize(QPageSize::A4);
}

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
    auto pair = host::read_directory_pair(paths);
    if (!pair)
        return host::Error{"Cannot read DIRCOMP.DB for the report", pair.error().text(), 0, 0};

    Dirlist0Report r(std::move(file0).value(), page_size);
    r.printed_on_ = printed_on;
    r.directory_one_ = value_text(pair->one);
    r.directory_two_ = value_text(pair->two);
    r.stale_note_ = QString::fromStdString(host::lists_out_of_date_text(host::lists_state(paths)));
    auto n = r.file0_.count();
    if (!n) return n.error();
    r.row_count_ = n.value();
    return r;
}

int Dirlist0Report::page_count() const {
    const std::int64_t pages = (row_count_ + rows_per_page_ - 1) / rows_per_page_;
    return static_cast<int>(std::clamp<std::int64_t>(pages, 1, std::numeric_limits<int>::max()));
}

namespace {
host::Row pick_columns(const host::Row& row, const int (&columns)[5]) {
    host::Row out(5);
    for (int c = 0; c < 5; ++c)
        if (columns[c] >= 0 && columns[c] < static_cast<int>(row.size())) out[c] = row[columns[c]];
    return out;
}
}  // namespace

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
        if (static_cast<int>(rows.size()) == rows_per_page_ && page < pages) {
            if (!f(page++, rows)) {
                stopped = true;
                return false;
            }
            rows.clear();
        }
        return true;
    });
    if (!st) return st;
    // The last page, and any page left empty when rows went since loading.
    for (; !stopped && page <= pages; ++page, rows.clear())
        if (!f(page, rows)) break;
    return {};
}

QString Dirlist0Report::cell_text(const host::Value& v, bool whole_number) {
    // Control characters as the text output writes them: a tab in a name was
    // laid out as a wide gap and the name squeezed to fit.
    return host::ui::LazyTableModel::display(
        v, {.whole_number = whole_number, .escape_controls = true});
}

void Dirlist0Report::paint_page(QPainter& p, int page, const std::vector<host::Row>& rows,
                                const QString& note) const {
    const QSizeF size = page_points();
    const double left = k_margin_x;
    const double width = size.width() - 2 * k_margin_x;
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
                   QString::fromStdString(host::file_list_layout()[static_cast<size_t>(c)].name));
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

    if (page == page_count()) {
        const QString count = host::ui::record_count_text(row_count_);
        p.setFont(page_font(9, true));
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
    if (!stale_note_.isEmpty()) {
        p.setFont(page_font(8, true));
        const QRectF middle = footer.adjusted(110, 0, -70, 0);
        p.drawText(
            middle, Qt::AlignCenter,
            QFontMetricsF(p.font()).elidedText(stale_note_, Qt::ElideMiddle, middle.width()));
    }
    p.restore();
}

void register_dirlist0_report(host::ui::ReportRegistry& reports) {
    reports.add(k_dirlist0_file,
                [](host::Env& env) -> host::Result<std::unique_ptr<host::ui::Report>> {
                    auto report = Dirlist0Report::load(env.paths);
                    if (!report) return report.error();
                    return std::unique_ptr<host::ui::Report>(
                        std::make_unique<Dirlist0Report>(std::move(report).value()));
                });
}

}  // namespace dircomp
