// The form runtime: a form's pages, its event methods and their dispatch,
// closing and waiting, and the host type `form`.
#include "form.h"

#include <algorithm>

#include <QAbstractButton>
#include <QClipboard>
#include <QEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollArea>
#include <QStackedWidget>

#include "focus_ring.h"
#include "geometry.h"
#include "host/listing/env.h"
#include "host_window.h"
#include "message_boxes.h"

namespace host::ui {

// Runs a form from its building to its deletion: it turns Qt signals and events into calls of the
// form's methods, and carries out what those methods ask for. Button clicks arrive by signal, the
// rest through eventFilter(), and a changed field through field_edited(), whose default handling
// is dodefault(). Each method runs with busy_ raised, and each wait() is listed in waits_; a
// closed form is deleted only when both are clear. Closing goes through begin_close(), which may
// refuse, and then finish_close(). FormValue is a guarded handle that reads as nullptr once its
// form is deleted.
void Event::dodefault() {
    if (kind_ != EventKind::ChangeValue || !field_ || default_done_) return;
    // Set before the field is written, so a second call, even one made from within set_value(),
    // does nothing.
    default_done_ = true;
    field_->set_value(new_value_);
}

Form::Form(HostWindow& host, std::string name) : host_(&host), name_(std::move(name)) {
    root_ = new QScrollArea;
    root_->setObjectName(QString::fromStdString("form_" + name_));
    root_->setFrameShape(QFrame::NoFrame);
    root_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    root_->setWidgetResizable(false);
    root_->setFocusPolicy(Qt::NoFocus);
    stack_ = new QStackedWidget;
    stack_->setObjectName("pages");
    root_->setWidget(stack_);
}

Form::~Form() {
    // Deleting the window takes the focus from a field, which would report a
    // value still being typed as a change to a form no longer there.
    open_ = false;
    // Without a window, a root that has no parent belongs to the form alone; one that has a parent
    // is left for that parent to delete.
    if (window_)
        delete window_.data();
    else if (root_ && !root_->parent())
        delete root_;
}

QWidget* Form::add_page(double width_in, double height_in, const QColor& colour, bool stretch) {
    auto* page = new QWidget;
    page->setObjectName(QString("page%1").arg(pages_.size() + 1));
    show_focus_ring_in(page);
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, colour);
    page->setPalette(pal);
    const QSize size = inch_size(width_in, height_in);
    if (stretch)
        page->setMinimumSize(size);
    else
        page->setFixedSize(size);
    stack_->addWidget(page);
    // Added to the stack and to pages_ in the same order: page n is at index n - 1 in both, which
    // movetopage() and current_page() rely on.
    pages_.push_back({page, {width_in, height_in}, stretch});
    // The first page alone decides whether the stack grows with the window; later pages set only
    // their own size.
    if (pages_.size() == 1) {
        root_->setWidgetResizable(stretch);
        if (stretch)
            stack_->setMinimumSize(size);
        else
            stack_->setFixedSize(size);
    }
    return page;
}

QWidget* Form::page_widget(int n) const {
    return n >= 1 && n <= page_count() ? pages_[static_cast<size_t>(n - 1)].widget : nullptr;
}

// Falls back from the size that was set to the first page's, and to 4 x 3 for a form without
// pages.
QSizeF Form::design_window() const {
    if (!window_in_.isEmpty()) return window_in_;
    return pages_.empty() ? QSizeF(4, 3) : pages_.front().size_in;
}

// With duplicate names the field added first is found.
FieldObject* Form::field(std::string_view name) const {
    for (const auto& f : fields_)
        if (f->name() == name) return f.get();
    return nullptr;
}

// A second call destroys the earlier record, so references and pointers to that one must not be
// kept.
FormRecord& Form::bind_table(std::string table_path) {
    record_ = std::make_unique<FormRecord>(*this, std::move(table_path));
    return *record_;
}

void Form::on_pushButton(QAbstractButton* button, Method m) {
    push_.emplace_back(button, m);
    // The form is the connection's context, so the connection ends with it. A form that has closed
    // but still waits to be deleted is covered by the open_ test.
    QObject::connect(button, &QAbstractButton::clicked, this, [this, button, m = std::move(m)] {
        if (!open_) return;
        Event e(EventKind::PushButton, button, false);
        dispatch(m, e);
    });
}

