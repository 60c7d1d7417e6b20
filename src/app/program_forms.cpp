// Every form and report the program carries.
#include "app_forms.h"
#include "lists/bothlist.h"
#include "mainform/cmpmain.h"
#include "report_dirlist0.h"

namespace dircomp {

void register_program_forms(host::ui::FormRegistry& forms) {
    register_cmpmain(forms);
    register_about_form(forms);
    register_dirfile_forms(forms);
    register_list_forms(forms);
}

void register_program_reports(host::ui::ReportRegistry& reports) {
    register_dirlist0_report(reports);
}

}  // namespace dircomp
