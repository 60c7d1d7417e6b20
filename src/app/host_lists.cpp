// The changed and moved list windows, and copying, the diff tool and the
// folder from the lists.
#include "host_lists.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>

#include <QAbstractTableModel>
#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>

#include "actions/copy.h"
#include "compare/tolerance.h"
#include "host/listing/env.h"
#include "host/os/os.h"
#include "host/os/text.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/field_text.h"
#include "host/tables/table.h"
#include "host/ui/background_run.h"
#include "host/ui/form.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "host/ui/message_boxes.h"
#include "host/ui/table_model.h"
#include "mainform/cmpmain.h"
#include "output.h"
#include "sides/content_hash.h"
#include "sides/side.h"

namespace dircomp {

// When set, it is called on the GUI thread after each copied entry with the count so far.
// Hub::copy tests it once before the copy starts, so it must stay set until the copy ends.
std::function<void(std::size_t)> g_after_copied_entry;

// The content setting overrides the page's content field, and a content comparison without a size
// field gets "Size"; a size field already named on the page is kept.
CompareFields derived_fields(const RunFields& f) {
    CompareFields c = f.page;
    if (f.contents) c.xcontent = host::k_content_field;
    // As the command line: contents are matched with their sizes.
    if (!c.xcontent.empty() && c.xsize.empty()) c.xsize = "Size";
    return c;
}

// Fails when the directory pair or the lists cannot be read. Lists that are out of date are no
// failure: the reason travels in stale, and each user of the result decides what it means.
host::Result<WindowLists> derive_window_lists(host::Env& env, const RunFields& f) {
    WindowLists w;
    auto pair = host::read_directory_pair(env.paths);
    if (!pair) return pair.error();
    w.one_dir = host::field_text(pair->one);
    w.two_dir = host::field_text(pair->two);
    w.stale = host::lists_out_of_date_text(host::lists_state(env.paths));
    w.fields = derived_fields(f);
    std::optional<host::NameMatch> names;
    // The name matching is passed on only when it has an effect on the key for these fields;
    // otherwise names stays empty.
    if (effect_of(f.matching, f.page).name_key) names = f.matching.names;
    // The same reading and pairing as the command line's --changes.
    auto lists = read_only_lists(env, w.fields, names);
    if (!lists) return lists.error();
    // The changes refer to entries by their index in one and two, so neither vector may be sorted
    // or filtered after this.
    w.one = std::move(lists->one);
    w.two = std::move(lists->two);
    w.changes = std::move(lists->changes);
    return w;
}

// Returns the program and its arguments as separate words. An empty result means failure, with the
// reason in why.
std::vector<std::string> diff_tool_argv(const std::string& setting, const std::string& one,
                                        const std::string& two, std::string& why) {
    if (setting.empty()) {
        // The first of these found on PATH wins, and gets the two paths as its only arguments.
        for (const char* tool : {"meld", "kdiff3", "kompare"}) {
            const QString found = QStandardPaths::findExecutable(tool);
            if (!found.isEmpty()) return {found.toStdString(), one, two};
        }
        why =
            "No diff tool was found: none of meld, kdiff3 and kompare is on PATH. Name one in "
            "Options > Comparison settings (Diff tool).";
        return {};
    }
    // The setting is split before the paths are put in, so a path with spaces stays one word:
    // "meld %1 %2" gives three words whatever the names contain.
    auto split = split_command(setting);
    if (!split || split->empty()) {
        why = "The diff tool's command cannot be read: " +
              (split ? std::string("it is empty") : split.error().text());
        return {};
    }
    // The paths go in as words of their own, never read by a shell.
    std::vector<std::string> words;
    bool named = false;
    for (const auto& w : *split) {
        std::string out;
        for (std::size_t i = 0; i < w.size(); ++i) {
            // A percent sign before anything but 1 or 2 is copied as it stands. The scan runs over
            // the setting's word and not over the result, so a "%2" inside a path that was put in
            // is left alone.
            if (w[i] == '%' && i + 1 < w.size() && (w[i + 1] == '1' || w[i + 1] == '2')) {
                out += w[i + 1] == '1' ? one : two;
                named = true;
                ++i;
            } else {
                out += w[i];
            }
        }
        words.push_back(std::move(out));
    }
    // A setting such as "meld -n" names no path, so both are added at the end. A single %1 or %2
    // anywhere is enough to turn this off.
    if (!named) {
        words.push_back(one);
        words.push_back(two);
    }
    return words;
}

namespace {

using namespace host::ui;

// For display only. The names used for copying and opening stay std::string, because bytes that
// are not UTF-8 would not survive the conversion.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

QString size_text(std::uint64_t bytes) {
    // Decimal units with one decimal, in the user's locale: 1500000 bytes show as 1.5 MB where the
    // decimal sign is a point.
    return QLocale().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

// An empty what leaves two spaces in the middle, which the copy dialog removes with simplified().
QString count_text(std::size_t n, const char* what) {
    return (n == 1 ? QString("1") : QLocale().toString(qulonglong(n))) + " " + what +
           (n == 1 ? " entry" : " entries");
}

// A directory that ends in a slash gets no second one, so "/" and "a" give "/a".
std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string parent_of(const std::string& path) {
    const auto k = path.rfind('/');
    return k == std::string::npos ? "." : k == 0 ? "/" : path.substr(0, k);
}

enum class Kind { Changed, Moved };

// The rows of the changed or the moved list.
class DerivedModel : public QAbstractTableModel {
  public:
    // The lists are const and shared, and a model never changes them. New lists come with a new
    // model, so no row or reset signals are needed.
    DerivedModel(Kind kind, std::shared_ptr<const WindowLists> lists, QObject* parent)
        : QAbstractTableModel(parent), kind_(kind), lists_(std::move(lists)) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        // Null lists stand for a comparison that could not be read: the headings remain and there
        // are no rows.
        if (parent.isValid() || !lists_) return 0;
        return static_cast<int>(kind_ == Kind::Changed ? lists_->changes.changed.size()
                                                       : lists_->changes.moved.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        if (parent.isValid()) return 0;
        // These counts are tied to the heading arrays, to the column arithmetic in data and to the
        // width tables in show_lists. A new column has to be added in each of them.
        return kind_ == Kind::Changed ? 10 : 7;
    }
    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* const changed[] = {"Name",   "Differs",      "Size 1", "Date 1",
                                              "Time 1", "Attributes 1", "Size 2", "Date 2",
                                              "Time 2", "Attributes 2"};
        static const char* const moved[] = {"Name 1", "Name 2", "By",        "Size",
                                            "Date",   "Time",   "Attributes"};
        if (section < 0 || section >= columnCount()) return {};
        return QString(kind_ == Kind::Changed ? changed[section] : moved[section]);
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || !lists_) return {};
        const int c = index.column();
        static const OnlyEntry::Field fields[] = {OnlyEntry::Size, OnlyEntry::Date, OnlyEntry::Time,
                                                  OnlyEntry::Attributes};
        if (role == Qt::TextAlignmentRole) {
            // The size columns are aligned right: 2 and 6 in the changed list, 3 in the moved one.
            const bool size = kind_ == Kind::Changed ? (c == 2 || c == 6) : c == 3;
            return size ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        }
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
        const auto& w = *lists_;
        const std::size_t r = static_cast<std::size_t>(index.row());
        if (kind_ == Kind::Changed) {
            const ChangedEntry& e = w.changes.changed[r];
            const OnlyEntry& one = w.one[e.one];
            const OnlyEntry& two = w.two[e.two];
            if (c == 0) {
                // Names that match loosely: directory two's in the tooltip.
                if (role == Qt::ToolTipRole &&
                    two.text[OnlyEntry::Name] != one.text[OnlyEntry::Name])
                    return qs(one.text[OnlyEntry::Name]) + "\n" + qs(two.text[OnlyEntry::Name]);
                return qs(one.text[OnlyEntry::Name]);
            }
            if (c == 1) return qs(e.differs);
            const OnlyEntry& side = c < 6 ? one : two;
            // Columns 2 to 5 are side one and 6 to 9 side two, in the same order of fields. Column
            // 7 is side two, and (7 - 2) % 4 = 1 is its date.
            return qs(side.text[fields[(c - 2) % 4]]);
        }
        const MovedEntry& e = w.changes.moved[r];
        const OnlyEntry& one = w.one[e.one];
        const OnlyEntry& two = w.two[e.two];
        if (c == 0) return qs(one.text[OnlyEntry::Name]);
        if (c == 1) return qs(two.text[OnlyEntry::Name]);
        // Must agree with the text under the list, which also takes an empty content field to mean
        // pairing by the other fields.
        if (c == 2) return QString(w.fields.xcontent.empty() ? "fields" : "content");
        // A moved entry shows the fields of its side one; column 3 is the size, column 6 the
        // attributes.
        return qs(one.text[fields[c - 3]]);
    }

