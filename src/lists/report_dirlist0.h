// The report dirlist0.rsl: the printed form of the both-directories list
// (FILE0.DB under the directory pair of DIRCOMP.DB), for the printer, a PDF
// file or a preview window. Print and preview paint the same pages.
#pragma once

#include "host/data/env.h"
#include "host/data/result.h"
#include "host/data/table.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QAbstractScrollArea>
#include <QDate>
#include <QImage>
#include <QPageSize>
#include <QString>
#include <QWidget>

class QPainter;

namespace dircomp {

inline constexpr const char* k_dirlist0_title = "Records Contained in Both Directories";

// The report's data, opened from the working directory. Only the directory
// pair and the row count are read when it loads; rows are read a page at a
// time, so a report of any length opens at once.
class Dirlist0Report {
  public:
    // Opens :work:file0.db and :work:dircomp.db (whatever their letter case).
    // Fails, naming the table, when either is missing or is not a table. A
    // DIRCOMP.DB without a record gives a blank directory pair.
    static host::Result<Dirlist0Report> load(const host::HostPaths& paths,
                                             QDate printed_on = QDate::currentDate(),
                                             const QPageSize& page_size = default_page_size());

    // Letter where the system's locale measures in US units, A4 elsewhere.
    static QPageSize default_page_size();

    const QString& directory_one() const { return directory_one_; }
    const QString& directory_two() const { return directory_two_; }
    std::int64_t row_count() const { return row_count_; }
    QDate printed_on() const { return printed_on_; }
    const QPageSize& page_size() const { return page_size_; }
    // The page in points (1/72 inch); paint_page draws in these units.
    QSizeF page_points() const { return page_size_.size(QPageSize::Point); }

    // Rows are a fixed height, so every page but the last holds this many and
    // the page count follows from the row count. An empty table has one page.
    int rows_per_page() const { return rows_per_page_; }
    int page_count() const;

    // The rows of page `page` (1-based), in table order.
    host::Result<std::vector<host::Row>> page_rows(int page);
    // Reads the table once, in order, handing over each page's rows; stops
    // early when `f` returns false. Pages beyond page_count() are never handed.
    host::Status for_each_page(
        const std::function<bool(int page, const std::vector<host::Row>&)>& f);

    // Paints page `page` with `rows` into `p`, whose coordinates must be points
    // with (0, 0) at the paper's top left corner. `note`, when not empty,
    // stands in place of the rows (a page whose rows could not be read).
    void paint_page(QPainter& p, int page, const std::vector<host::Row>& rows,
                    const QString& note = {}) const;

    // The text of a cell as the report prints it: Size as a whole number,
    // the other fields as stored, blank as nothing.
    static QString cell_text(const host::Value& v, bool whole_number);

  private:
    Dirlist0Report(host::Table file0, QPageSize page_size);

    host::Table file0_;
    int columns_[5] = {-1, -1, -1, -1, -1};  // Name, Size, Attributes, Date, Time in file0_
    QString directory_one_;
    QString directory_two_;
    std::int64_t row_count_ = 0;
    QDate printed_on_;
    QPageSize page_size_;
    int rows_per_page_ = 1;
};

// Whether a host path names this report: its file name is dirlist0.rsl,
// whatever the letter case and the directory (":work:dirlist0.rsl").
bool is_dirlist0_path(std::string_view host_path);

// Told page by page how far printing has come (page, pages).
using PrintProgress = std::function<void(int page, int pages)>;

// Prints the report: to the PDF file when `printer_setting` is "pdf:FILE",
// else to the default printer (the first printer when none is the default).
// Fails when there is no printer at all, the file cannot be written or the
// printer refuses a page.
host::Status print_dirlist0(Dirlist0Report& report, const std::string& printer_setting,
                            const PrintProgress& progress = {});

// report print on :work:dirlist0.rsl: loads the report from env's working
// directory and prints it per env.printer. True only when the report has gone
// out; false with env.errors set otherwise.
bool print_dirlist0(host::Env& env, const PrintProgress& progress = {});

// Page `page` as an image at `dpi` dots per inch, white paper.
QImage dirlist0_page_image(Dirlist0Report& report, int page, double dpi);

// The preview: the pages one below the other on a grey ground, with both
// scroll bars. Only the pages in view are read and painted, so the first page
// of a long report shows at once. Ctrl+wheel and Ctrl +, -, 0 zoom.
class Dirlist0View : public QAbstractScrollArea {
  public:
    explicit Dirlist0View(std::unique_ptr<Dirlist0Report> report, QWidget* parent = nullptr);

    Dirlist0Report& report() { return *report_; }
    double zoom() const { return zoom_; }
    void set_zoom(double zoom);
    // Scrolls so that page `page` (1-based) starts at the top of the view.
    void show_page(int page);
    // Every page painted so far, in order, once per paint (for tests and
    // diagnostics: what the preview has had to lay out).
    const std::vector<int>& painted_pages() const { return painted_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

  private:
    QSize page_pixels() const;
    int page_stride() const;  // page height plus the gap below it
    void update_scroll_bars();
    const std::vector<host::Row>* rows_for(int page, QString& note);

    std::unique_ptr<Dirlist0Report> report_;
    double zoom_ = 1.0;
    std::map<int, std::vector<host::Row>> cache_;  // a few recent pages
    std::vector<int> painted_;
};

// The report window: the preview under the report's title, a plain widget
// that the caller puts in the host window (maximized) and that closes when
// the user closes it.
class Dirlist0Window : public QWidget {
  public:
    explicit Dirlist0Window(std::unique_ptr<Dirlist0Report> report, QWidget* parent = nullptr);
    Dirlist0View* view() const { return view_; }

  private:
    Dirlist0View* view_;
};

// report open on :work:dirlist0.rsl: loads the report from env's working
// directory and returns its window (not shown yet), owned by `parent` when one
// is given. nullptr when the tables cannot be read, with env.errors set and
// the reason in *error when `error` is given.
Dirlist0Window* open_dirlist0(host::Env& env, QWidget* parent = nullptr,
                              std::string* error = nullptr);

}  // namespace dircomp
