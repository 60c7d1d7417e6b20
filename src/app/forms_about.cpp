// about.fsl: the program's name and version, the working directory and what
// dircomp does, with a button that closes it.
#include <QLabel>
#include <QPushButton>

#include "app_forms.h"
#include "host/listing/env.h"
#include "host/ui/form.h"
#include "host/ui/form_objects.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"

#ifndef DIRCOMP_VERSION
#define DIRCOMP_VERSION "0.0.0"
#endif

namespace dircomp {

namespace {

using namespace host::ui;

// The constructor builds the whole form and nothing refreshes it later, so the working directory
// shown is the one in force when the form was opened.
class AboutForm : public Form {
  public:
    explicit AboutForm(HostWindow& host) : Form(host, "about.fsl") {
        set_title("About dircomp");
        QWidget* p = add_page(4.500, 2.500, dark_cyan());
        // The numbers are left, top, width and height: 0.150 + 4.200 leaves 0.150 of the page's
        // 4.500 free on the right. What is added to the box is placed relative to the box.
        auto* box = add_box(p, "about_box", {0.150, 0.150, 4.200, 1.650}, Qt::white);
        add_text(box, "name", "dircomp", {0.150, 0.100, 2.000, 0.260},
                 host_font("Arial", 14, true));
        add_text(box, "version", QStringLiteral("Version %1").arg(DIRCOMP_VERSION),
                 {2.250, 0.120, 1.800, 0.220}, host_font("Arial", 10, false), std::nullopt,
                 Qt::AlignRight | Qt::AlignVCenter);
        add_text(box, "what", "Compares the file lists of two directories.",
                 {0.150, 0.450, 3.900, 0.220}, host_font("Arial", 10, true));
        add_text(box, "work_label", "Working directory:", {0.150, 0.800, 3.900, 0.200},
                 host_font("Arial", 10, false));
        auto* work =
            add_text(box, "work_dir", QString::fromStdString(env().paths.work_dir().string()),
                     {0.150, 1.000, 3.900, 0.550}, host_font("Arial", 10, false), std::nullopt,
                     Qt::AlignLeft | Qt::AlignTop);
        // A path can be longer than the line, so it wraps inside a field taller than the others,
        // and it can be selected with the mouse for copying.
        work->setWordWrap(true);
        work->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* close_button = add_button(p, "Close", {3.350, 1.950, 1.000, 0.350});
        close_button->setText("Close");
        close_button->setFont(host_font("Arial", 10, true));
        close_button->setDefault(true);
        on_pushButton(close_button, [this](Event&) { close(); });
        close_ = close_button;
    }

    // The keyboard starts on Close: Enter, Space or Esc leave the form.
    void setFocus(Event& e) override {
        // Acts on the form's own event and not on the pre-filter pass. The pointer is null until
        // the constructor has made the button.
        if (!e.isPreFilter() && close_) close_->setFocus(Qt::ActiveWindowFocusReason);
    }

  private:
    QPushButton* close_ = nullptr;
};

}  // namespace

// Registers a maker, not a form: each call of it builds a new AboutForm for the window it is
// given.
void register_about_form(FormRegistry& forms) {
    forms.add("about.fsl", [](HostWindow& h) { return std::make_unique<AboutForm>(h); });
}

}  // namespace dircomp