  private:
    Kind kind_;
    std::shared_ptr<const WindowLists> lists_;
};

class Hub;

// A list window of the host's: the changed or the moved entries.
class DerivedWindow : public QWidget {
  public:
    DerivedWindow(Hub& hub, Kind kind);
    Kind kind() const { return kind_; }
    QTableView* view() const { return view_; }
    const std::shared_ptr<const WindowLists>& lists() const { return lists_; }
    void show_lists(std::shared_ptr<const WindowLists> lists, const std::string& error);
    // The rows chosen: the selected ones, else the current one.
    std::vector<std::size_t> chosen_rows() const;

  private:
    Hub* hub_;
    Kind kind_;
    QTableView* view_;
    QLabel* count_;
    // The window's own hold on what it shows. Row numbers of the view are indexes into these
    // lists, so actions on chosen rows must read them here.
    std::shared_ptr<const WindowLists> lists_;
};

// What the host window holds of its list windows and actions.
class Hub : public QObject {
  public:
    // The parent makes the host window the owner. The object name is what install_only_one_actions
    // searches by, so no other child of the host may bear it.
    explicit Hub(HostWindow& host) : QObject(&host), host_(&host) { setObjectName("host_lists"); }

    // The lists as the tables stand, derived once after each change.
    std::shared_ptr<const WindowLists> lists(std::string& error);
    void tables_replaced();
    void after_run();
    void open(Kind kind);
    // The list window or the Only-in-one list that is active, if any.
    DerivedWindow* active_derived() const;
    QTableView* active_only_one() const;
    void refresh_data_menu();
    void add_actions(QMenu* menu, bool only_one);

