// The host window.
#include "host_window.h"

#include <algorithm>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include "column_width.h"
#include "comparison_settings.h"
#include "focus_ring.h"
#include "form.h"
#include "geometry.h"
#include "host/listing/env.h"
#include "host/os/text.h"
#include "message_boxes.h"
#include "table_model.h"

namespace host::ui {

HostWindow::HostWindow(host::Env& env, MessageBoxes& boxes, const FormRegistry& forms)
    : env_(&env), boxes_(&boxes), forms_(&forms) {
    setObjectName("host_window");
    setWindowTitle("dircomp");
    mdi_ = new QMdiArea(this);
    mdi_->setObjectName("document_area");
    // A form opened over a maximized one keeps its own size; forms that want
    // to fill the window maximize themselves.
    mdi_->setOption(QMdiArea::DontMaximizeSubWindowOnActivation, true);
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(mdi_);

    status_ = new QLabel(this);
    status_->setObjectName("status_line");
    status_->setMinimumWidth(1);
    statusBar()->addWidget(status_, 1);
    statusBar()->setSizeGripEnabled(true);
    screen_ = std::make_unique<QtScreen>(status_, boxes);
    screen_->tableview_opener = [this](const std::filesystem::path& t, std::string_view p) {
        return open_tableview(t, p);
    };

    auto* file = menuBar()->addMenu("&File");
    auto* quit = file->addAction("E&xit dircomp");
    quit->setObjectName("file_exit");
    // The platform's keys for quitting; Ctrl+Q where it names none.
    auto quit_keys = QKeySequence::keyBindings(QKeySequence::Quit);
    if (quit_keys.isEmpty()) quit_keys = {QKeySequence(Qt::CTRL | Qt::Key_Q)};
    quit->setShortcuts(quit_keys);
    quit->setShortcutContext(Qt::ApplicationShortcut);
    connect(quit, &QAction::triggered, this, [this] { close(); });

    auto* data = menuBar()->addMenu("&Data");
    data->setObjectName("data_menu");
    data_ = data;
    edit_data_ = data->addAction("&Edit data");
    edit_data_->setObjectName("edit_data");
    edit_data_->setShortcut(QKeySequence(Qt::Key_F9));
    edit_data_->setShortcutContext(Qt::ApplicationShortcut);
    edit_data_->setCheckable(true);
    connect(edit_data_, &QAction::triggered, this, [this] { toggle_edit_data(); });

    auto* options = menuBar()->addMenu("&Options");
    options->setObjectName("options_menu");
    comparison_settings_ = options->addAction("&Comparison settings\u2026");
    comparison_settings_->setObjectName("comparison_settings");
    connect(comparison_settings_, &QAction::triggered, this,
            [this] { edit_comparison_settings(); });
    // The user's settings hold from the start; an ssh command given on the
    // command line goes before the saved one.
    const ComparisonSettings kept = load_comparison_settings();
    env_->listing = kept.listing;
    env_->content.compare = kept.compare_contents;
    env_->matching = kept.matching;
    if (env_->ssh == ComparisonSettings{}.ssh) env_->ssh = kept.ssh;
    if (env_->remote_dircomp == ComparisonSettings{}.remote_dircomp)
        env_->remote_dircomp = kept.remote_dircomp;
    env_->remote_idle = kept.remote_idle;
    diff_tool_ = kept.diff_tool;

    scripts_ = menuBar()->addMenu("&Scripts");
    scripts_->setObjectName("scripts_menu");
    scripts_->menuAction()->setVisible(false);

    auto* win = menuBar()->addMenu("&Window");
    window_menu_ = win;
    auto* cascade = win->addAction("&Cascade");
    cascade->setObjectName("window_cascade");
    connect(cascade, &QAction::triggered, this, [this] { arrange(&QMdiArea::cascadeSubWindows); });
    auto* tile = win->addAction("&Tile");
    tile->setObjectName("window_tile");
    connect(tile, &QAction::triggered, this, [this] { arrange(&QMdiArea::tileSubWindows); });
    win->setObjectName("window_menu");
    // A way out of every window by keyboard: Ctrl+F4 closes the active one
    // as its close control does, and so does Esc, but in a form that keeps it.
    auto* close_window = win->addAction("C&lose window\tCtrl+F4");
    close_window->setObjectName("window_close");
    auto close_active = [this] {
        if (QMdiSubWindow* w = mdi_->activeSubWindow()) w->close();
    };
    connect(close_window, &QAction::triggered, this, close_active);
    // A window's own Ctrl+F4 (its system menu's) makes the key ambiguous,
    // which Qt then hands to one of them as such.
    auto* ctrl_f4 = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F4), this);
    ctrl_f4->setObjectName("ctrl_f4_closes");
    connect(ctrl_f4, &QShortcut::activated, this, close_active);
    connect(ctrl_f4, &QShortcut::activatedAmbiguously, this, close_active);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setObjectName("escape_closes");
    connect(escape, &QShortcut::activated, this, [this] {
        QMdiSubWindow* w = mdi_->activeSubWindow();
        if (!w) return;
        if (const Form* f = active_form(); f && !f->closes_on_escape()) return;
        w->close();
    });
    // Below the commands, the open forms and table views, to go back to one.
    win->addSeparator();
    connect(win, &QMenu::aboutToShow, this, [this, win] {
        const auto actions = win->actions();
        for (auto* a : actions)
            if (a->property("open_window").isValid()) delete a;
        int n = 0;
        for (auto* w : mdi_->subWindowList()) {
            if (!w->isVisible()) continue;
            ++n;
            const QString digit = n < 10 ? QString("&%1 ").arg(n) : QString("%1 ").arg(n);
            auto* a = win->addAction(digit + w->windowTitle());
            a->setProperty("open_window", true);
            a->setCheckable(true);
            a->setChecked(w == mdi_->activeSubWindow());
            QPointer<QMdiSubWindow> target(w);
            connect(a, &QAction::triggered, this, [this, target] {
                if (target) mdi_->setActiveSubWindow(target);
            });
        }
    });

    connect(mdi_, &QMdiArea::subWindowActivated, this,
            [this](QMdiSubWindow* w) { form_activated(w); });
    // The first window fits the screen's work area (at a large scale the
    // design size is more than the screen), with room left for its frame.
    QSize first = inch_size(9, 6.5);
    if (QScreen* sc = QWidget::screen()) {
        const QSize room = sc->availableGeometry().size() * 9 / 10;
        first = first.boundedTo(room);
    }
    resize(first);
    focus_ring_ = new FocusRing(this);
    refresh_actions();
}

