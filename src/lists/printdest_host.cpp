// printdest's host operations on the form runtime.
#include "printdest_host.h"

#include <filesystem>

#include <QMdiArea>
#include <QMdiSubWindow>

#include "host/listing/env.h"
#include "host/ui/host_window.h"
#include "host/ui/message_boxes.h"
#include "host/ui/report_registry.h"
#include "host/ui/report_view.h"

namespace dircomp {

// Carries out printdest's steps on the form's own services. The dialog calls share dlgForm_, so
// opening comes before waiting and closing. Both report calls go through carried first, and a
// report that is not carried, fails to print or yields no window leaves why_not's text on the
// status line before printdest shows its box.
bool FormPrintdestHost::openasDialog(std::string_view path) {
    return dlgForm_.openasDialog(form_->host(), path);
}

std::string FormPrintdestHost::wait_dialog() { return dlgForm_.wait(); }

void FormPrintdestHost::close_dialog() { dlgForm_.close(); }

void FormPrintdestHost::message(std::string_view text) { form_->screen().message(text); }

void FormPrintdestHost::beep() { form_->screen().beep(); }

void FormPrintdestHost::msgStop(std::string_view title, std::string_view text) {
    form_->boxes().msgStop(title, text);
}

void FormPrintdestHost::msginfo(std::string_view title, std::string_view text) {
    form_->boxes().msginfo(title, text);
}

bool FormPrintdestHost::carried(std::string_view path) {
    const auto& reports = form_->host().reports();
    if (reports.find(path)) return true;
    // Load is called here for its error, which goes into the env's error state, where why_not
    // picks it up.
    form_->env().errors.set(reports.load(form_->env(), path).error());
    return false;
}

bool FormPrintdestHost::report_print(std::string_view path) {
    if (!carried(path)) {
        form_->screen().message(why_not(path));
        return false;
    }
    auto& screen = form_->screen();
    screen.setmouseshape(host::MouseShape::Wait);
    screen.message("printing the list...");
    const bool ok = host::ui::report_print(
        form_->env(), form_->host().reports(), path, [&screen](int page, int pages) {
            screen.message("printing the list, page " + std::to_string(page) + " of " +
                           std::to_string(pages) + "...");
        });
    // The pointer is put back before the outcome is looked at, so success and failure both end
    // with the arrow.
    screen.setmouseshape(host::MouseShape::Arrow);
    screen.message(ok ? "" : why_not(path));
    return ok;
}

std::string FormPrintdestHost::why_not(std::string_view path) const {
    // Before any comparison the list's table does not exist: the box that
    // follows only says the report cannot be opened.
    auto file0 = form_->env().paths.resolve_file(":work:FILE0.DB");
    std::error_code ec;
    // Asked only for a carried report; another path falls through to the recorded error. An
    // unresolved name counts as a missing table, and the error_code overload makes a failed check
    // return false instead of throwing.
    if (form_->host().reports().find(path) && (!file0 || !std::filesystem::exists(*file0, ec)))
        return "No comparison has been run yet: FILE0.DB does not exist.";
    const auto& errors = form_->env().errors;
    return errors.has_error() ? "The list cannot be printed: " + errors.report() + "."
                              : std::string("The list cannot be printed.");
}

bool FormPrintdestHost::report_open(std::string_view path) {
    if (!carried(path)) {
        form_->screen().message(why_not(path));
        return false;
    }
    host::ui::HostWindow& host = form_->host();
    host::ui::ReportWindow* report = host::ui::report_open(form_->env(), host.reports(), path);
    if (!report) {
        form_->screen().message(why_not(path));
        return false;
    }
    auto* sub =
        host.add_window(report, QString::fromStdString("window_" + host.reports().name_of(path)));
    sub->setWindowTitle(report->windowTitle());
    sub->showMaximized();
    host.mdi()->setActiveSubWindow(sub);
    report->setFocus(Qt::OtherFocusReason);
    // A QPointer, so it turns null by itself once the subwindow is destroyed.
    report_window_ = sub;
    // Qt counts a child of a hidden window as not visible, so with the host window hidden this
    // returns false and printdest beeps.
    return sub->isVisible() && sub->isMaximized();
}

}  // namespace dircomp