    void copy_selected();
    void copy_missing();
    // Copies `names` where directory two lacks them, and replaces directory
    // two's side of each changed pair in `pairs` (one's name, two's name).
    // `explicit_choice`: the entries were chosen one by one, not all missing.
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    void copy(const std::vector<std::string>& names, const Pairs& pairs, bool explicit_choice);
    void open_diff_tool();
    void show_in_folder(int side);

    // These are null until install_host_lists makes them, and refresh_data_menu and add_actions
    // use them without a test, so neither may run before that.
    QAction* copy_selected_ = nullptr;
    QAction* copy_missing_ = nullptr;
    QAction* diff_tool_ = nullptr;
    QAction* folder_one_ = nullptr;
    QAction* folder_two_ = nullptr;

  private:
    // The sides as local directories, or why they cannot be acted on.
    bool local_sides(const WindowLists& w, std::string& one, std::string& two, std::string& why);
    std::vector<std::string> chosen_only_one_names(QTableView* view) const;

    HostWindow* host_;
    // The fields of the last run seen to end. Lists are derived with these and not with what the
    // main page holds now.
    RunFields run_;
    std::shared_ptr<const WindowLists> lists_;
    // True once a derivation has been tried, even when it failed. lists_ is null then, and the
    // failure is remembered until the tables are replaced.
    bool current_ = false;
    // Changed first, then moved. A pointer becomes null by itself when its window is destroyed,
    // which is how open knows that it has to make a new one.
    QPointer<QMdiSubWindow> windows_[2];
};

// The view has no model yet; show_lists gives it one and has to be called before the window is
// used.
DerivedWindow::DerivedWindow(Hub& hub, Kind kind) : hub_(&hub), kind_(kind) {
    setObjectName(kind == Kind::Changed ? "changed_entries" : "moved_entries");
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    view_ = new QTableView(this);
    view_->setObjectName(kind == Kind::Changed ? "changed_list" : "moved_list");
    view_->setAccessibleName(kind == Kind::Changed ? "Changed entries" : "Moved entries");
    view_->setSelectionBehavior(QAbstractItemView::SelectRows);
    view_->setTabKeyNavigation(false);
    view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
    view_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    view_->horizontalHeader()->setStretchLastSection(true);
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu lives only while it is open. It shows the hub's actions without owning them, so
    // they outlast it.
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.setObjectName("list_context_menu");
        hub_->add_actions(&menu, false);
        menu.exec(view_->viewport()->mapToGlobal(at));
    });
    lay->addWidget(view_, 1);
    count_ = new QLabel(this);
    count_->setObjectName("row_count");
    count_->setWordWrap(true);
    lay->addWidget(count_);
}

void DerivedWindow::show_lists(std::shared_ptr<const WindowLists> lists, const std::string& error) {
    lists_ = std::move(lists);
    // setModel deletes neither the old model nor the old selection model. Both are picked up
    // before the change and deleted after it; on the first call both are null, which delete
    // accepts.
    QItemSelectionModel* old_selection = view_->selectionModel();
    QAbstractItemModel* old = view_->model();
    view_->setModel(new DerivedModel(kind_, lists_, view_));
    delete old_selection;
    delete old;
    // A long relative name shows its end, where the entry's own name is.
    view_->setItemDelegateForColumn(0, new PathElideDelegate(view_));
    if (kind_ == Kind::Moved) view_->setItemDelegateForColumn(1, new PathElideDelegate(view_));
    // Widths that show both sides of a row at the window's first size.
    auto width = [this](int column, double inches) {
        view_->horizontalHeader()->resizeSection(column, inch_size(inches, 0.1).width());
    };
    static const double changed_widths[] = {2.0, 0.6, 0.8, 0.9, 0.7, 0.9, 0.8, 0.9, 0.7, 0.9};
    static const double moved_widths[] = {2.0, 2.0, 0.6, 0.8, 0.9, 0.7, 0.9};
    if (kind_ == Kind::Changed)
        for (int c = 0; c < 10; ++c) width(c, changed_widths[c]);
    else
        for (int c = 0; c < 7; ++c) width(c, moved_widths[c]);
    // A current row from the start lets the actions work before anything has been clicked, since
    // chosen_rows falls back on it.
    if (view_->model()->rowCount() > 0) view_->setCurrentIndex(view_->model()->index(0, 0));
    const QString what = kind_ == Kind::Changed ? "Changed entries" : "Moved entries";
    // The frame is the subwindow around this widget, and carries the title the user sees.
    QWidget* frame = parentWidget();
    // Without lists the reason takes the place of the count, and the title carries no remark about
    // age.
    if (!lists_) {
        count_->setText(qs(error));
        if (frame) frame->setWindowTitle(what);
        return;
    }
    const auto& c = lists_->changes;
    QString text = kind_ == Kind::Changed ? count_text(c.changed.size(), "changed")
                                          : count_text(c.moved.size(), "moved");
    // The text is put together in parts, for instance "3 moved entries, paired by content; 1 had
    // more than one candidate (the nearest was taken)".
    if (kind_ == Kind::Moved) {
        text += lists_->fields.xcontent.empty()
                    ? ", paired by the compared fields other than the name"
                    : ", paired by content";
        if (c.ambiguous > 0)
            text += QString("; %1 had more than one candidate (the nearest was taken)")
                        .arg(QLocale().toString(qulonglong(c.ambiguous)));
    }
    if (!lists_->stale.empty()) text += "  " + qs(lists_->stale);
    count_->setText(text);
    if (frame) frame->setWindowTitle(what + (lists_->stale.empty() ? "" : " - out of date"));
}

