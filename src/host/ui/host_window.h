// The host window: one main window with a multiple-document area, in which
// forms, table views and report windows open, a status line and the host's menu.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QLabel>
#include <QMainWindow>
#include <QPointer>

#include "form_registry.h"
#include "qt_screen.h"
#include "report_registry.h"

class QAction;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

namespace host {
struct Env;
}

namespace host::ui {

class FocusRing;
class Form;
class MessageBoxes;

class HostWindow : public QMainWindow {
  public:
    // `boxes` answers every question a box asks (the real boxes, or a test's).
    HostWindow(host::Env& env, MessageBoxes& boxes, const FormRegistry& forms);
    ~HostWindow() override;

    host::Env& env() const { return *env_; }
    QtScreen& screen() const { return *screen_; }
    MessageBoxes& boxes() const { return *boxes_; }
    const FormRegistry& forms() const { return *forms_; }
    // The reports the program carries; the program adds them before any form opens.
    ReportRegistry& reports() { return reports_; }
    const ReportRegistry& reports() const { return reports_; }
    QMdiArea* mdi() const { return mdi_; }
    QLabel* status_label() const { return status_; }
    QAction* edit_data_action() const { return edit_data_; }
    QAction* comparison_settings_action() const { return comparison_settings_; }
    // The ring around the widget with the keyboard focus.
    const FocusRing& focus_ring() const { return *focus_ring_; }
    // The command "Open in diff tool" runs (Comparison settings): no run
    // reads it through the environment.
    const std::string& diff_tool() const { return diff_tool_; }
    // The Data menu: the host's commands on the active window go below Edit data.
    QMenu* data_menu() const { return data_; }
    // Adds a menu of the host's own, before the Window menu.
    QMenu* add_menu(const QString& title, const QString& object_name);

    // Opens the form the path's file name names, in a window inside the host
    // window, and lets it arrive. nullptr, with the reason in `why`, when the
    // program carries no such form.
    Form* open_form(std::string_view path, std::string* why = nullptr);
    // Opens the form as a modal dialog over the host window.
    Form* open_dialog(std::string_view path, std::string* why = nullptr);
    // The form whose window is active in the document area, if any.
    Form* active_form() const;

    // Opens a window with a view of the table (lazily read). False when the
    // table cannot be opened.
    bool open_tableview(const std::filesystem::path& table, std::string_view title);

    // Adds "Run NAME" to the Scripts menu: the host calls `run` (the script's
    // run method) when the user picks it.
    QAction* add_script(const std::string& name, std::function<void()> run);

    // Asked first whenever the host window is to close (Ctrl+Q, File > Exit,
    // its close control): false keeps everything open.
    void set_quit_check(std::function<bool()> check) { quit_check_ = std::move(check); }
    // Options > Comparison settings...: the dialog of the host's comparison
    // settings; what it accepts is kept as the user's and holds at once.
    void edit_comparison_settings();

    // Puts the note of the comparison settings in force (settings_in_force_text)
    // on `page` at `at`, a label of the host's own that the form does not
    // hold; it follows the settings and hides while all are off.
    void place_settings_note(QWidget* page, const QRect& at);
    QLabel* settings_note() const { return settings_note_; }

    // Tells every open form that a comparison run has ended and the work
    // tables may have changed (Form::tables_replaced).
    void tables_replaced();
    // Also told when the tables may have changed (the host's own list windows).
    void on_tables_replaced(std::function<void()> told) { tables_told_.push_back(std::move(told)); }
    // Also told whenever another window of the document area is activated.
    void on_window_activated(std::function<void()> told) {
        activation_told_.push_back(std::move(told));
    }
    // Once a comparison run has ended and shown its own boxes: what the host
    // offers after it (`set_after_run`).
    void after_run() {
        if (after_run_) after_run_();
    }
    void set_after_run(std::function<void()> f) { after_run_ = std::move(f); }

    // The "Edit data" command: starts or ends edit mode on the active form's record.
    void toggle_edit_data();
    // Brings the menu's state up to date (the runtime calls it on changes).
    void refresh_actions();
    // The runtime calls this when a form has closed: the form under it comes
    // to the front.
    void form_closed(Form* form);
    // Adds a window of the host's own (a report's preview, a table view) to
    // the document area, deleted when closed. When it closes, the window that
    // was active when it opened comes to the front again, so a form that
    // maximizes itself on the focus does so.
    QMdiSubWindow* add_window(QWidget* content, const QString& object_name);
    // Moves and, when it must, shrinks a window of the document area so that
    // it lies wholly inside the area.
    void keep_in_area(QMdiSubWindow* sub) const;

  protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::unique_ptr<Form> make_form(std::string_view path, std::string* why);
    void form_activated(QMdiSubWindow* w);
    // Window > Tile and Cascade: `how` on normal (not maximized) windows.
    void arrange(void (QMdiArea::*how)());
    // Brings `preferred` to the front, or when it is gone the most recently
    // active window other than `closing`.
    void bring_forward(QWidget* closing, QMdiSubWindow* preferred);
    std::vector<QPointer<Form>>& open_forms() const;

    host::Env* env_;
    MessageBoxes* boxes_;
    const FormRegistry* forms_;
    ReportRegistry reports_;
    QMdiArea* mdi_;
    QLabel* status_;
    std::unique_ptr<QtScreen> screen_;
    FocusRing* focus_ring_ = nullptr;
    QPointer<QLabel> settings_note_;
    void refresh_settings_note();
    QAction* edit_data_ = nullptr;
    QAction* comparison_settings_ = nullptr;
    QMenu* scripts_ = nullptr;
    QMenu* data_ = nullptr;
    std::string diff_tool_;
    QMenu* window_menu_ = nullptr;
    std::vector<std::function<void()>> tables_told_, activation_told_;
    std::function<void()> after_run_;
    bool activating_ = true;
    mutable std::vector<QPointer<Form>> open_;
    std::function<bool()> quit_check_;
    // The host's own windows, each with the window that was active when it opened.
    std::vector<std::pair<QPointer<QMdiSubWindow>, QPointer<QMdiSubWindow>>> openers_;
};

}  // namespace host::ui