// When a field is registered more than once, field_edited() runs only the method registered last;
// the mouse methods below all run.
void Form::on_changeValue(FieldObject* field, Method m) {
    change_.emplace_back(field, std::move(m));
}
void Form::on_mouseEnter(QWidget* object, Method m) { enter_.emplace_back(object, std::move(m)); }
void Form::on_mouseExit(QWidget* object, Method m) { exit_.emplace_back(object, std::move(m)); }

host::Env& Form::env() const { return host_->env(); }
host::Screen& Form::screen() const { return host_->screen(); }
MessageBoxes& Form::boxes() const { return host_->boxes(); }

// Returns false without an error report when the form binds no table; a failed record operation is
// stored in the environment's errors and shown.
bool Form::action(Action a) {
    if (!record_) return false;
    // A value still being typed is handled as a change before it is posted.
    if (a != Action::DataBeginEdit) commit_pending_edits();
    host::Status s;
    switch (a) {
        case Action::DataBeginEdit:
            s = record_->databeginedit();
            break;
        case Action::DataEndEdit:
            s = record_->dataendedit();
            break;
        case Action::DataPostRecord:
            s = record_->datapostrecord();
            break;
    }
    if (!s) {
        env().errors.set(s.error());
        screen().errorshow(env().errors);
        return false;
    }
    return true;
}

void Form::maximize() {
    if (open_ && window_) window_->showMaximized();
}

bool Form::ismaximized() const { return open_ && window_ && window_->isMaximized(); }

void Form::movetopage(int page) {
    if (page >= 1 && page <= page_count()) stack_->setCurrentIndex(page - 1);
}

// Gives 0 for a form without pages, as the stack's index is then -1.
int Form::current_page() const { return stack_->currentIndex() + 1; }

void Form::bringtotop() {
    if (!open_ || !window_) return;
    // A sub-window is activated through its MDI area; any other window is activated directly.
    if (auto* sub = qobject_cast<QMdiSubWindow*>(window_.data())) {
        host_->mdi()->setActiveSubWindow(sub);
        sub->raise();
    } else {
        window_->raise();
        window_->activateWindow();
    }
}

bool Form::begin_close() {
    // Set before the post, since handling a pending change can run a method that calls close():
    // that call then returns at once. It stays set on success, which tells eventFilter() that the
    // record is already dealt with.
    closing_ = true;
    if (record_ && record_->in_edit_mode() && !action(Action::DataEndEdit)) {
        // The record could not be posted: the form stays open, nothing is lost.
        closing_ = false;
        return false;
    }
    return true;
}

void Form::close() {
    if (!open_ || closing_) return;
    if (!begin_close()) return;
    // The window's Close event reaches eventFilter(), which sees closing_ and goes straight to
    // finish_close(). The next line finishes the job when there is no window or the event did not
    // do it.
    if (window_) window_->close();
    if (open_) finish_close();
}

void Form::finish_close() {
    if (!open_) return;
    // Cleared first, so that hiding the window and the callbacks below cannot start a second close
    // or have a field's change handled.
    open_ = false;
    if (window_) window_->hide();
    for (auto* l : waits_) l->quit();
    // A copy is walked, so a callback may add another one without upsetting the loop; the added
    // one is not run.
    auto callbacks = closed_;
    for (auto& f : callbacks) f();
    host_->form_closed(this);
    release_if_done();
}

// Called wherever one of the three conditions may have become true. deleteLater() leaves the
// object alive for the callers still on the stack.
void Form::release_if_done() {
    if (!open_ && busy_ == 0 && waits_.empty()) deleteLater();
}

std::string Form::wait() {
    // A text given before the wait began is taken at once, even from a closed form, and only once.
    if (has_returned_) {
        has_returned_ = false;
        return returned_;
    }
    if (!open_) return {};
    QEventLoop loop;
    waits_.push_back(&loop);
    loop.exec();
    // Removed by address before release_if_done(), which keeps the form while any wait is listed.
    // With nested waits the innermost ends first and takes the text; the outer ones return "".
    waits_.erase(std::find(waits_.begin(), waits_.end(), &loop));
    std::string r;
    if (has_returned_) {
        has_returned_ = false;
        r = returned_;
    }
    release_if_done();
    return r;
}

