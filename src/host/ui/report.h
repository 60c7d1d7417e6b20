// A report the program carries: pages of one size, each painted in points
// from the paper's top left corner, the same painting for the printer, a PDF
// file and the preview. The runtime (printing, preview, registry) works on
// this interface; the application defines the reports.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QImage>
#include <QPageSize>
#include <QSizeF>
#include <QString>

#include "host/os/result.h"
#include "host/tables/table.h"

class QPainter;

namespace host::ui {

class Report {
  public:
    virtual ~Report() = default;

    // The window title of its preview, and the document name a printer sees.
    virtual QString title() const = 0;
    virtual QString doc_name() const = 0;
    virtual QPageSize page_size() const = 0;
    // The page in points (1/72 inch); paint_page draws in these units.
    QSizeF page_points() const { return page_size().size(QPageSize::Point); }

    // The rows the report was opened on; at least one page even when none.
    virtual std::int64_t row_count() const = 0;
    virtual int page_count() const = 0;
    // The rows of page `page` (1-based). The preview reads pages this way, as
    // they come into view.
    virtual host::Result<std::vector<host::Row>> page_rows(int page) = 0;
    // Reads the rows once, in order, handing over each page's rows; stops
    // early when `f` returns false. Printing reads them this way.
    virtual host::Status for_each_page(
        const std::function<bool(int page, const std::vector<host::Row>&)>& f) = 0;

    // Paints page `page` with `rows` into `p`, whose coordinates must be points
    // with (0, 0) at the paper's top left corner. `note`, when not empty,
    // stands in place of the rows (a page whose rows could not be read).
    virtual void paint_page(QPainter& p, int page, const std::vector<host::Row>& rows,
                            const QString& note = {}) const = 0;
};

// Page `page` as an image at `dpi` dots per inch, white paper.
QImage report_page_image(Report& report, int page, double dpi);

}  // namespace host::ui
