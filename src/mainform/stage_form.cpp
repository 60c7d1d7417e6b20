// stage_form.
#include "stage_form.h"

#include "host/ui/form.h"
#include "host/ui/host_window.h"

#include <QPointer>

namespace dircomp {

// Opens the named form, raises it and waits for it; the guarded pointer skips maximizing when the
// caller was destroyed meanwhile.
void stage_form(host::ui::Form& self, const std::string& form_to_stage) {
    QPointer<host::ui::Form> caller(&self);
    host::ui::FormValue xform;
    xform.open(self.host(), form_to_stage);
    xform.bringtotop();
    xform.wait();
    if (caller && !caller->ismaximized()) caller->maximize();
}

}  // namespace dircomp
