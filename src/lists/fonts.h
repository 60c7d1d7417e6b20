// The typefaces the forms and the report name, and the installed faces that
// stand in for them where the named one is missing (see docs/report.md).
#pragma once

#include <QFont>
#include <QString>

namespace dircomp {

// Registers the stand-ins with Qt's font substitution table; harmless to call
// more than once. Called by every font helper below.
void install_font_fallbacks();

// A font of the named family at `points`, bold or regular, after the
// stand-ins are registered.
QFont named_font(const QString& family, double points, bool bold);

}  // namespace dircomp
