// 'dircomp screenshots DIR': every form, page and dialog of the program, the
// first page of its report and the message boxes it asks with, rendered
// offscreen to PNG files at design size, over sample data in a scratch
// working directory.
#include <filesystem>
#include <iostream>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QTemporaryDir>

#include "app_forms.h"
#include "commands.h"
#include "compare/compare_run.h"
#include "gui_support.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"
#include "host/ui/comparison_settings.h"
#include "host/ui/form.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "host/ui/message_boxes.h"
#include "host/ui/report.h"
#include "host_lists.h"

namespace dircomp {

namespace {

// Answers nothing and shows nothing: the screenshots open forms only.
class NoBoxes : public host::ui::MessageBoxes {
  public:
    void msgStop(std::string_view, std::string_view) override {}
    void msginfo(std::string_view, std::string_view) override {}
    // Returns at once, so a form that asks a question while it is being opened or closed does not
    // hold up a run that has nobody to reply.
    std::string msgYesNoCancel(std::string_view, std::string_view) override { return "Cancel"; }
    // The one call that leaves a trace: the report goes to stderr, but it does not touch the exit
    // status.
    void errorshow(std::string_view report) override { std::cerr << "dircomp: " << report << "\n"; }
};

// Builds one row in the column order name, size, attribute, date, time. The write_table calls
// below pair these rows with file_list_layout(), so the two orders have to agree.
host::Row file_row(const char* name, double size, const char* attr, const std::string& date,
                   const char* time) {
    // An empty attribute is stored as a blank value, not as an empty string: "" gives monostate,
    // "d" gives the string "d". The pointer is dereferenced, so it must not be null.
    host::Value a = *attr ? host::Value(std::string(attr)) : host::Value(std::monostate{});
    return {std::string(name), size, a, std::string(date), std::string(time)};
}

// Sets up the working directory first, then writes the directory pair and the three list tables
// into it. The first step that fails ends the work and its status is returned.
host::Status write_sample_data(host::Env& env) {
    if (auto s = host::setup_work_dir(env.paths); !s) return s;
    if (auto s = host::write_directory_pair(env.paths, "/home/ada/photos", "/media/backup/photos");
        !s)
        return s;
    const auto& layout = host::file_list_layout();
    const auto& w = env.paths.work_dir();
    // Two of these rows have a partner in FILES2.DB: beach.jpg has the same size, date and time
    // there under 2024/, and notes.txt grows from 1204 to 1377. The row "raw" has none, so it
    // belongs to neither pair.
    if (auto s = host::write_table(w / "FILES1.DB", layout,
                                   {file_row("beach.jpg", 2483121, "", "2024-06-02", "18:04:11"),
                                    file_row("notes.txt", 1204, "", "2024-06-03", "09:12:45"),
                                    file_row("raw", 0, "d", "2024-05-30", "21:40:02")},
                                   "Name");
        !s)
        return s;
    if (auto s =
            host::write_table(w / "FILES2.DB", layout,
                              {file_row("old-album.zip", 88120334, "r", "2023-12-24", "16:30:00"),
                               file_row("thumbs.db", 40960, "h", "2024-01-05", "08:00:00"),
                               // Changed (newer and larger) and moved (renamed) in two.
                               file_row("notes.txt", 1377, "", "2024-06-09", "17:20:03"),
                               file_row("2024/beach.jpg", 2483121, "", "2024-06-02", "18:04:11")},
                              "Name");
        !s)
        return s;
    // Enough entries found in both directories to fill the list form's frame.
    std::vector<host::Row> both;
    // The loop below picks rows by position: 8 (desktop.ini) gets the attribute "h", 11 and 12
    // (slides, thumbs) become directories. Reordering the names, or changing how many there are,
    // means changing those indexes and the bound of 16.
    const char* names[] = {"family.jpg",   "index.html",      "IMG_0412.JPG",    "IMG_0413.JPG",
                           "IMG_0414.JPG", "IMG_0415.CR2",    "album.pdf",       "captions.txt",
                           "desktop.ini",  "panorama-01.tif", "panorama-02.tif", "slides",
                           "thumbs",       "video-0001.mp4",  "video-0002.mp4",  "zz-readme.md"};
    for (int i = 0; i < 16; ++i) {
        const bool dir = i == 11 || i == 12;
        // Spreads the times while keeping them valid and zero-padded: hours run from 8 to 18,
        // minutes and seconds stay below 60. For i = 9 this gives 17:03:57.
        const std::string time = QString("%1:%2:%3")
                                     .arg(8 + i % 11, 2, 10, QChar('0'))
                                     .arg(i * 7 % 60, 2, 10, QChar('0'))
                                     .arg(i * 13 % 60, 2, 10, QChar('0'))
                                     .toStdString();
        // Sizes are computed, so they are the same on each run: i = 2 gives 5 * 997 % 4096 = 889,
        // hence 889000 + 1024 = 890024. The day is 1 + i % 9, a single digit from 1 to 9, which is
        // what lets the fixed "2024-03-0" prefix form a valid date.
        both.push_back(file_row(names[i], dir ? 0 : 1000.0 * ((i + 3) * 997 % 4096) + 512 * i,
                                dir ? "d" : (i == 8 ? "h" : ""),
                                i < 2 ? "2024-02-11" : "2024-03-0" + std::to_string(1 + i % 9),
                                time.c_str()));
    }
    return host::write_table(w / "FILE0.DB", layout, both);
}

// Prints the path of a written picture to stdout and a failure to stderr, so stdout lists just the
// files that were made. The caller decides whether to go on.
bool save(const QPixmap& pm, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (!pm.save(path, "PNG")) {
        std::cerr << "dircomp: cannot write " << path.toStdString() << "\n";
        return false;
    }
    std::cout << path.toStdString() << "\n";
    return true;
}

QPixmap grab_box(QMessageBox::Icon icon, const char* title, const char* text,
                 QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, title, text, buttons);
    // show() rather than exec(), which would wait for a button. The events are then processed so
    // that the box is laid out before it is grabbed.
    box.show();
    QApplication::processEvents();
    return box.grab();
}

}  // namespace

