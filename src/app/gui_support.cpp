// The display test and the application set-up.
#include "gui_support.h"

#include <cstdlib>

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTimer>
#include <QWindow>

#include "host/ui/form.h"
#include "host/ui/geometry.h"
#include "sides/side.h"

namespace dircomp {

bool display_available() {
    // A variable that is set but empty counts as not set.
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

#ifndef DIRCOMP_APP_ID
#define DIRCOMP_APP_ID "io.github.dircomp.DirComp"
#endif

const char* desktop_id() { return DIRCOMP_APP_ID; }

QIcon program_icon() {
    QIcon own;
    // The names in the resources contain the desktop id, as in ":/icons/48/" plus the id plus
    // ".png", so a build with another DIRCOMP_APP_ID needs its icons under that id.
    for (const char* size : {"48", "256"})
        own.addFile(QString(":/icons/%1/%2.png").arg(size, desktop_id()));
    return QIcon::fromTheme(desktop_id(), own);
}

void prepare_application() {
    host::ui::install_font_substitutions();
    QApplication::setApplicationName("dircomp");
    QGuiApplication::setDesktopFileName(desktop_id());
    QApplication::setWindowIcon(program_icon());
    // create gives null when the style is not there; the application then keeps its default style.
    if (auto* fusion = QStyleFactory::create("Fusion")) QApplication::setStyle(fusion);
}

namespace {

// Waits for the first exposure of a window, then hands over to the event loop
// once more: the window system's word on where it put the window comes with
// or before it.
class FirstExposure : public QObject {
  public:
    // Being a child of the window handle, the filter goes when the handle goes, and then is never
    // called.
    FirstExposure(QWindow* w, std::function<void()> then) : QObject(w), then_(std::move(then)) {
        w->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* e) override {
        // An expose event is also sent when a window becomes hidden, hence the second test.
        if (e->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) {
            // The filter comes off first because then_ is moved away on the next line. The object
            // is still inside its own handler, so it is deleted later.
            watched->removeEventFilter(this);
            QTimer::singleShot(0, watched, std::move(then_));
            deleteLater();
        }
        return false;
    }

  private:
    std::function<void()> then_;
};

}  // namespace

void when_placed(QWidget& window, std::function<void()> then) {
    QWindow* handle = window.windowHandle();
    if (!handle || handle->isExposed()) {
        QTimer::singleShot(0, &window, std::move(then));
        return;
    }
    new FirstExposure(handle, std::move(then));
}

// A name such as "host:dir" looks remote, but when a local file or directory of that name exists
// it is taken as local.
bool given_as_typed(const std::string& given, const host::HostPaths& paths) {
    const SideKind kind = classify_side(given, paths).kind;
    std::error_code ec;
    return kind == SideKind::StandardInput ||
           ((kind == SideKind::Remote || kind == SideKind::Rclone) &&
            !std::filesystem::exists(given, ec));
}

void enter_directories(host::ui::Form& cmpmain, const std::vector<std::string>& directories) {
    const char* fields[] = {"Directory_one", "Directory_two"};
    for (size_t i = 0; i < directories.size() && i < 2; ++i) {
        auto* f = dynamic_cast<host::ui::EditField*>(cmpmain.field(fields[i]));
        // Tested for each field, since handling the first directory may have closed the form.
        if (!f || !cmpmain.is_open()) return;
        f->moveto();
        f->line_edit()->setText(QString::fromStdString(directories[i]));
        cmpmain.commit_pending_edits();
    }
}

}  // namespace dircomp