std::vector<std::size_t> DerivedWindow::chosen_rows() const {
    // The set puts the rows in ascending order without repeats, so the front of the result is the
    // topmost chosen row, whatever order they were selected in.
    std::set<std::size_t> rows;
    if (auto* sel = view_->selectionModel())
        for (const auto& i : sel->selectedRows()) rows.insert(static_cast<std::size_t>(i.row()));
    // With no selection the current row stands in. An empty list has neither, and the result is
    // empty.
    if (rows.empty() && view_->currentIndex().isValid())
        rows.insert(static_cast<std::size_t>(view_->currentIndex().row()));
    return {rows.begin(), rows.end()};
}

// Derives on the first call after a change and then gives the same object to each caller. A null
// result comes with error filled in; on success error is left alone.
std::shared_ptr<const WindowLists> Hub::lists(std::string& error) {
    if (current_) {
        if (!lists_) error = "No comparison to show: the lists cannot be read";
        return lists_;
    }
    auto w = derive_window_lists(host_->env(), run_);
    // Set before the result is looked at, so that a failing derivation is not repeated on each
    // call.
    current_ = true;
    if (!w) {
        lists_.reset();
        error = "No comparison to show: " + w.error().text();
        return nullptr;
    }
    lists_ = std::make_shared<const WindowLists>(std::move(w).value());
    return lists_;
}

void Hub::tables_replaced() {
    // The run that has just ended was started from the main page: its fields
    // are what the lists were made on.
    if (auto* main = dynamic_cast<CmpMain*>(host_->active_form())) {
        // When another form is active, run_ keeps the fields it had. The settings are taken
        // together with the page so that they describe the same run.
        run_.page = main->compared_fields();
        run_.contents = host_->env().content.compare;
        run_.matching = host_->env().matching;
    }
    // Must come before the call of lists below, which would otherwise return the old ones.
    current_ = false;
    lists_.reset();
    // With no window open the work is put off until something asks for the lists.
    if (!windows_[0] && !windows_[1]) return;
    std::string error;
    // Derived once and shared, so both windows show the same state, or the same error.
    auto l = lists(error);
    for (auto& w : windows_)
        if (w)
            if (auto* d = dynamic_cast<DerivedWindow*>(w->widget())) d->show_lists(l, error);
}

// Offers the two list windows after a run. It says nothing when the lists are not current, cannot
// be derived, or hold neither changed nor moved entries.
void Hub::after_run() {
    if (host::lists_state(host_->env().paths).kind != host::ListsState::Current) return;
    std::string error;
    auto l = lists(error);
    if (!l) return;
    const std::size_t changed = l->changes.changed.size(), moved = l->changes.moved.size();
    if (changed == 0 && moved == 0) return;
    QString text = "Beside the three lists, the comparison found ";
    if (changed) text += count_text(changed, "changed");
    if (changed && moved) text += " and ";
    if (moved) text += count_text(moved, "moved");
    text += ".";
    std::vector<std::string> offered;
    if (changed) offered.push_back("Changed entries");
    if (moved) offered.push_back("Moved entries");
    // The answer is compared with the offered texts themselves, so these must stay the same in
    // both places. Another answer opens nothing.
    const std::string chosen =
        host_->boxes().offer("Changed and moved entries", text.toStdString(), offered);
    if (chosen == "Changed entries") open(Kind::Changed);
    if (chosen == "Moved entries") open(Kind::Moved);
}

void Hub::open(Kind kind) {
    // A reference, so that the assignment further down is kept in windows_.
    QPointer<QMdiSubWindow>& sub = windows_[kind == Kind::Changed ? 0 : 1];
    // There is one window of each kind; asking again brings it to the front.
    if (sub) {
        host_->mdi()->setActiveSubWindow(sub);
        return;
    }
    auto* w = new DerivedWindow(*this, kind);
    // The widget goes into its subwindow before show_lists runs, because show_lists sets the title
    // through the parent.
    sub = host_->add_window(
        w, kind == Kind::Changed ? "window_changed_entries" : "window_moved_entries");
    std::string error;
    // show_lists takes error by reference, and lists has filled it by the time the body runs, so
    // the order in which the two arguments are evaluated does not matter.
    w->show_lists(lists(error), error);
    sub->resize(inch_size(7.5, 4.0));
    sub->show();
    host_->keep_in_area(sub);
    host_->mdi()->setActiveSubWindow(sub);
    w->view()->setFocus();
}

DerivedWindow* Hub::active_derived() const {
    QMdiSubWindow* sub = host_->mdi()->activeSubWindow();
    return sub ? dynamic_cast<DerivedWindow*>(sub->widget()) : nullptr;
}

QTableView* Hub::active_only_one() const {
    QMdiSubWindow* sub = host_->mdi()->activeSubWindow();
    if (!sub || !sub->widget()) return nullptr;
    // "FILES1" is the view's name in the form for directory one. The form for directory two names
    // its view FILES2, so it gets none of the copy actions.
    return sub->widget()->findChild<QTableView*>("FILES1");
}