// With activating_ off, activations caused by restoring and laying out only refresh the menu, so
// no form is given the focus and maximizes itself midway.
void HostWindow::arrange(void (QMdiArea::*how)()) {
    // The document area moves maximized windows without restoring them: they
    // kept the maximized state without its size, showed no frame, and a form
    // that maximizes itself on the focus could no longer do so.
    activating_ = false;
    for (auto* w : mdi_->subWindowList())
        if (w->isMaximized()) w->showNormal();
    (mdi_->*how)();
    activating_ = true;
}

void HostWindow::edit_comparison_settings() {
    ComparisonSettings current;
    current.listing = env_->listing;
    current.ssh = env_->ssh;
    current.remote_dircomp = env_->remote_dircomp;
    current.remote_idle = env_->remote_idle;
    current.compare_contents = env_->content.compare;
    current.matching = env_->matching;
    current.diff_tool = diff_tool_;
    ComparisonSettingsDialog d(current, this);
    if (d.exec() != QDialog::Accepted) return;
    save_comparison_settings(d.settings());
    env_->listing = d.settings().listing;
    env_->ssh = d.settings().ssh;
    env_->remote_dircomp = d.settings().remote_dircomp;
    env_->remote_idle = d.settings().remote_idle;
    env_->content.compare = d.settings().compare_contents;
    env_->matching = d.settings().matching;
    diff_tool_ = d.settings().diff_tool;
    refresh_settings_note();
}

void HostWindow::place_settings_note(QWidget* page, const QRect& at) {
    delete settings_note_.data();
    settings_note_ = new QLabel(page);
    settings_note_->setObjectName("settings_note");
    settings_note_->setGeometry(at);
    settings_note_->setFont(host_font("Arial", 8, true));
    settings_note_->setStyleSheet("color: white;");
    settings_note_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    refresh_settings_note();
}

