// The dialog OUTPICK as a form of the runtime: the OUTPICK page on a page of
// the form, its buttons handing their captions to formReturn.
#pragma once

#include "host/ui/form.h"

namespace host::ui {
class FormRegistry;
class HostWindow;
}  // namespace host::ui

namespace dircomp {

class OutpickPage;

class OutpickForm : public host::ui::Form {
  public:
    explicit OutpickForm(host::ui::HostWindow& host);
    OutpickPage* outpick_page() const { return page_; }

  private:
    OutpickPage* page_;
};

// Adds OUTPICK.FSL, opened as a dialog, to the forms the program carries.
void register_outpick_form(host::ui::FormRegistry& forms);

}  // namespace dircomp