void Hub::refresh_data_menu() {
    DerivedWindow* d = active_derived();
    const bool only = active_only_one() != nullptr;
    // The list for directory one counts as having rows without being asked; a changed or moved
    // window has to hold lists with at least one row.
    const bool rows = only || (d && d->lists() && d->view()->model()->rowCount() > 0);
    const bool changed = d && d->kind() == Kind::Changed && rows;
    // On a moved list with rows this leaves copying all missing and both folders enabled, but not
    // copying the selection or the diff tool. Copying all missing does not depend on the rows
    // shown, so a derived window is enough for it.
    copy_selected_->setEnabled(only || changed);
    copy_missing_->setEnabled(only || d);
    diff_tool_->setEnabled(changed);
    folder_one_->setEnabled(rows);
    folder_two_->setEnabled(d && rows);
}

void Hub::add_actions(QMenu* menu, bool only_one) {
    // The context menu shares its actions with the Data menu, so their enabled state has to be
    // brought up to date here as well.
    refresh_data_menu();
    menu->addAction(copy_selected_);
    menu->addAction(copy_missing_);
    menu->addSeparator();
    if (!only_one) menu->addAction(diff_tool_);
    menu->addAction(folder_one_);
    if (!only_one) menu->addAction(folder_two_);
}

// Finds the Name column by its field name, since the table's layout decides its place. Without
// such a column, or with another kind of model, nothing is chosen.
std::vector<std::string> Hub::chosen_only_one_names(QTableView* view) const {
    std::vector<std::string> names;
    auto* model = dynamic_cast<LazyTableModel*>(view->model());
    if (!model) return names;
    int name = -1;
    for (std::size_t c = 0; c < model->layout().size(); ++c)
        if (host::iequals(model->layout()[c].name, "Name")) name = static_cast<int>(c);
    if (name < 0) return names;
    std::set<int> rows;
    // A row counts when any of its cells is selected, and the set keeps a row with several
    // selected cells from giving its name twice.
    if (auto* sel = view->selectionModel())
        for (const auto& i : sel->selectedIndexes()) rows.insert(i.row());
    if (rows.empty() && view->currentIndex().isValid()) rows.insert(view->currentIndex().row());
    for (int r : rows) {
        const host::Value v = model->value(r, name);
        // A value that is not text is passed over, so there can be fewer names than rows.
        if (auto* t = std::get_if<std::string>(&v)) names.push_back(*t);
    }
    return names;
}

// The gate before copying, the diff tool and the folder. It refuses stale lists first, then sides
// that are not local directories, then ones that no longer resolve. The paths are set only on
// success and why only on refusal.
bool Hub::local_sides(const WindowLists& w, std::string& one, std::string& two, std::string& why) {
    if (!w.stale.empty()) {
        why = w.stale;
        return false;
    }
    for (const auto* d : {&w.one_dir, &w.two_dir})
        if (d->empty() || classify_side(*d, host_->env().paths).kind != SideKind::Directory) {
            why = (d->empty() ? std::string("No directory") : *d) +
                  ": this works on two directories of this machine";
            return false;
        }
    auto a = host_->env().paths.resolve(w.one_dir), b = host_->env().paths.resolve(w.two_dir);
    if (!a || !b) {
        why = "The compared directories cannot be found again";
        return false;
    }
    // Made absolute because they are also handed to other programs.
    one = std::filesystem::absolute(*a).string();
    two = std::filesystem::absolute(*b).string();
    return true;
}

// The active window decides what is copied: entries only in directory one go as names to add,
// changed entries as pairs to replace.
void Hub::copy_selected() {
    if (QTableView* v = active_only_one()) {
        copy(chosen_only_one_names(v), {}, true);
        return;
    }
    DerivedWindow* d = active_derived();
    if (!d || !d->lists() || d->kind() != Kind::Changed) return;
    const WindowLists& w = *d->lists();
    Pairs pairs;
    for (std::size_t r : d->chosen_rows()) {
        const ChangedEntry& c = w.changes.changed[r];
        // Both names are kept, because with loose matching they can differ, and the file to
        // replace is the one under directory two's name.
        pairs.emplace_back(w.one[c.one].text[OnlyEntry::Name], w.two[c.two].text[OnlyEntry::Name]);
    }
    copy({}, pairs, true);
}

void Hub::copy_missing() {
    std::string error;
    auto l = lists(error);
    if (!l) {
        host_->boxes().msgStop("Copy to Directory 2", error);
        return;
    }
    std::vector<std::string> names;
    // Takes the whole list of directory one. Copy drops the changed entries from it; moved ones
    // stay in, since directory two does not have them under that name.
    for (const auto& e : l->one) names.push_back(e.text[OnlyEntry::Name]);
    copy(names, {}, false);
}

