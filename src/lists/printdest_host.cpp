// printdest's host operations on the form runtime.
#include "printdest_host.h"

#include "report_dirlist0.h"

#include "host/data/env.h"
#include "host/ui/form_registry.h"
#include "host/ui/host_window.h"
#include "host/ui/message_boxes.h"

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
    if (is_dirlist0_path(path)) return true;
    form_->env().errors.set(host::Error{
        "Cannot open the report " + std::string(path),
        "the program carries no report named " + host::ui::FormRegistry::file_name_of(path)});
    return false;
}

bool FormPrintdestHost::report_print(std::string_view path) {
    if (!carried(path)) return false;
    auto& screen = form_->screen();
    screen.setmouseshape(host::MouseShape::Wait);
    screen.message("printing the list...");
    const bool ok = print_dirlist0(form_->env(), [&screen](int page, int pages) {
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
    Dirlist0Window* report = open_dirlist0(form_->env());
    if (!report) return false;
    auto* sub = host.mdi()->addSubWindow(report);
    sub->setObjectName("window_dirlist0.rsl");
    sub->setAttribute(Qt::WA_DeleteOnClose, true);
    sub->setWindowTitle(report->windowTitle());
    sub->showMaximized();
    host.mdi()->setActiveSubWindow(sub);
    report->setFocus(Qt::OtherFocusReason);
    report_window_ = sub;
    return sub->isVisible() && sub->isMaximized();
}

}  // namespace dircomp
