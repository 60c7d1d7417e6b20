// stage_form.
#include "stage_form.h"

#include <QPointer>

#include "form.h"
#include "host_window.h"

namespace host::ui {

// Waits on the further form through a FormValue; the QPointer tells afterwards whether the caller
// still exists to be maximized.
void stage_form(Form& self, const std::string& form_to_stage) {
    QPointer<Form> caller(&self);
    FormValue xform;
    xform.open(self.host(), form_to_stage);
    xform.bringtotop();
    xform.wait();
    if (caller && !caller->ismaximized()) caller->maximize();
}

}  // namespace host::ui
