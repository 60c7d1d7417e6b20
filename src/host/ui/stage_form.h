// stage_form: opens a further form by path, brings it in front of the calling
// form, waits until it closes, then maximizes the caller again. The main form
// and the list form both call it.
#pragma once

#include <string>

namespace host::ui {

class Form;

// Tests no result and reports nothing; `self` is the form whose method calls it.
void stage_form(Form& self, const std::string& form_to_stage);

}  // namespace host::ui
