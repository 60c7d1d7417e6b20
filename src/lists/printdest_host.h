// printdest's host operations on the form runtime: the dialog through a form
// value, the status line and beep of the host window, the boxes of the host,
// and the reports of the host window's registry printed or opened in a window
// of the host.
#pragma once

#include <QMdiSubWindow>
#include <QPointer>

#include "host/ui/form.h"
#include "printdest.h"

namespace host::ui {
class HostWindow;
}

namespace dircomp {

class FormPrintdestHost : public PrintdestHost {
  public:
    // `form` is the form whose method calls printdest.
    explicit FormPrintdestHost(host::ui::Form& form) : form_(&form) {}

    bool openasDialog(std::string_view path) override;
    std::string wait_dialog() override;
    void close_dialog() override;
    void message(std::string_view text) override;
    void beep() override;
    void msgStop(std::string_view title, std::string_view text) override;
    void msginfo(std::string_view title, std::string_view text) override;
    // A report path whose file name the program does not carry fails, with
    // the host's error state saying so. Printing shows its progress on
    // the status line and the wait pointer; the status line is cleared at the
    // end and keeps the last text when printing fails.
    bool report_print(std::string_view path) override;
    // A window inside the host window, maximized, with both scroll bars; it
    // stays open until the user closes it.
    bool report_open(std::string_view path) override;

    // The report window the last successful report_open made.
    QMdiSubWindow* report_window() const { return report_window_.data(); }

  private:
    bool carried(std::string_view path);
    // The status line after a report failed to print or open: why.
    std::string why_not(std::string_view path) const;

    host::ui::Form* form_;
    host::ui::FormValue dlgForm_;
    QPointer<QMdiSubWindow> report_window_;
};

}  // namespace dircomp