void HostWindow::refresh_settings_note() {
    if (!settings_note_) return;
    ComparisonSettings now;
    now.listing = env_->listing;
    now.compare_contents = env_->content.compare;
    now.matching = env_->matching;
    const QString text = QString::fromStdString(settings_in_force_text(now));
    // The whole list in the tooltip when the line cuts it.
    settings_note_->setText(QFontMetrics(settings_note_->font())
                                .elidedText(text, Qt::ElideRight, settings_note_->width()));
    settings_note_->setToolTip(text);
    settings_note_->setAccessibleName(text);
    settings_note_->setVisible(!text.isEmpty());
}

QMenu* HostWindow::add_menu(const QString& title, const QString& object_name) {
    auto* m = new QMenu(title, menuBar());
    m->setObjectName(object_name);
    menuBar()->insertMenu(window_menu_->menuAction(), m);
    return m;
}

// The connection keeps `run` for as long as the action lives, so whatever it captures by reference
// must last that long too.
QAction* HostWindow::add_script(const std::string& name, std::function<void()> run) {
    auto* a = scripts_->addAction(QString::fromStdString("&Run " + name));
    a->setObjectName(QString::fromStdString("script_" + name));
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    scripts_->menuAction()->setVisible(true);
    return a;
}

// As children of this window the forms would otherwise be deleted by the QObject base, after
// members such as screen_ are gone.
HostWindow::~HostWindow() {
    // No more activations reach this window once it is being taken down, and
    // no question is asked of a form being deleted.
    disconnect(mdi_, nullptr, this, nullptr);
    quit_check_ = nullptr;
    // Forms first, while the screen and the document area they use still exist.
    for (auto& f : open_forms())
        if (f) delete f.data();
}

// Null means that the registry has no such form or that its maker returned none; `why` tells
// which. It may be null, and it is left untouched on success.
std::unique_ptr<Form> HostWindow::make_form(std::string_view path, std::string* why) {
    const auto* make = forms_->find(path);
    if (!make) {
        if (why) *why = "the program carries no form named " + FormRegistry::file_name_of(path);
        return nullptr;
    }
    auto form = (*make)(*this);
    if (!form && why) *why = "the form could not be made";
    return form;
}

Form* HostWindow::open_form(std::string_view path, std::string* why) {
    auto made = make_form(path, why);
    if (!made) return nullptr;
    Form* form = made.release();
    form->setParent(this);
    open_forms().emplace_back(form);
    QPointer<QMdiSubWindow> opener = mdi_->activeSubWindow();

    auto* sub = new QMdiSubWindow;
    sub->setObjectName(QString::fromStdString("window_" + form->name()));
    sub->setWidget(form->root());
    sub->setWindowTitle(QString::fromStdString(
        form->title().empty() ? FormRegistry::file_name_of(form->name()) : form->title()));
    sub->setAttribute(Qt::WA_DeleteOnClose, false);
    mdi_->addSubWindow(sub);
    form->attach(sub, false);
    if (auto* rec = form->record(); rec) {
        if (auto s = rec->load(); !s) {
            env_->errors.set(s.error());
            screen_->errorshow(env_->errors);
        }
    }
    // The window takes the design size before it can get the focus (which may
    // maximize it).
    const QSizeF d = form->design_window();
    const QSize content = inch_size(d.width(), d.height());
    sub->resize(content + QSize(2 * sub->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth),
                                sub->style()->pixelMetric(QStyle::PM_TitleBarHeight) +
                                    sub->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth)));
    // Centred over the window it was opened from (a form that fills the
    // window maximizes itself when it gets the focus).
    const QRect over =
        opener && opener->isVisible() ? opener->geometry() : mdi_->viewport()->rect();
    QRect placed(QPoint(0, 0), sub->size());
    placed.moveCenter(over.center());
    sub->move(std::max(0, placed.x()), std::max(0, placed.y()));
    form->deliver_arrive();
    if (!form->is_open()) return nullptr;
    activating_ = false;
    sub->show();
    activating_ = true;
    if (mdi_->activeSubWindow() == sub)
        form_activated(sub);
    else
        mdi_->setActiveSubWindow(sub);
    // The keyboard starts on the first stop of the page, unless the form put
    // it elsewhere; not on a widget that only a click reaches (the window
    // would give it to the first widget that takes the focus at all).
    if (form->is_open()) {
        QWidget* at = QApplication::focusWidget();
        if (!at || !sub->isAncestorOf(at) || !(at->focusPolicy() & Qt::TabFocus))
            form->focus_first();
    }
    return form->is_open() ? form : nullptr;
}