// The plan as the dialog shows it: what is copied or replaced, then what is not.
class PlanModel : public QAbstractTableModel {
  public:
    // Holds only a pointer: the plan must stay alive and unchanged while the table is shown. In
    // Hub::copy the plan is declared before the dialog and therefore outlives it.
    PlanModel(const actions::Plan& plan, QObject* parent)
        : QAbstractTableModel(parent), plan_(&plan) {}
    int rowCount(const QModelIndex& p = {}) const override {
        return p.isValid() ? 0 : static_cast<int>(plan_->entries.size() + plan_->skipped.size());
    }
    int columnCount(const QModelIndex& p = {}) const override { return p.isValid() ? 0 : 3; }
    QVariant headerData(int s, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        static const char* const h[] = {"", "Size", "Name"};
        return s >= 0 && s < 3 ? QVariant(QString(h[s])) : QVariant();
    }
    QVariant data(const QModelIndex& i, int role) const override {
        if (!i.isValid()) return {};
        if (role == Qt::TextAlignmentRole && i.column() == 1)
            return QVariant(Qt::AlignRight | Qt::AlignVCenter);
        if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
        const std::size_t r = static_cast<std::size_t>(i.row());
        if (r < plan_->entries.size()) {
            const auto& e = plan_->entries[r];
            if (i.column() == 0) return QString(e.replaces ? "replace" : "copy");
            if (i.column() == 1)
                return e.kind == actions::EntryKind::Directory ? QString("folder")
                       : e.kind == actions::EntryKind::Link    ? QString("link")
                                                               : size_text(e.size);
            return qs(e.path);
        }
        // Skipped entries follow the planned ones. With 5 planned and 2 skipped, row 6 is
        // skipped[1].
        const auto& s = plan_->skipped[r - plan_->entries.size()];
        if (i.column() == 0) return QString("not copied");
        if (i.column() == 1) return QString();
        return qs(s.path) + " - " + qs(s.reason);
    }

  private:
    const actions::Plan* plan_;
};

// At most a screenful of what was not copied, a line each.
std::string listed(const std::vector<actions::Skipped>& skipped,
                   const std::vector<actions::Failure>& failed) {
    std::string text;
    std::size_t n = 0;
    // One limit for both lists, failures first. n goes on counting past it, so 23 items give 20
    // lines and "... and 3 more".
    const std::size_t most = 20;
    for (const auto& f : failed)
        if (n++ < most) text += "\ncannot copy " + f.path + ": " + f.reason;
    for (const auto& s : skipped)
        if (n++ < most) text += "\nnot copied " + s.path + ": " + s.reason;
    if (n > most) text += "\n... and " + std::to_string(n - most) + " more";
    return text;
}

