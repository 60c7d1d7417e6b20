// printdest: asks in the dialog OUTPICK where a report goes, then prints it,
// shows it in a window, or does nothing. It reaches the host only through
// PrintdestHost, which the form runtime implements.
#pragma once

#include <string>
#include <string_view>

namespace dircomp {

// The host operations printdest calls, named as the host names them.
struct PrintdestHost {
    virtual ~PrintdestHost() = default;
    // openasDialog on the dialog's path: true when the dialog is open.
    virtual bool openasDialog(std::string_view path) = 0;
    // wait on the open dialog: the text it passed to formReturn ("" or anything
    // else when it was closed without one).
    virtual std::string wait_dialog() = 0;
    // close on the dialog.
    virtual void close_dialog() = 0;
    virtual void message(std::string_view text) = 0;
    virtual void beep() = 0;
    virtual void msgStop(std::string_view title, std::string_view text) = 0;
    virtual void msginfo(std::string_view title, std::string_view text) = 0;
    // report print / report open (maximized, both scroll bars): true on success.
    virtual bool report_print(std::string_view path) = 0;
    virtual bool report_open(std::string_view path) = 0;
};

// Sends the report at `report_file_name` (a host path such as
// ":work:dirlist0.rsl") where the user picks. Reports every failure to the
// user itself; the caller learns nothing of the outcome.
void printdest(PrintdestHost& host, std::string_view report_file_name);

}  // namespace dircomp