// Returns while the dialog is still up: setModal with show() blocks the other windows but does not
// wait for an answer as exec() would. Null has the same two meanings as in open_form.
Form* HostWindow::open_dialog(std::string_view path, std::string* why) {
    auto made = make_form(path, why);
    if (!made) return nullptr;
    Form* form = made.release();
    form->setParent(this);
    open_forms().emplace_back(form);

    auto* dlg = new QDialog(this);
    dlg->setObjectName(QString::fromStdString("dialog_" + form->name()));
    dlg->setWindowTitle(QString::fromStdString(form->title()));
    dlg->setModal(true);
    auto* lay = new QVBoxLayout(dlg);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(form->root());
    const QSizeF d = form->design_window();
    // A dialog of a fixed size: it neither resizes nor maximizes.
    dlg->setFixedSize(inch_size(d.width(), d.height()));
    // Set before show(), since changing window flags hides a visible window.
    dlg->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    form->attach(dlg, true);
    // The form may be deleted, or already closed by its own code, when finished arrives; the guard
    // and is_open keep it from being closed twice.
    QPointer<Form> guard(form);
    // Escape, or the window's close control, closes the dialog without a value.
    connect(dlg, &QDialog::finished, this, [guard] {
        if (guard && guard->is_open()) guard->close();
    });
    form->deliver_arrive();
    if (!form->is_open()) return nullptr;
    dlg->show();
    dlg->raise();
    dlg->activateWindow();
    form->focus_first();
    return form->is_open() ? form : nullptr;
}

// Null too when the window in front is one of the host's own, such as a table view.
Form* HostWindow::active_form() const {
    auto* sub = mdi_->activeSubWindow();
    for (auto& f : open_forms())
        if (f && f->window() == sub && !f->is_dialog()) return f.data();
    return nullptr;
}

// Returns the live list, which opening a form or a further call can change. A caller that runs
// form code while walking it needs a copy, as in closeEvent, or must stop after that code, as in
// form_activated.
std::vector<QPointer<Form>>& HostWindow::open_forms() const {
    open_.erase(std::remove_if(open_.begin(), open_.end(),
                               [](const QPointer<Form>& f) { return !f || !f->is_open(); }),
                open_.end());
    return open_;
}

void HostWindow::form_activated(QMdiSubWindow* w) {
    refresh_actions();
    for (const auto& told : activation_told_) told();
    if (!activating_ || !w) return;
    for (auto& f : open_forms())
        if (f && f->window() == w) {
            QPointer<Form> keep = f;
            keep->deliver_setFocus();
            break;
        }
}

void HostWindow::form_closed(Form* form) {
    // The form under the closed one comes to the front.
    bring_forward(form->window(), nullptr);
}

void HostWindow::bring_forward(QWidget* closing, QMdiSubWindow* preferred) {
    // Activating the window that is already active emits no signal, so its form is told directly.
    auto activate = [this](QMdiSubWindow* w) {
        if (mdi_->activeSubWindow() == w)
            form_activated(w);
        else
            mdi_->setActiveSubWindow(w);
    };
    if (preferred && preferred != closing && preferred->isVisible()) {
        activate(preferred);
    } else {
        const auto order = mdi_->subWindowList(QMdiArea::ActivationHistoryOrder);
        // The history runs from oldest to latest, so it is read from the end: with A, B, C and C
        // closing, B comes forward. If no other window is visible, none is activated.
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            if (*it == closing || !(*it)->isVisible()) continue;
            activate(*it);
            break;
        }
    }
    refresh_actions();
}

