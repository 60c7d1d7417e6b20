// printdest's host operations on the form runtime.
#include "printdest_host.h"

#include "host/data/env.h"
#include "host/ui/host_window.h"
#include "host/ui/message_boxes.h"
#include "host/ui/report_registry.h"
#include "host/ui/report_view.h"

#include <QMdiArea>
#include <QMdiSubWindow>

namespace dircomp {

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
    form_->env().errors.set(reports.load(form_->env(), path).error());
    return false;
}

bool FormPrintdestHost::report_print(std::string_view path) {
    if (!carried(path)) return false;
    auto& screen = form_->screen();
    screen.setmouseshape(host::MouseShape::Wait);
    screen.message("printing the list...");
    const bool ok = host::ui::report_print(form_->env(), form_->host().reports(), path,
                                           [&screen](int page, int pages) {
        screen.message("printing the list, page " + std::to_string(page) + " of " +
                       std::to_string(pages) + "...");
    });
    screen.setmouseshape(host::MouseShape::Arrow);
    if (ok) screen.message("");
    return ok;
}

bool FormPrintdestHost::report_open(std::string_view path) {
    if (!carried(path)) return false;
    host::ui::HostWindow& host = form_->host();
    host::ui::ReportWindow* report = host::ui::report_open(form_->env(), host.reports(), path);
    if (!report) return false;
    auto* sub =
        host.add_window(report, QString::fromStdString("window_" + host.reports().name_of(path)));
    sub->setWindowTitle(report->windowTitle());
    sub->showMaximized();
    host.mdi()->setActiveSubWindow(sub);
    report->setFocus(Qt::OtherFocusReason);
    report_window_ = sub;
    return sub->isVisible() && sub->isMaximized();
}

}  // namespace dircomp