// Ends the waits but leaves the form open; a second text given before a wait takes the first
// replaces it.
void Form::formReturn(std::string text) {
    returned_ = std::move(text);
    has_returned_ = true;
    for (auto* l : waits_) l->quit();
}

void Form::focus_first() {
    QWidget* page = stack_->currentWidget();
    if (!page) return;
    // The focus chain is a ring through the whole window, so the walk ends on coming back to the
    // page, and widgets outside the page are passed over. Visibility is judged relative to the
    // page, which works before the window is shown.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (page->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
            w->isVisibleTo(page)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void Form::commit_pending_edits() {
    // field_edited() takes no change while another is being handled, so typed values are left
    // alone until then.
    if (changing_) return;
    for (const auto& f : fields_)
        if (auto* e = dynamic_cast<EditField*>(f.get())) e->commit_typed();
}

FieldObject* Form::active() const {
    if (changing_) return changing_;
    // The window's own focus widget, which is remembered while another window is active. A field
    // made of several widgets counts when the focus is in one of them.
    QWidget* focus = window_ ? window_->focusWidget() : nullptr;
    for (const auto& f : fields_)
        if (focus && (f->widget() == focus || f->widget()->isAncestorOf(focus))) return f.get();
    return nullptr;
}

QWidget* Form::root() const { return root_; }
QWidget* Form::window() const { return window_.data(); }

// Call it once the objects are built: only widgets that exist under the root now are watched.
void Form::attach(QWidget* window, bool dialog) {
    window_ = window;
    dialog_ = dialog;
    window->installEventFilter(this);
    watch_children();
}

void Form::watch_children() {
    for (auto* w : root_->findChildren<QWidget*>()) w->installEventFilter(this);
    // A button drawn with labels of its own has no text: it takes their text
    // as its name for assistive tools ("Steps Explained", "Show").
    for (auto* b : root_->findChildren<QAbstractButton*>()) {
        // A text or name already given is kept. simplified() turns line breaks into single spaces,
        // so labels split over lines read as one name.
        if (!b->text().isEmpty() || !b->accessibleName().isEmpty()) continue;
        QStringList words;
        for (auto* l : b->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            if (!l->text().isEmpty()) words << l->text().simplified();
        b->setAccessibleName(words.join(' '));
    }
}

void Form::dispatch(const Method& m, Event& e) {
    // A count and not a flag, because a method can open a nested event loop in which further
    // methods run.
    ++busy_;
    m(e);
    --busy_;
    release_if_done();
}

void Form::field_edited(FieldObject* f, const host::Value& new_value) {
    // A change made while another is being handled, for instance by a changeValue method writing
    // to a field, is not reported again.
    if (!open_ || changing_) return;
    const Method* m = nullptr;
    for (const auto& [field, method] : change_)
        if (field == f) m = &method;
    Event e(EventKind::ChangeValue, f->widget(), false);
    e.field_ = f;
    e.new_value_ = new_value;
    changing_ = f;
    // Counted here rather than through dispatch(), since the default handling must also end before
    // the form may be released.
    ++busy_;
    if (m) (*m)(e);
    if (!e.default_done()) e.dodefault();
    changing_ = nullptr;
    --busy_;
    release_if_done();
}

void Form::deliver_arrive() {
    Event e(EventKind::Arrive, root_, false);
    dispatch([this](Event& ev) { arrive(ev); }, e);
}

void Form::deliver_setFocus() {
    if (!open_) return;
    Event e(EventKind::SetFocus, root_, false);
    dispatch([this](Event& ev) { setFocus(ev); }, e);
}

bool Form::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.data()) {
        if (event->type() == QEvent::Close && open_) {
            // Order matters: the form is asked first, may itself be closed while answering, and
            // only then is the record posted. When closing_ is set, close() has done this already.
            // A refusal swallows the event, so the window stays.
            if (!closing_ && (!may_close_window() || !open_ || !begin_close())) {
                event->ignore();
                return true;
            }
            finish_close();
        } else if (event->type() == QEvent::WindowActivate && dialog_) {
            deliver_setFocus();
        }
        return false;
    }
    if (!open_) return false;
    switch (event->type()) {
        case QEvent::FocusIn: {
            // The host passes an object's arrival and focus to the form-level
            // methods first, as pre-filter events.
            Event a(EventKind::Arrive, watched, true);
            dispatch([this](Event& ev) { arrive(ev); }, a);
            Event s(EventKind::SetFocus, watched, true);
            dispatch([this](Event& ev) { setFocus(ev); }, s);
            break;
        }
        case QEvent::KeyPress:
            typed_into(watched, static_cast<QKeyEvent*>(event));
            break;
        case QEvent::FocusOut:
            // A hint about the field goes with the keyboard.
            if (qobject_cast<QLineEdit*>(watched)) drop_hint();
            break;
        case QEvent::Enter:
            // Several methods may be registered for one object; they run in the order of
            // registration.
            for (const auto& [obj, m] : enter_)
                if (obj == watched) {
                    Event e(EventKind::MouseEnter, watched, false);
                    dispatch(m, e);
                }
            break;
        case QEvent::Leave:
            for (const auto& [obj, m] : exit_)
                if (obj == watched) {
                    Event e(EventKind::MouseExit, watched, false);
                    dispatch(m, e);
                }
            break;
        default:
            break;
    }
    // The event goes on to its object. Methods and hints therefore run before the object handles
    // it.
    return false;
}

