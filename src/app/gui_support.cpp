// The display test and the application set-up.
#include "gui_support.h"

#include "host/ui/geometry.h"

#include <QApplication>
#include <QStyleFactory>

#include <cstdlib>

namespace dircomp {

bool display_available() {
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

void prepare_application() {
    host::ui::install_font_substitutions();
    QApplication::setApplicationName("dircomp");
    if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
}

}  // namespace dircomp
