// Every form the program carries.
#include "app_forms.h"

#include "lists/bothlist.h"
#include "mainform/cmpmain.h"

namespace dircomp {

void register_program_forms(host::ui::FormRegistry& forms) {
    register_cmpmain(forms);
    register_about_form(forms);
    register_dirfile_forms(forms);
    register_list_forms(forms);
}

}  // namespace dircomp
