// The host's form runtime: forms opened by path, their pages and objects, the
// event methods the host calls (arrive, setFocus, changeValue, pushButton,
// mouseEnter, mouseExit), and the operations a method may call (action,
// maximize, movetopage, dodefault, active.self, moveto, wait, formReturn, ...).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QSizeF>

#include "form_fields.h"
#include "form_record.h"
#include "host/tables/table.h"

class QAbstractButton;
class QEventLoop;
class QKeyEvent;
class QScrollArea;
class QStackedWidget;
class QWidget;

namespace host {
class Screen;
struct Env;
}  // namespace host

namespace host::ui {

class HostWindow;
class MessageBoxes;
class Form;
class FieldObject;

// The status line when a key is typed into a bound field outside edit mode.
inline constexpr const char* k_not_editing_message =
    "The page is not in edit mode: press F9 (Data > Edit data) to change it.";

enum class EventKind { Arrive, SetFocus, ChangeValue, PushButton, MouseEnter, MouseExit };

// The event packet a method receives.
class Event {
  public:
    Event(EventKind kind, QObject* target, bool prefilter)
        : kind_(kind), target_(target), prefilter_(prefilter) {}
    EventKind kind() const { return kind_; }
    // The object the event is for: the form's root widget for the form's own events.
    QObject* target() const { return target_; }
    // True when a form-level method runs for an event of another object of the form.
    bool isPreFilter() const { return prefilter_; }

    // changeValue only: runs the host's default handling now (the field takes
    // its new value). When a method does not call it, it runs after the method.
    void dodefault();
    bool default_done() const { return default_done_; }
    const host::Value& new_value() const { return new_value_; }

  private:
    friend class Form;
    EventKind kind_;
    QObject* target_;
    bool prefilter_;
    FieldObject* field_ = nullptr;
    host::Value new_value_;
    bool default_done_ = false;
};

using Method = std::function<void(Event&)>;

// A page of a form: a fixed design size and colour; objects are children of
// page(), placed in inches from its top left corner. A stretching page grows
// with the window (never below its design size).
struct Page {
    QWidget* widget = nullptr;
    QSizeF size_in;
    bool stretch = false;
};

class Form : public QObject {
  public:
    Form(HostWindow& host, std::string name);
    ~Form() override;

    // --- building (by the form's constructor)
    const std::string& name() const { return name_; }
    // Adds a page; the first added is page 1.
    QWidget* add_page(double width_in, double height_in, const QColor& colour,
                      bool stretch = false);
    QWidget* page_widget(int n) const;
    int page_count() const { return static_cast<int>(pages_.size()); }
    // The size of the window the form is designed in (the first page's when unset).
    void set_design_window(double width_in, double height_in) {
        window_in_ = {width_in, height_in};
    }
    QSizeF design_window() const;
    // The window title; a form without one shows its name.
    void set_title(std::string t) { title_ = std::move(t); }
    const std::string& title() const { return title_; }

    template <class F, class... A>
    F* add_field(A&&... args) {
        auto f = std::make_unique<F>(*this, std::forward<A>(args)...);
        F* raw = f.get();
        fields_.push_back(std::move(f));
        return raw;
    }
    FieldObject* field(std::string_view name) const;
    // The form's record of a table ("" : the form binds no table).
    FormRecord& bind_table(std::string table_path);
    FormRecord* record() const { return record_.get(); }

    void on_pushButton(QAbstractButton* button, Method m);
    void on_changeValue(FieldObject* field, Method m);
    void on_mouseEnter(QWidget* object, Method m);
    void on_mouseExit(QWidget* object, Method m);

    // --- form-level event methods, overridden by forms
    virtual void arrive(Event&) {}
    virtual void setFocus(Event&) {}
    // The user closes the form's window (its close control): false keeps the
    // form open. Closing by close() does not ask.
    virtual bool may_close_window() { return true; }
    // Whether Esc closes the form's window as Ctrl+F4 does (the main form's
    // Esc closes nothing).
    virtual bool closes_on_escape() const { return true; }
    // A comparison run has ended (completed, stopped or failed) while the
    // form was open: a form that shows the work tables reads them again.
    virtual void tables_replaced() {}

