// Font stand-ins: Liberation Sans is metric-compatible with Arial and is what a
// Debian desktop carries; it also stands in for the two faces it lacks.
#include "fonts.h"

#include <QStringList>

namespace dircomp {

void install_font_fallbacks() {
    static const bool done = [] {
        const QStringList stand_ins{"Liberation Sans", "Arimo", "DejaVu Sans"};
        for (const char* family : {"Arial", "Arial Rounded MT Bold", "MS Sans Serif"})
            QFont::insertSubstitutions(family, stand_ins);
        return true;
    }();
    (void)done;
}

QFont named_font(const QString& family, double points, bool bold) {
    install_font_fallbacks();
    QFont f(family);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

}  // namespace dircomp
