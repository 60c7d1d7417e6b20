// What the desktop commands share: the test for a usable display and the
// application object set up for the host's forms.
#pragma once

namespace dircomp {

// True when a window system can be reached: QT_QPA_PLATFORM names one, or
// DISPLAY or WAYLAND_DISPLAY is set. Tested before any Qt object exists, so
// that without a display the program says so instead of aborting.
bool display_available();

// Installs the type-face substitutions and the house style; call once the
// application object exists.
void prepare_application();

}  // namespace dircomp
