// Printing a report to the default printer or a PDF file.
#include "report_print.h"

#include <memory>
#include <optional>

#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

#include "host/tables/replace_file.h"

namespace host::ui {

namespace {
// Turns the printer setting into a QPrinter, sets it up for drawing over the whole paper, and has
// the report paint each page as its rows are read. The checks before painting return at once. From
// the first page on, failures are gathered and judged only after the painter has ended, since a
// PDF may be renamed into place only once everything has succeeded. The caller gets a reading
// error first, then a printing error, then one from placing the file.
host::Error report_error(const std::string& why) { return {"Cannot print the report", why, 0, 0}; }
}  // namespace

host::Status print_report(Report& report, const std::string& printer_setting,
                          const PrintProgress& progress) {
    std::unique_ptr<QPrinter> printer;
    std::string target;
    // A PDF is written beside its final name and renamed into place once it is
    // complete, so a failed print never leaves a torn file that looks printed.
    std::optional<host::FileReplacement> pdf;
    // Searching backwards from position 0 can match only at the start: "pdf:out.pdf" gives the
    // target "out.pdf". The prefix is case-sensitive, so "PDF:out.pdf" ends in the error below.
    if (printer_setting.rfind("pdf:", 0) == 0) {
        target = printer_setting.substr(4);
        if (target.empty()) return report_error("the printer setting names no PDF file");
        pdf.emplace(target);
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(pdf->temp().string()));
    } else if (printer_setting.empty()) {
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
    printer->setDocName(report.doc_name());
    printer->setCreator(QStringLiteral("dircomp"));
    // Full page and zero margins put the painter's origin at the paper's corner, where paint_page
    // expects (0, 0).
    printer->setFullPage(true);
    printer->setPageSize(report.page_size());
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);

    QPainter p;
    if (!p.begin(printer.get())) return report_error("cannot print to " + target);
    // Device dots per point: at 600 dpi the scale is 600 / 72, so 72 points cover 600 dots.
    const double sx = printer->logicalDpiX() / 72.0;
    const double sy = printer->logicalDpiY() / 72.0;
    const int pages = report.page_count();
    bool page_refused = false;
    auto st = report.for_each_page([&](int page, const std::vector<host::Row>& rows) {
        // begin has already opened page 1. The flag is needed because stopping early need not make
        // for_each_page report an error.
        if (page > 1 && !printer->newPage()) {
            page_refused = true;
            return false;
        }
        // Without the reset, each page's scale would multiply the one before.
        p.resetTransform();
        p.scale(sx, sy);
        report.paint_page(p, page, rows);
        if (progress) progress(page, pages);
        return true;
    });
    // Ending the painter finishes the output, so it comes before the state check and the commit.
    const bool ended = p.end();
    const bool failed = !st || page_refused || !ended || printer->printerState() == QPrinter::Error;
    // Unless committed, the PDF's temporary file goes with `pdf`.
    host::Status placed = pdf && !failed ? pdf->commit() : host::Status();
    if (!st) return st;
    if (failed) return report_error("the printing to " + target + " did not complete");
    if (!placed) return report_error("cannot write " + target + ": " + placed.error().why);
    return {};
}

}  // namespace host::ui