// A failure during preparation returns 2 at once. From the forms onward a failure is noted in ok
// and the remaining pictures are still made, so one broken form does not cost the others.
int cmd_screenshots(AppContext& ctx, const Args& args) {
    if (args.size() != 1) {
        std::cerr << "dircomp: screenshots needs one argument, the directory for the PNG files\n";
        return 2;
    }
    std::error_code ec;
    // The error code overload does not throw. Its result is not looked at, because the exists()
    // test below decides, and that also accepts a directory that was already there.
    std::filesystem::create_directories(args[0], ec);
    const QDir out(QString::fromStdString(args[0]));
    if (!out.exists()) {
        std::cerr << "dircomp: cannot make the directory " << args[0] << "\n";
        return 2;
    }
    // Has to come before QApplication is constructed, since the constructor loads the platform
    // plugin. A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(ctx.argc, ctx.argv);
    prepare_application();

    // Removes its directory when destroyed. Being declared before env and window, it outlives
    // both.
    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        std::cerr << "dircomp: cannot make a scratch working directory\n";
        return 2;
    }
    // A separate environment on the scratch directory, used in place of ctx.env, so the sample
    // tables do not land in the user's own working directory.
    host::Env env;
    env.paths = host::HostPaths(scratch.path().toStdString());
    if (auto s = write_sample_data(env); !s) {
        std::cerr << "dircomp: cannot write the sample data: " << s.error().text() << "\n";
        return 2;
    }

    host::ui::FormRegistry forms;
    register_program_forms(forms);
    NoBoxes boxes;
    host::ui::HostWindow window(env, boxes, forms);
    register_program_reports(window.reports());
    install_host_lists(window);
    window.resize(host::ui::inch_size(10, 7));
    window.show();

    bool ok = true;
    for (const auto& name : forms.names()) {
        const bool dialog = forms.is_dialog(name);
        host::ui::Form* f = dialog ? window.open_dialog(name) : window.open_form(name);
        if (!f) {
            std::cerr << "dircomp: cannot open the form " << name << "\n";
            ok = false;
            continue;
        }
        // Drops the directory and the last extension, so the picture is named after the form
        // alone.
        const QString stem = QFileInfo(QString::fromStdString(name)).completeBaseName();
        // Pages count from 1. A form with two pages gives stem-1.png and stem-2.png, a form with
        // one page gives stem.png.
        for (int n = 1; n <= f->page_count(); ++n) {
            f->movetopage(n);
            QWidget* page = f->page_widget(n);
            QApplication::processEvents();
            // A page that grows with its window is shown at its design size.
            if (page->minimumSize() != page->maximumSize()) page->resize(page->minimumSize());
            const QString file = f->page_count() > 1 ? QString("%1-%2.png").arg(stem).arg(n)
                                                     : QString("%1.png").arg(stem);
            // save() stands before ok, so that an earlier failure does not short-circuit it and
            // skip this picture. The same order is kept in the calls below.
            ok = save(page->grab(), out, file) && ok;
        }
        f->close();
        // No event loop runs in this command, and processEvents() alone does not carry out such
        // deferred deletions. Sending them here frees closed widgets before the next form opens; f
        // must not be used afterwards.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The first page of each report, as the printer gets it.
    for (const auto& name : window.reports().names()) {
        const QString stem = QFileInfo(QString::fromStdString(name)).completeBaseName();
        // Loaded with the scratch environment, so the report is laid out over the sample data.
        if (auto report = window.reports().load(env, name)) {
            ok = save(QPixmap::fromImage(host::ui::report_page_image(**report, 1, 96)), out,
                      stem + ".png") &&
                 ok;
        } else {
            std::cerr << "dircomp: cannot lay out the report " << name << ": "
                      << report.error().text() << "\n";
            ok = false;
        }
    }
    // The boxes are built here directly, because NoBoxes displays none when a form asks for one.
    ok = save(grab_box(QMessageBox::Question, "System Exit Verification",
                       "Do you really wish to quit?",
                       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel),
              out, "box-exit.png") &&
         ok;
    ok = save(grab_box(QMessageBox::Critical, "Error",
                       "The requested directory couldnot be found...Please correct...",
                       QMessageBox::Ok),
              out, "box-error.png") &&
         ok;
    // The host's changed and moved lists over the same tables.
    for (const char* which : {"changed", "moved"}) {
        // One word yields three names: "changed" gives the action lists_changed, the window
        // window_changed_entries and the file changed-entries.png. The first two must match the
        // object names set on the host window's side. If the action is missing, nothing is
        // triggered here and the window lookup below reports the failure.
        const QString name = QString("lists_") + which;
        if (auto* a = window.findChild<QAction*>(name)) a->trigger();
        auto* sub = window.findChild<QMdiSubWindow*>(QString("window_") + which + "_entries");
        if (!sub) {
            std::cerr << "dircomp: cannot open the " << which << " list\n";
            ok = false;
            continue;
        }
        QApplication::processEvents();
        ok = save(sub->grab(), out, QString(which) + "-entries.png") && ok;
        sub->close();
    }
    {
        // The host's Options > Comparison settings..., as a user first sees it.
        host::ui::ComparisonSettingsDialog settings(host::ui::ComparisonSettings{});
        // The dialog is grabbed without being shown, so it has to be fitted to its contents first.
        settings.adjustSize();
        ok = save(settings.grab(), out, "comparison-settings.png") && ok;
    }
    return ok ? 0 : 2;
}

}  // namespace dircomp