// The window is returned without being shown; the caller sets its title and size first, as
// open_tableview does.
QMdiSubWindow* HostWindow::add_window(QWidget* content, const QString& object_name) {
    QPointer<QMdiSubWindow> opener = mdi_->activeSubWindow();
    auto* sub = mdi_->addSubWindow(content);
    sub->setObjectName(object_name);
    sub->setAttribute(Qt::WA_DeleteOnClose, true);
    sub->installEventFilter(this);
    // Windows deleted since the last call have left null pointers; dropping them keeps the list
    // from growing.
    openers_.erase(
        std::remove_if(openers_.begin(), openers_.end(), [](const auto& p) { return !p.first; }),
        openers_.end());
    openers_.emplace_back(sub, opener);
    return sub;
}

// Sees a close before the window itself does and lets it go on. A window closed while another is
// active leaves the front one alone.
bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        for (const auto& [sub, opener] : openers_) {
            if (sub != watched) continue;
            // Before the document area hides the window and activates a
            // window of its own choosing.
            if (mdi_->activeSubWindow() == sub) bring_forward(sub, opener);
            break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void HostWindow::keep_in_area(QMdiSubWindow* sub) const {
    const QRect area = mdi_->viewport()->rect();
    const QSize size = sub->size().boundedTo(area.size());
    sub->resize(size);
    sub->move(std::clamp(sub->x(), 0, std::max(0, area.width() - size.width())),
              std::clamp(sub->y(), 0, std::max(0, area.height() - size.height())));
}

bool HostWindow::open_tableview(const std::filesystem::path& table, std::string_view title) {
    auto t = host::Table::open(table);
    if (!t) {
        env_->errors.set(t.error());
        return false;
    }
    auto* box = new QWidget;
    box->setObjectName("table_view");
    show_focus_ring_in(box);
    auto* lay = new QVBoxLayout(box);
    // Room for the focus ring around the table.
    const int margin = FocusRing::k_gap + FocusRing::k_width + 1;
    lay->setContentsMargins(margin, margin, margin, margin);
    auto* view = new QTableView(box);
    view->setObjectName("table");
    auto* model = new LazyTableModel(std::move(t.value()), view);
    configure_lazy_view(view, model);
    lay->addWidget(view, 1);
    auto* count = new QLabel(record_count_text(model->row_count()), box);
    count->setObjectName("row_count");
    lay->addWidget(count);
    for (int c = 0; c < model->columnCount(); ++c)
        if (host::iequals(model->layout()[static_cast<size_t>(c)].name, "Name"))
            let_user_size_column(view, c, QString(), ColumnDefault::SpareWidth);
    auto* sub = add_window(box, "window_table_view");
    sub->setWindowTitle(QString::fromUtf8(title.data(), static_cast<int>(title.size())));
    sub->resize(inch_size(5.5, 3.5));
    sub->show();
    keep_in_area(sub);
    return true;
}

void HostWindow::tables_replaced() {
    // A copy: a form may close while it reads.
    const std::vector<QPointer<Form>> forms = open_forms();
    for (const auto& f : forms)
        if (f) f->tables_replaced();
    for (const auto& told : tables_told_) told();
}

void HostWindow::toggle_edit_data() {
    Form* f = active_form();
    if (!f || !f->record() || f->record()->read_only()) {
        // The click has already flipped the check mark; this sets it back.
        refresh_actions();
        return;
    }
    f->action(f->record()->in_edit_mode() ? Action::DataEndEdit : Action::DataBeginEdit);
    // Reads the mode back from the record, so the check mark is right even if the form did not
    // switch.
    refresh_actions();
}

void HostWindow::refresh_actions() {
    // Null until the constructor has made the command.
    if (!edit_data_) return;
    Form* f = active_form();
    const bool has = f && f->record() && !f->record()->read_only();
    edit_data_->setEnabled(has);
    edit_data_->setChecked(has && f->record()->in_edit_mode());
}

// The first form that stays open stops the closing; forms closed before it remain closed.
void HostWindow::closeEvent(QCloseEvent* e) {
    if (quit_check_ && !quit_check_()) {
        e->ignore();
        return;
    }
    // Every form closes (posting a record in edit mode); one that cannot post
    // keeps the host window open.
    for (auto& f : std::vector<QPointer<Form>>(open_forms())) {
        // Closing an earlier form may have deleted this one.
        if (!f) continue;
        f->close();
        if (f && f->is_open()) {
            e->ignore();
            return;
        }
    }
    e->accept();
}

}  // namespace host::ui