void Form::typed_into(QObject* watched, QKeyEvent* k) {
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit) return;
    // Arrow keys, Tab and Ctrl+C carry no printable text and so raise no hint.
    const bool writes = (!k->text().isEmpty() && k->text().at(0).isPrint()) ||
                        k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete ||
                        k->matches(QKeySequence::Paste);
    if (!writes) return;
    if (edit->isReadOnly()) {
        // A key that would change a bound field outside edit mode: say how to
        // start editing, instead of ignoring it silently.
        if (record_ && !record_->read_only() && !record_->in_edit_mode())
            say_hint(k_not_editing_message);
        return;
    }
    // A field at its limit drops what is typed or pasted beyond it: say so.
    const int room = edit->maxLength() - static_cast<int>(edit->text().size()) +
                     static_cast<int>(edit->selectedText().size());
    const int adds = k->matches(QKeySequence::Paste)
                         ? static_cast<int>(QGuiApplication::clipboard()->text().size())
                     : k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete
                         ? 0
                         : static_cast<int>(k->text().size());
    if (adds > room)
        say_hint("This field holds at most " + std::to_string(edit->maxLength()) + " characters.");
    else
        drop_hint();
}

void Form::say_hint(const std::string& text) {
    hint_ = text;
    screen().message(text);
}

void Form::drop_hint() {
    if (hint_.empty()) return;
    // Unless something else has been said since.
    if (host().screen().status_line() == hint_) screen().message("");
    hint_.clear();
}

// ---------------------------------------------------------------- form values

bool FormValue::open(HostWindow& host, std::string_view path) {
    std::string why;
    // The handle is replaced whatever the outcome; a form it held before is not closed by this.
    form_ = host.open_form(path, &why);
    if (form_) return true;
    host.env().errors.set(host::Error{"Cannot open the form " + std::string(path), why});
    host.screen().errorshow(host.env().errors);
    return false;
}

bool FormValue::openasDialog(HostWindow& host, std::string_view path) {
    std::string why;
    form_ = host.open_dialog(path, &why);
    if (form_) return true;
    // The error is stored but not shown, so a caller that gets false can still read the reason.
    host.env().errors.set(host::Error{"Cannot open the dialog " + std::string(path), why});
    return false;
}

void FormValue::bringtotop() {
    if (form_) form_->bringtotop();
}

// Gives "" for a handle without a form, the same as a form closed without a text.
std::string FormValue::wait() { return form_ ? form_->wait() : std::string(); }

void FormValue::close() {
    if (form_) form_->close();
}

}  // namespace host::ui