// Works in stages: check the sides, plan on a background thread, confirm in a dialog, copy on a
// background thread, report. Up to the confirmation nothing is copied, and each earlier return
// leaves directory two as it was.
void Hub::copy(const std::vector<std::string>& chosen, const Pairs& pairs, bool explicit_choice) {
    const char* title = "Copy to Directory 2";
    std::string error;
    auto l = lists(error);
    std::string one, two, why;
    if (!l || !local_sides(*l, one, two, why)) {
        // With lists present the refusal came from local_sides, so why holds the reason; without
        // them it is in error.
        host_->boxes().msgStop(title, l ? why : error);
        return;
    }
    if (chosen.empty() && pairs.empty()) {
        host_->boxes().msginfo(title, "There is nothing to copy: no entry is chosen.");
        return;
    }
    // What the changed list pairs is never copied as missing: it is replaced
    // from that list, under directory two's name.
    std::set<std::string> changed;
    for (const auto& c : l->changes.changed) changed.insert(l->one[c.one].text[OnlyEntry::Name]);
    std::vector<std::string> names;
    for (const auto& n : chosen)
        if (!changed.count(n)) names.push_back(n);
    actions::PlanOptions po;
    po.changed = !pairs.empty();
    po.changed_pairs = pairs;
    actions::Plan plan;
    {
        // The block ends this run before the dialog opens; the copy below gets a run of its own,
        // with its own cancel flag.
        BackgroundRun run(*host_);
        host_->screen().message("planning the copy into " + l->two_dir + "...");
        // The work writes plan by reference and the next lines read it, so this relies on run
        // returning only once the work has ended.
        run.run([&] { plan = actions::make_plan(one, two, names, po); });
        host_->screen().message("");
        // Stopping the planning ends the command without a message.
        if (run.cancel().cancelled()) return;
    }
    if (explicit_choice) {
        // A chosen entry that is in directory two already is replaced only
        // from the changed list; the plan says so rather than leave it out.
        std::set<std::string> seen;
        // Names the plan already accounts for, as copied or as skipped. A chosen name outside this
        // set, including one dropped above because it is in the changed list, is added as skipped
        // with a reason.
        for (const auto& e : plan.entries) seen.insert(e.path);
        for (const auto& e : plan.skipped) seen.insert(e.path);
        for (const auto& n : chosen)
            if (!seen.count(n))
                plan.skipped.push_back(
                    {n, "in Directory 2 already (Lists > Changed entries replaces it)"});
    }
    if (plan.entries.empty()) {
        std::string text = "There is nothing to copy: " + l->two_dir + " holds every entry chosen.";
        if (!plan.skipped.empty()) text += listed(plan.skipped, {});
        host_->boxes().msginfo(title, text);
        return;
    }

    QDialog dialog(host_);
    dialog.setObjectName("copy_plan");
    dialog.setWindowTitle(title);
    auto* lay = new QVBoxLayout(&dialog);
    auto* head = new QLabel(&dialog);
    head->setObjectName("totals");
    head->setWordWrap(true);
    // The four texts are filled in by one call, in a single pass, so a "%1" inside a directory
    // name is not taken for a place to fill.
    QString totals = QString("Copy %1 (%2) from %3 into %4?")
                         .arg(count_text(plan.entries.size(), "").simplified(),
                              size_text(plan.bytes), qs(l->one_dir), qs(l->two_dir));
    if (!plan.skipped.empty())
        totals += QString(" %1 will not be copied.")
                      .arg(count_text(plan.skipped.size(), "").simplified());
    head->setText(totals +
                  " Nothing in Directory 2 is deleted, and nothing newer there is replaced.");
    lay->addWidget(head);
    auto* table = new QTableView(&dialog);
    table->setObjectName("plan");
    table->setModel(new PlanModel(plan, table));
    table->verticalHeader()->hide();
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setTabKeyNavigation(false);
    lay->addWidget(table, 1);
    auto* buttons = new QDialogButtonBox(&dialog);
    auto* go = buttons->addButton("&Copy", QDialogButtonBox::AcceptRole);
    go->setObjectName("copy");
    buttons->addButton(QDialogButtonBox::Cancel)->setObjectName("cancel");
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    lay->addWidget(buttons);
    dialog.resize(inch_size(6.5, 4.0));
    // Enter confirms the copy, as the button also has the focus.
    go->setDefault(true);
    go->setFocus();
    if (dialog.exec() != QDialog::Accepted) return;

    // Off the GUI thread, as the comparison runs: Esc or Stop ends the copy
    // after the entry in hand.
    BackgroundRun run(*host_);
    const auto start = std::chrono::steady_clock::now();
    const std::size_t total = plan.entries.size();
    // Captures l by reference, which holds because this function stays on the stack while the copy
    // runs.
    auto progress = [this, start, total, &l](const actions::CopyProgress& c) {
        host::ContentProgress p;
        p.bytes_done = c.bytes_done;
        p.bytes_total = c.bytes;
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The time left assumes the average speed so far: 40 MB of 100 MB after 10 seconds gives
        // 10 * 60 / 40 = 15 seconds. In the first second, and when no bytes remain, no estimate is
        // made.
        if (secs > 1 && p.bytes_done > 0 && p.bytes_total > p.bytes_done)
            p.seconds_left = secs * double(p.bytes_total - p.bytes_done) / double(p.bytes_done);
        host_->screen().message("copying into " + l->two_dir + ": " +
                                std::to_string(c.entries_done) + " of " + std::to_string(total) +
                                " entries, " + host::progress_text(p) + " (Esc stops)...");
    };
    actions::CopyOptions co;
    // A comparison that used contents also has its copies verified.
    co.verify = !l->fields.xcontent.empty();
    // The copy watches the run's own cancel flag, so what stops the run also stops the copy.
    co.stop = run.cancel().flag();
    // On the copy's calling thread, which is not the GUI's.
    co.on_progress = [&run, progress](const actions::CopyProgress& c) {
        // The reference is good only during this call, so the progress is copied into what is
        // posted to the GUI thread.
        run.post([progress, c] { progress(c); });
    };
    std::size_t done = 0;
    if (g_after_copied_entry)
        co.on_done = [&](const actions::PlannedEntry&) {
            const std::size_t n = ++done;
            run.on_gui([n] { g_after_copied_entry(n); });
        };
    host_->screen().setmouseshape(host::MouseShape::Wait);
    // The first message, before any entry is done. It is a direct call, since this is still the
    // GUI thread.
    progress({0, total, 0, plan.bytes});
    actions::CopyReport r;
    run.run([&] { r = actions::carry_out(one, two, plan, co); });
    host_->screen().setmouseshape(host::MouseShape::Arrow);

    const std::string copied = std::to_string(r.copied) + " of " + std::to_string(total) +
                               " entries copied (" + size_text(r.bytes).toStdString() + ")";
    // A full disk takes the place of the stopped text when both are set. The counts are given in
    // each case, as what was copied before the stop remains.
    std::string said = r.stopped ? "The copy was stopped: " + copied : copied;
    if (r.disk_full) said = "Directory 2 is full, and the copy stopped there: " + copied;
    // The copy does not change the lists; they go on showing the state before it until the next
    // comparison.
    host_->screen().message(said + "; compare again to see the lists as they now stand");
    // What the plan left out and what was skipped during the copy are reported together.
    std::vector<actions::Skipped> skipped = plan.skipped;
    skipped.insert(skipped.end(), r.skipped.begin(), r.skipped.end());
    // A failed entry or a full disk is shown as an error, skipped entries or a stop as
    // information. A complete copy leaves just the message line.
    if (!r.failed.empty() || r.disk_full)
        host_->boxes().msgStop(title, said + "." + listed(skipped, r.failed));
    else if (!skipped.empty() || r.stopped)
        host_->boxes().msginfo(title, said + "." + listed(skipped, r.failed));
}

// Compares one pair: of several chosen rows the topmost is used.
void Hub::open_diff_tool() {
    const char* title = "Open in diff tool";
    DerivedWindow* d = active_derived();
    if (!d || d->kind() != Kind::Changed || !d->lists()) return;
    const auto rows = d->chosen_rows();
    if (rows.empty()) return;
    const WindowLists& w = *d->lists();
    std::string one, two, why;
    if (!local_sides(w, one, two, why)) {
        host_->boxes().msgStop(title, why);
        return;
    }
    const ChangedEntry& e = w.changes.changed[rows.front()];
    // Each side is joined with its own name, as the two can differ. On failure why is overwritten
    // with the reason that is shown below.
    auto argv = diff_tool_argv(host_->diff_tool(), join(one, w.one[e.one].text[OnlyEntry::Name]),
                               join(two, w.two[e.two].text[OnlyEntry::Name]), why);
    if (argv.empty()) {
        host_->boxes().msgStop(title, why);
        return;
    }
    // Reports a program that cannot be started; what the tool does afterwards is not looked at.
    if (auto s = host::os::start_program(argv); !s) host_->boxes().msgStop(title, s.error().text());
}

