// The forms the program carries, gathered for the host window, and the forms
// that the application opens but does not own: about.fsl, dirfile1.fsl and
// dirfile2.fsl.
#pragma once

namespace host::ui {
class FormRegistry;
}

namespace dircomp {

void register_about_form(host::ui::FormRegistry& forms);
void register_dirfile_forms(host::ui::FormRegistry& forms);
// Every form of the program: cmpmain, about, dirfile1, dirfile2, bothlist and
// the dialog OUTPICK.
void register_program_forms(host::ui::FormRegistry& forms);

}  // namespace dircomp
