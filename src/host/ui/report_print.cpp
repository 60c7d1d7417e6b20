// Printing a report to the default printer or a PDF file.
#include "report_print.h"

#include <filesystem>
#include <memory>
#include <system_error>

#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>

namespace host::ui {

namespace {
host::Error report_error(const std::string& why) { return {"Cannot print the report", why, 0, 0}; }
}  // namespace

host::Status print_report(Report& report, const std::string& printer_setting,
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
        pdf_temp = host::temp_path_beside(pdf);
        printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(pdf_temp.string()));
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
    printer->setFullPage(true);
    printer->setPageSize(report.page_size());
    printer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);

    QPainter p;
    if (!p.begin(printer.get())) {
        std::error_code ignored;
        if (!pdf_temp.empty()) std::filesystem::remove(pdf_temp, ignored);
        return report_error("cannot print to " + target);
    }
    const double sx = printer->logicalDpiX() / 72.0;
    const double sy = printer->logicalDpiY() / 72.0;
    const int pages = report.page_count();
    bool page_refused = false;
    auto st = report.for_each_page([&](int page, const std::vector<host::Row>& rows) {
        if (page > 1 && !printer->newPage()) {
            page_refused = true;
            return false;
        }
        p.resetTransform();
        p.scale(sx, sy);
        report.paint_page(p, page, rows);
        if (progress) progress(page, pages);
        return true;
    });
    const bool ended = p.end();
    const bool failed = !st || page_refused || !ended || printer->printerState() == QPrinter::Error;
    std::error_code ec;
    if (!pdf.empty()) {
        if (!failed) std::filesystem::rename(pdf_temp, pdf, ec);
        if (failed || ec) {
            std::error_code ignored;
            std::filesystem::remove(pdf_temp, ignored);
        } else {
            host::sync_file_and_dir(pdf);
        }
    }
    if (!st) return st;
    if (failed) return report_error("the printing to " + target + " did not complete");
    if (ec) return report_error("cannot write " + target + ": " + ec.message());
    return {};
}

}  // namespace host::ui