// side is 1 or 2 for the directory whose folder is opened. It acts on the first chosen entry, and
// returns silently when no suitable list is active or nothing is chosen.
void Hub::show_in_folder(int side) {
    const char* title = "Show in folder";
    std::string error, name;
    std::shared_ptr<const WindowLists> l;
    if (QTableView* v = active_only_one()) {
        const auto names = chosen_only_one_names(v);
        if (names.empty()) return;
        name = names.front();
        l = lists(error);
    } else if (DerivedWindow* d = active_derived(); d && d->lists()) {
        const auto rows = d->chosen_rows();
        if (rows.empty()) return;
        // Taken from the window and not from the hub, because the row number is an index into the
        // lists the window shows.
        l = d->lists();
        const auto& c = l->changes;
        const std::size_t r = rows.front();
        const bool changed = d->kind() == Kind::Changed;
        const OnlyEntry& e = side == 1 ? l->one[changed ? c.changed[r].one : c.moved[r].one]
                                       : l->two[changed ? c.changed[r].two : c.moved[r].two];
        name = e.text[OnlyEntry::Name];
    } else {
        return;
    }
    std::string one, two, why;
    if (!l || !local_sides(*l, one, two, why)) {
        host_->boxes().msgStop(title, l ? why : error);
        return;
    }
    // Opens the directory that holds the entry: "/a" and "b/c.txt" give "/a/b".
    const std::string folder = parent_of(join(side == 1 ? one : two, name));
    if (auto s = host::os::start_program({"xdg-open", folder}); !s)
        host_->boxes().msgStop(title, s.error().text());
}

}  // namespace

// Sets up the lists for a host window. It has to run before a form for directory one is built,
// since install_only_one_actions looks for the hub made here.
void install_host_lists(HostWindow& host) {
    auto* hub = new Hub(host);
    // The callbacks keep a bare pointer to the hub. That holds because the host owns the hub,
    // which lives until the host is destroyed.
    host.on_tables_replaced([hub] { hub->tables_replaced(); });
    host.set_after_run([hub] { hub->after_run(); });

    QMenu* lists = host.add_menu("&Lists", "lists_menu");
    auto* changed = lists->addAction("&Changed entries");
    changed->setObjectName("lists_changed");
    QObject::connect(changed, &QAction::triggered, hub, [hub] { hub->open(Kind::Changed); });
    auto* moved = lists->addAction("&Moved entries");
    moved->setObjectName("lists_moved");
    QObject::connect(moved, &QAction::triggered, hub, [hub] { hub->open(Kind::Moved); });

    QMenu* data = host.data_menu();
    data->addSeparator();
    // Makes an action owned by the hub and adds it to the Data menu. The menu does not own it, so
    // the same object can be put in the context menus too.
    auto make = [&](const char* text, const char* name, std::function<void()> slot) {
        auto* a = new QAction(text, hub);
        a->setObjectName(name);
        QObject::connect(a, &QAction::triggered, hub, std::move(slot));
        data->addAction(a);
        return a;
    };
    hub->copy_selected_ = make("&Copy selected to Directory 2\u2026", "data_copy_selected",
                               [hub] { hub->copy_selected(); });
    hub->copy_missing_ = make("Copy all &missing to Directory 2\u2026", "data_copy_missing",
                              [hub] { hub->copy_missing(); });
    data->addSeparator();
    hub->diff_tool_ =
        make("Open in &diff tool", "data_diff_tool", [hub] { hub->open_diff_tool(); });
    hub->folder_one_ =
        make("Show in &folder", "data_show_folder", [hub] { hub->show_in_folder(1); });
    hub->folder_two_ = make("Show in folder of Directory &2", "data_show_folder_two",
                            [hub] { hub->show_in_folder(2); });
    // What is enabled depends on the active window, so it is worked out both when the menu opens
    // and when another window becomes active.
    QObject::connect(data, &QMenu::aboutToShow, hub, [hub] { hub->refresh_data_menu(); });
    host.on_window_activated([hub] { hub->refresh_data_menu(); });
    // The first state, set once all five actions exist.
    hub->refresh_data_menu();
}

void install_only_one_actions(HostWindow& host, QTableView* view) {
    auto* hub = host.findChild<Hub*>("host_lists");
    // Without a hub the view keeps its ordinary behaviour and gets no context menu.
    if (!hub) return;
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The view is also the receiver, so the connection ends with the view while the hub lives on.
    // Passing true leaves out the diff tool and directory two's folder, which need an entry on
    // both sides.
    QObject::connect(view, &QWidget::customContextMenuRequested, view,
                     [hub, view](const QPoint& at) {
                         QMenu menu(view);
                         menu.setObjectName("list_context_menu");
                         hub->add_actions(&menu, true);
                         menu.exec(view->viewport()->mapToGlobal(at));
                     });
}

}  // namespace dircomp
