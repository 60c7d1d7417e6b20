// The main form cmpmain: page 1, "Enter Directory Names to Compare", and page 2,
// "Processing Steps Explained"; the form-level methods arrive and setFocus and
// the procedures validate_directory_name and stage_form.
#pragma once

#include <string>

#include "compare/query_texts.h"
#include "host/ui/form.h"
#include "sides/side.h"

namespace host::ui {
class FormRegistry;
class HostWindow;
}  // namespace host::ui

namespace dircomp {

inline constexpr const char* k_cmpmain_path = ":work:cmpmain.fsl";
// The status line after a run that failed before it said any step.
inline constexpr const char* k_failed_message = "the comparison failed";

class CmpMain : public host::ui::Form {
  public:
    explicit CmpMain(host::ui::HostWindow& host);

    // Puts the record in edit mode and sets the default compare options.
    void arrive(host::ui::Event& e) override;
    // Maximizes the form when the form itself gets the focus.
    void setFocus(host::ui::Event& e) override;
    // Tests the value of the field whose change is being handled; reports a
    // missing directory with one beep and the "Error" box, and why on the
    // status line. Another machine's directory is checked off the GUI
    // thread: Esc ends the check, which then fails without a box.
    bool validate_directory_name();
    // The fields the page's check boxes tick, as a run compares on them.
    CompareFields compared_fields();
    // The host's settings for directories on other machines.
    RemoteOptions remote_options();
    void stage_form(const std::string& form_to_stage);
    // The question before leaving the program, asked by the Exit button and by
    // every other way out (closing the form's window or the host window,
    // Ctrl+Q, File > Exit). On Yes posts the record and ends edit mode.
    bool confirm_exit();
    bool may_close_window() override { return confirm_exit(); }
    bool closes_on_escape() const override { return false; }

  private:
    void build_page1();
    void build_page2();
    // Takes the new directory, then checks it; an unknown one keeps the focus.
    void directory_changeValue(host::ui::Event& e);
    void compare_pushButton(host::ui::Event& e);  // the comparison run
    // Asks before quitting; on Yes posts the record and closes the form.
    void exit_pushButton(host::ui::Event& e);
    // A check passed: a reason it left on the status line goes.
    bool passed();
    // One line on what a completed run found: the records of the three
    // lists, and what was not compared.
    std::string found_text() const;
    std::string why_not_found(const Side& side) const;
    bool reason_shown_ = false;
};

// Adds cmpmain.fsl to the forms the program carries.
void register_cmpmain(host::ui::FormRegistry& forms);

}  // namespace dircomp