    // --- operations for methods
    HostWindow& host() const { return *host_; }
    host::Env& env() const;
    host::Screen& screen() const;
    MessageBoxes& boxes() const;
    // Results are the host's; the callers ignore them.
    bool action(Action a);
    void maximize();
    bool ismaximized() const;
    void movetopage(int page);
    int current_page() const;
    void bringtotop();
    // Closes the form; a wait on it returns. Closing a form whose record is in
    // edit mode posts the record first.
    void close();
    bool is_open() const { return open_; }
    bool is_dialog() const { return dialog_; }
    // Waits (a nested event loop) until the form closes or formReturn is
    // called; returns the text given to formReturn ("" when none).
    std::string wait();
    void formReturn(std::string text);

    // Handles, as a change, a value typed into an entry field but not yet left.
    void commit_pending_edits();
    // Gives the focus to the first object of the shown page in keyboard order.
    void focus_first();

    // active.self and moveto: the field whose change is being handled (during
    // changeValue), else the field holding the focus.
    FieldObject* active() const;

    // --- the runtime's side
    QWidget* root() const;    // the form's content widget
    QWidget* window() const;  // its window (sub-window or dialog), once shown
    void attach(QWidget* window, bool dialog);
    // Runs a method as the host runs event methods: the form stays alive until
    // the method has ended, even when it is closed meanwhile.
    void dispatch(const Method& m, Event& e);
    void field_edited(FieldObject* f, const host::Value& new_value);
    // The host calls these when the form arrives and when its window gets the focus.
    void deliver_arrive();
    void deliver_setFocus();
    void add_closed_callback(std::function<void()> f) { closed_.push_back(std::move(f)); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Posts a record in edit mode before the form closes; false (and the
    // form stays open) when the post fails.
    bool begin_close();
    void finish_close();
    void release_if_done();
    void watch_children();
    // A key for an entry field of the form: says on the status line why it
    // changes nothing (outside edit mode, or the field is full).
    void typed_into(QObject* watched, QKeyEvent* k);
    // A hint about what a key did not do, on the status line until the next
    // key that the field takes or until the field loses the focus.
    void say_hint(const std::string& text);
    void drop_hint();

    HostWindow* host_;
    std::string name_;
    std::string title_;
    std::string hint_;
    QSizeF window_in_;
    QPointer<QScrollArea> root_;
    QStackedWidget* stack_;
    std::vector<Page> pages_;
    std::vector<std::unique_ptr<FieldObject>> fields_;
    std::unique_ptr<FormRecord> record_;
    std::vector<std::pair<QObject*, Method>> push_, enter_, exit_;
    std::vector<std::pair<FieldObject*, Method>> change_;
    QPointer<QWidget> window_;
    bool dialog_ = false;
    bool open_ = true;
    bool closing_ = false;
    int busy_ = 0;
    std::vector<QEventLoop*> waits_;
    std::string returned_;
    bool has_returned_ = false;
    FieldObject* changing_ = nullptr;
    std::vector<std::function<void()>> closed_;
};

// The host type `form`: a handle on a form opened by path. Operations on a
// handle whose form did not open, or has closed, do nothing.
class FormValue {
  public:
    // Opens the form at the path in the host window. On failure the host shows
    // its error report (the callers ignore the result).
    bool open(HostWindow& host, std::string_view path);
    // Opens the form as a modal dialog; fails silently (the callers test it).
    bool openasDialog(HostWindow& host, std::string_view path);
    void bringtotop();
    std::string wait();
    void close();
    Form* get() const { return form_.data(); }

  private:
    QPointer<Form> form_;
};

}  // namespace host::ui
