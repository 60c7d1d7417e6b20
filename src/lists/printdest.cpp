// printdest, step by step: open the dialog, wait, close it, then act on the
// value it handed back.
#include "printdest.h"

#include "outpick.h"

namespace dircomp {

void printdest(PrintdestHost& host, std::string_view report_file_name) {
    if (!host.openasDialog(k_outpick_path)) {
        host.msgStop("Stop", "Could not open the printer destination Selection box");
        return;
    }
    const std::string whichButton = host.wait_dialog();
    host.close_dialog();  // gone before anything prints or opens; its result is not tested

    const std::string failure =
        "The report file format " + std::string(report_file_name) + " cannot be opened.";
    if (whichButton == "Cancel") {
        host.message("Pressed Cancel repeat selection and stay on this screen");
    } else if (whichButton == "Printer") {
        if (!host.report_print(report_file_name)) host.msginfo("System Problem", failure);
    } else if (whichButton == "Screen") {
        if (!host.report_open(report_file_name)) {
            host.beep();
            host.msginfo("System Problem", failure);
        }
    }
}

}  // namespace dircomp
