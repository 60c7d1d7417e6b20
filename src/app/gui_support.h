// What the desktop commands share: the test for a usable display and the
// application object set up for the host's forms.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/tables/paths.h"

class QIcon;
class QWidget;

namespace host::ui {
class Form;
}

namespace dircomp {

// True when a window system can be reached: QT_QPA_PLATFORM names one, or
// DISPLAY or WAYLAND_DISPLAY is set. Tested before any Qt object exists, so
// that without a display the program says so instead of aborting.
bool display_available();

// Installs the type-face substitutions and the house style, and names the
// program to the desktop: its desktop entry (so that a Wayland compositor
// finds the entry and its icon) and its window icon. Call once the
// application object exists.
void prepare_application();

// The id of the desktop entry, its icon and its AppStream metadata.
const char* desktop_id();

// The icon theme's icon of that id when one is installed, else the program's
// own copy.
QIcon program_icon();

// Calls `then` from the event loop once `window` is on the screen, where the
// window system has put it (at once when it already is).
void when_placed(QWidget& window, std::function<void()> then);

// Enters `directories` (at most two) into the main form's Directory 1 and
// Directory 2 as typed by the user: each field gets the focus, the text, and
// is left, so that its change is handled and a directory that is not found is
// reported as for a typed one.
void enter_directories(host::ui::Form& cmpmain, const std::vector<std::string>& directories);
// Whether a directory given at start stays as typed, as `dircomp compare`
// reads its sides: a directory on another machine ([USER@]HOST:PATH) and
// standard input do; a directory or snapshot is made absolute
// (command_line_directory).
bool given_as_typed(const std::string& given, const host::HostPaths& paths);

}  // namespace dircomp
