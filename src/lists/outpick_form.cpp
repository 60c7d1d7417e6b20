// The dialog OUTPICK in the form runtime.
#include "outpick_form.h"

#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "outpick.h"

namespace dircomp {

OutpickForm::OutpickForm(host::ui::HostWindow& host) : Form(host, "OUTPICK.FSL") {
    set_title(k_outpick_title);
    QWidget* p = add_page(3.25, 2.25, host::ui::light_grey());
    page_ = new OutpickPage(p);
    page_->move(0, 0);
    // Hands the caption back and nothing else: the caller closes the dialog.
    page_->set_form_return([this](const std::string& value) {
        if (is_open()) formReturn(value);
    });
}

void register_outpick_form(host::ui::FormRegistry& forms) {
    forms.add(
        "OUTPICK.FSL", [](host::ui::HostWindow& h) { return std::make_unique<OutpickForm>(h); },
        /*dialog=*/true);
}

}  // namespace dircomp
