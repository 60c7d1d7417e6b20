// report print: a report's pages to the default printer, or to a PDF file when
// the host's printer setting names one.
#pragma once

#include <functional>
#include <string>

#include "host/os/result.h"
#include "report.h"

namespace host::ui {

// Told page by page how far printing has come (page, pages).
using PrintProgress = std::function<void(int page, int pages)>;

// Prints to the PDF file when `printer_setting` is "pdf:FILE", else to the
// default printer (the first printer when none is the default). Fails when
// there is no printer at all, the file cannot be written or the printer
// refuses a page. A PDF is complete under its name or not there at all.
host::Status print_report(Report& report, const std::string& printer_setting,
                          const PrintProgress& progress = {});

}  // namespace host::ui
