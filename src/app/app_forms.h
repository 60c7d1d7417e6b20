// The forms and reports the program carries, gathered for the host window, and
// the forms that the application opens but does not own: about.fsl,
// dirfile1.fsl and dirfile2.fsl (the report dirlist0.rsl: report_dirlist0.h).
#pragma once

namespace host::ui {
class FormRegistry;
class ReportRegistry;
}  // namespace host::ui

namespace dircomp {

void register_about_form(host::ui::FormRegistry& forms);
void register_dirfile_forms(host::ui::FormRegistry& forms);
// Every form of the program: cmpmain, about, dirfile1, dirfile2, bothlist and
// the dialog OUTPICK.
void register_program_forms(host::ui::FormRegistry& forms);
// Every report of the program: dirlist0.rsl, which the list form prints.
void register_program_reports(host::ui::ReportRegistry& reports);

}  // namespace dircomp
