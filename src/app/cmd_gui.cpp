// No command: the main form, maximized in the host window; closing it ends
// the program.
#include <iostream>

#include <QApplication>
#include <QPointer>

#include "app_forms.h"
#include "cli.h"
#include "commands.h"
#include "gui_support.h"
#include "host/ui/form.h"
#include "host/ui/form_registry.h"
#include "host/ui/host_window.h"
#include "host/ui/message_boxes.h"
#include "host_lists.h"
#include "mainform/cmpmain.h"
#include "scripts/cmpfixed.h"

namespace dircomp {

int cmd_gui(AppContext& ctx, const Args& directories) {
    if (!display_available()) {
        std::cerr << "dircomp: no display to show the main form on; compare without a window "
                     "with 'dircomp compare DIR1 DIR2'\n";
        return 2;
    }
    QApplication app(ctx.argc, ctx.argv);
    prepare_application();

    host::ui::FormRegistry forms;
    register_program_forms(forms);
    host::ui::QtMessageBoxes boxes;
    host::ui::HostWindow window(ctx.env, boxes, forms);
    register_program_reports(window.reports());
    install_host_lists(window);
    boxes.set_parent(&window);
    window.add_script("cmpfixed", [&window] { cmpfixed_run(window.env(), window.screen()); });
    window.show();

    std::string why;
    host::ui::Form* main = window.open_form(k_cmpmain_path, &why);
    if (!main) {
        std::cerr << "dircomp: cannot open the main form: " << why << "\n";
        return 2;
    }
    main->add_closed_callback([] { QApplication::quit(); });
    main->maximize();
    if (!directories.empty()) {
        // Read as the compare command reads its sides: HOST:PATH stays remote.
        Args entered;
        for (const auto& d : directories)
            entered.push_back(given_as_typed(d, ctx.env.paths) ? d : command_line_directory(d));
        // Once the desktop has placed the window, so that a report of a
        // missing directory opens centred over it, not over where the window
        // was before it was placed.
        when_placed(window, [main = QPointer<host::ui::Form>(main), entered] {
            if (main) enter_directories(*main, entered);
        });
    }
    return app.exec();
}

}  // namespace dircomp
