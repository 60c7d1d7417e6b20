// The host's changed and moved list windows and the actions on the lists
// (copy into directory two, the diff tool, the folder), on a real comparison
// run in the window, driven through the menus and dialogs a user sees.
#include "host_lists.h"

#include <algorithm>
#include <functional>
#include <set>
#include <sys/stat.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app_forms.h"
#include "eventually.h"
#include "fixture_dirs.h"
#include "host/listing/env.h"
#include "host/os/os.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/field_text.h"
#include "host/tables/setup.h"
#include "host/ui/comparison_settings.h"
#include "host/ui/form.h"
#include "host/ui/form_registry.h"
#include "host/ui/host_window.h"
#include "mainform/cmpmain.h"
#include "scripted_boxes.h"
#include "temp_dir.h"

using testing_support::eventually;
using testing_support::ScriptedBoxes;
using testing_support::TempDir;
using testing_support::write_file;

namespace {

namespace fs = std::filesystem;

// Drives the changed and moved lists and the copy, diff tool and folder commands on real
// directories, checking what lands on disk as well as what the window shows. SetUp lays out equal,
// changed, moved and missing entries, and compare() has to run before the lists hold anything.
// Dialogs block the call that opens them, so the code that answers one is put on a timer first:
// on_plan() before pick(), a single shot before the settings dialog. Outside programs are replaced
// by scripts on PATH that record their arguments for recorded_argv().
constexpr long k_time = 1700000000;

void set_time(const fs::path& p, long t) {
    // Access and modification time are both set, with no fraction of a second, and a symbolic link
    // gets the time itself rather than passing it to its target.
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
}

// A file with its content and modification time.
void put(const fs::path& p, const std::string& content, long t = k_time) {
    write_file(p, content);
    // The time is set last because writing the content would move it to the present.
    set_time(p, t);
}

// A program on PATH that writes the arguments it was given, each ended by a
// NUL, to the file $RECORDED_ARGV.
void fake_program(const fs::path& bin, const std::string& name) {
    // The arguments go to a .tmp file that is then renamed, so the final name appears only with
    // its content complete. recorded_argv() waits for that name alone and would otherwise be able
    // to read half a list.
    write_file(bin / name,
               "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$RECORDED_ARGV.tmp\" && "
               "mv \"$RECORDED_ARGV.tmp\" \"$RECORDED_ARGV\"\n");
    fs::permissions(bin / name, fs::perms::owner_all);
}

// Relies on each word being ended by a NUL, the last one included: "a\0b\0" gives a and b, with no
// empty third word. An empty argument is kept as an empty word.
std::vector<std::string> nul_words(const std::string& s) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t end = s.find('\0', at);
        out.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

class HostLists : public testing::Test {
  protected:
    void SetUp() override {
        env_.paths = host::HostPaths((dir_ / "work").string());
        // The work directory lies beside the two compared directories, not within them, so the
        // program's own tables never count as entries.
        fs::create_directories(dir_ / "work");
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        one_ = dir_ / "one";
        two_ = dir_ / "two";
        put(one_ / "same.txt", "same");
        put(two_ / "same.txt", "same");
        put(one_ / "grown.txt", "0123456789");  // s: directory two's is shorter
        put(two_ / "grown.txt", "01234");
        put(one_ / "touched.txt", "touched", k_time);  // t: directory two's is newer
        put(two_ / "touched.txt", "touched", k_time + 60);
        put(one_ / "draft.txt", "the same seventy bytes, moved");  // moved: renamed in two
        put(two_ / "final.txt", "the same seventy bytes, moved");
        // The two times differ from k_time and from the present, so a copy that keeps the source's
        // time can be told from one that does not.
        put(one_ / "missing-a.txt", "aaa", k_time + 1);
        put(one_ / "missing b.txt", "bbbb", k_time + 2);
        fs::create_directories(one_);
        fs::create_directories(two_);
        // Creating the files above changed the times of both directories, so these are made equal
        // only after the last put().
        set_time(one_, k_time);
        set_time(two_, k_time);

        dircomp::register_program_forms(forms_);
        window_ = std::make_unique<host::ui::HostWindow>(env_, boxes_, forms_);
        dircomp::register_program_reports(window_->reports());
        dircomp::install_host_lists(*window_);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        QApplication::setActiveWindow(window_.get());
        main_ = window_->open_form(dircomp::k_cmpmain_path);
        ASSERT_NE(main_, nullptr);
    }
    void TearDown() override {
        // The hook is global and a test's hook captures the fixture, so it is cleared before the
        // window goes and before another test can reach it.
        dircomp::g_after_copied_entry = nullptr;
        window_.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        if (!old_path_.empty()) ::setenv("PATH", old_path_.c_str(), 1);
        ::unsetenv("RECORDED_ARGV");
    }

    // Types the directories on the main page and presses Compare.
    void compare() {
        main_->action(host::ui::Action::DataBeginEdit);
        for (auto [field, d] : {std::pair{"Directory_one", &one_}, {"Directory_two", &two_}}) {
            auto* e = main_->page_widget(1)->findChild<QLineEdit*>(field);
            e->setText(QString::fromStdString(d->string()));
        }
        // A list opened since the last run may be the active window, so the main form is brought
        // forward before its button is clicked.
        window_->mdi()->setActiveSubWindow(static_cast<QMdiSubWindow*>(main_->window()));
        QTest::mouseClick(main_->page_widget(1)->findChild<QPushButton*>("compare_button"),
                          Qt::LeftButton);
        // The click returns only when the run is over, so the state can be read at once. Current
        // means that the lists answer the pair just entered.
        ASSERT_EQ(host::lists_state(env_.paths).kind, host::ListsState::Current);
    }
    QAction* action(const char* name) const {
        auto* a = window_->findChild<QAction*>(name);
        EXPECT_NE(a, nullptr) << name;
        return a;
    }
    // Picks a menu command as the menu bar would: refreshed first.
    void pick(const char* name) {
        // Emitting aboutToShow lets the window bring the enabled states up to date without opening
        // the menu. The check that follows matters because trigger() on a disabled action silently
        // does nothing.
        emit window_->data_menu()->aboutToShow();
        QAction* a = action(name);
        ASSERT_TRUE(a->isEnabled()) << name;
        a->trigger();
    }
    // Returns null when no visible window of that name exists, which tests also use to show that a
    // list was not opened.
    QTableView* list(const char* window, const char* table) const {
        for (auto* w : window_->mdi()->subWindowList())
            if (w->objectName() == window && w->isVisible())
                return w->findChild<QTableView*>(table);
        return nullptr;
    }
    // A table's rows as texts, cells joined by '|'.
    static std::vector<std::string> rows(QTableView* v, std::initializer_list<int> columns) {
        // Cells are read as displayed, in the order the columns are given: {1, 0} turns the row of
        // grown.txt into "s|grown.txt". The bar is added only once the line has text, so an empty
        // first cell leaves no leading bar.
        std::vector<std::string> out;
        for (int r = 0; r < v->model()->rowCount(); ++r) {
            std::string line;
            for (int c : columns)
                line += (line.empty() ? "" : "|") +
                        v->model()->index(r, c).data().toString().toStdString();
            out.push_back(line);
        }
        return out;
    }
    static void select_rows(QTableView* v, std::function<bool(const std::string&)> which,
                            int column = 0) {
        v->clearSelection();
        // In this mode each selectRow() adds to the selection; in the extended mode it would
        // replace the row selected before. The view keeps the mode afterwards.
        v->setSelectionMode(QAbstractItemView::MultiSelection);
        for (int r = 0; r < v->model()->rowCount(); ++r)
            if (which(v->model()->index(r, column).data().toString().toStdString()))
                v->selectRow(r);
    }
    // Runs `step` on the plan dialog once it is up (after the planning,
    // which runs off the GUI thread), then presses `button`.
    void on_plan(std::function<void(QDialog*)> step, const char* button = "copy") {
        // A single shot would come too early, since the dialog appears only after planning, so
        // this looks every 10 ms. Call it before the command, which returns only after the dialog
        // has closed; that is also why a step may capture the test's locals by reference. As a
        // child of the window, a timer whose dialog never comes ends with the window.
        auto* poll = new QTimer(window_.get());
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, step, button] {
            QDialog* d = window_->findChild<QDialog*>("copy_plan");
            if (!d || !d->isVisible()) return;
            // The timer is stopped before the step and the click, as either may process events and
            // let it fire again on the same dialog. It is deleted later, not at once, because its
            // own signal is still being delivered.
            poll->deleteLater();
            poll->stop();
            if (step) step(d);
            QTest::mouseClick(d->findChild<QPushButton*>(button), Qt::LeftButton);
        });
        poll->start(10);
    }
    // The commands of a table's context menu, as it opens on a right click.
    static std::vector<std::string> context_menu(QTableView* v) {
        std::vector<std::string> names;
        // Queued before the signal is emitted, because the open menu holds that call until it is
        // closed here. The reference to names is valid for the same reason.
        QTimer::singleShot(0, [&names] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr) << "no context menu";
            for (auto* a : menu->actions())
                if (!a->isSeparator() && a->isEnabled())
                    names.push_back(a->objectName().toStdString());
            menu->close();
        });
        emit v->customContextMenuRequested(v->viewport()->rect().center());
        return names;
    }
    // The scripts' directory goes first, so they are found ahead of installed programs of the same
    // name. Call this once per test: a second call would save the changed PATH as the one to
    // restore.
    void put_on_path(const fs::path& bin) {
        old_path_ = ::getenv("PATH") ? ::getenv("PATH") : "";
        ::setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
        ::setenv("RECORDED_ARGV", (dir_ / "argv").c_str(), 1);
    }
    std::vector<std::string> recorded_argv() {
        const fs::path f = dir_ / "argv";
        // The program runs on its own after the command returns, so its record is waited for. If
        // none appears, the text returned here shows up in the failed comparison.
        if (!eventually([&] { return fs::exists(f); })) return {"(the program did not run)"};
        auto words = nul_words(testing_support::read_file(f));
        // Removed so that the next call waits for the next program's record and does not read this
        // one again.
        fs::remove(f);
        return words;
    }

    TempDir dir_;
    fs::path one_, two_;
    host::Env env_;
    ScriptedBoxes boxes_;
    host::ui::FormRegistry forms_;
    // Built from env_, boxes_ and forms_, so it is declared after them and destroyed first.
    std::unique_ptr<host::ui::HostWindow> window_;
    host::ui::Form* main_ = nullptr;
    // Empty means that put_on_path() was not called and TearDown leaves PATH alone.
    std::string old_path_;
};

TEST_F(HostLists, TheRunOffersTheListsWhichShowBothSidesAsTheCommandLineDoes) {
    // The answer is arranged before the run, because the offer is made while compare() is still
    // under way.
    boxes_.take_offer("Changed entries");
    compare();
    ASSERT_EQ(boxes_.count(ScriptedBoxes::Kind::Offer), 1);
    EXPECT_EQ(boxes_.shown().back().text,
              "Beside the three lists, the comparison found 2 changed entries and 1 moved "
              "entry.\n[Changed entries]\n[Moved entries]");
    // The times expected below are UTC: k_time falls at 22:13:20, and touched.txt in directory two
    // is 60 seconds later, at 22:14:20. grown.txt has 10 bytes on one side and 5 on the other with
    // equal times, so it carries only the letter s.
    QTableView* changed = list("window_changed_entries", "changed_list");
    ASSERT_NE(changed, nullptr) << "the offer opens the list it was taken for";
    // Name, the letters, then each side's Size, Date and Time.
    EXPECT_EQ(rows(changed, {0, 1, 2, 4, 6, 8}),
              (std::vector<std::string>{"grown.txt|s|10|22:13:20|5|22:13:20",
                                        "touched.txt|t|7|22:13:20|7|22:14:20"}));
    EXPECT_EQ(changed->model()->headerData(6, Qt::Horizontal).toString(), "Size 2");
    EXPECT_EQ(window_->mdi()->activeSubWindow()->windowTitle(), "Changed entries");

    action("lists_moved")->trigger();
    QTableView* moved = list("window_moved_entries", "moved_list");
    ASSERT_NE(moved, nullptr);
    // The pair is matched across different names by its content, whose length is the 29 in the
    // last column.
    EXPECT_EQ(rows(moved, {0, 1, 2, 3}),
              (std::vector<std::string>{"draft.txt|final.txt|fields|29"}));

    // The same entries as `compare --changes` on the command line, which
    // derives them from its own run.
    std::string out;
    // The command line gets a work directory of its own, so its run does not replace the tables
    // the window is showing.
    fs::create_directories(dir_ / "cli");
    auto r = host::os::run_process({DIRCOMP_EXE, "--work", (dir_ / "cli").string(), "compare",
                                    "--brief", one_.string(), two_.string()},
                                   [&](std::string_view s) {
                                       // Output may arrive in pieces that cut a line in two, so it
                                       // is gathered whole and split into lines afterwards.
                                       out += s;
                                       return host::Status();
                                   });
    ASSERT_TRUE(r) << r.error().text();
    std::set<std::string> cli, shown;
    for (std::size_t at = 0; at < out.size();) {
        // A last line without a newline gives npos here; substr then takes the rest and the step
        // below ends the loop.
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        if (line.rfind("Changed", 0) == 0 || line.rfind("Moved", 0) == 0) cli.insert(line);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    // Asking for the letters first gives "s|grown.txt", which becomes "Changed (s): grown.txt" as
    // the command line prints it. The moved row becomes "Moved: draft.txt -> final.txt" in the
    // same way.
    for (const auto& row : rows(changed, {1, 0})) {
        const auto bar = row.find('|');
        shown.insert("Changed (" + row.substr(0, bar) + "): " + row.substr(bar + 1));
    }
    for (const auto& row : rows(moved, {0, 1})) {
        const auto bar = row.find('|');
        shown.insert("Moved: " + row.substr(0, bar) + " -> " + row.substr(bar + 1));
    }
    // Both sides are sets, so the order in which entries are printed or listed plays no part.
    EXPECT_EQ(shown, cli) << out;
}

TEST_F(HostLists, AnOpenListFollowsTheNextRunAndSaysWhenItIsOutOfDate) {
    compare();
    EXPECT_EQ(boxes_.count(ScriptedBoxes::Kind::Offer), 1) << "an offer not taken is closed";
    EXPECT_EQ(list("window_changed_entries", "changed_list"), nullptr);
    action("lists_changed")->trigger();
    QTableView* changed = list("window_changed_entries", "changed_list");
    ASSERT_NE(changed, nullptr);
    ASSERT_EQ(changed->model()->rowCount(), 2);

    // put() also sets the time back to k_time, so both size and time agree again and only
    // touched.txt remains changed. The view opened before the run is read again below, not a new
    // one.
    put(two_ / "grown.txt", "0123456789");  // the same again
    compare();
    EXPECT_EQ(rows(changed, {0, 1}), std::vector<std::string>{"touched.txt|t"});
    auto* label = changed->parentWidget()->findChild<QLabel*>("row_count");
    EXPECT_EQ(label->text(), "1 changed entry");

    // The pair changed without a run: the list says it no longer answers it.
    ASSERT_TRUE(host::write_directory_pair(env_.paths, "/elsewhere", two_.string()));
    // The pair was written straight to the work directory, so the window has to be told before its
    // lists look at it again.
    window_->tables_replaced();
    // The cast depends on the nesting: the table sits in a page widget, and that page sits
    // directly in its subwindow.
    auto* frame = static_cast<QMdiSubWindow*>(changed->parentWidget()->parentWidget());
    EXPECT_EQ(frame->windowTitle(), "Changed entries - out of date");
    window_->mdi()->setActiveSubWindow(frame);
    EXPECT_NE(label->text().indexOf("out of date"), -1) << label->text().toStdString();
    // And nothing is copied from lists that do not answer the pair.
    pick("data_copy_missing");
    // The command stays enabled for lists that are out of date, since pick() would fail on a
    // disabled one; the refusal comes as a Stop box instead.
    ASSERT_EQ(boxes_.count(ScriptedBoxes::Kind::Stop), 1);
    EXPECT_NE(boxes_.shown().back().text.find("out of date"), std::string::npos);
    EXPECT_FALSE(fs::exists(two_ / "missing-a.txt"));
}

TEST_F(HostLists, TheDirectoriesSettingIsSavedAndGoesToTheRun) {
    // A directory whose contents are the same and whose time is not.
    put(one_ / "sub" / "in.txt", "in");
    put(two_ / "sub" / "in.txt", "in");
    // Set after the files are in place, because creating them changes the times of the directories
    // that hold them.
    set_time(one_ / "sub", k_time);
    set_time(two_ / "sub", k_time + 3600);
    auto set = [this](const char* directories) {
        QTimer::singleShot(0, [directories] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            auto* dirs = d->findChild<QComboBox*>("dir_times");
            auto* trees = qobject_cast<QCheckBox*>(d->findChild<QWidget*>("whole_trees"));
            // The box may be ticked already, since the test opens this dialog twice and the
            // settings are saved in between. Clicking it without looking would then switch whole
            // trees off.
            if (!trees->isChecked()) {
                ASSERT_FALSE(dirs->isEnabled()) << "it bears on whole trees only";
                QTest::mouseClick(trees, Qt::LeftButton);
            }
            ASSERT_TRUE(dirs->isEnabled());
            dirs->setCurrentIndex(dirs->findText(directories));
            d->findChild<QLineEdit*>("diff_tool")->setText("meld --diff %1 %2");
            QTest::mouseClick(
                d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok),
                Qt::LeftButton);
        });
        window_->edit_comparison_settings();
    };
    auto changed_names = [this] {
        compare();
        action("lists_changed")->trigger();
        std::set<std::string> names;
        for (const auto& r : rows(list("window_changed_entries", "changed_list"), {0}))
            names.insert(r);
        return names;
    };
    set("With their times");
    EXPECT_TRUE(window_->env().matching.dir_times) << "every run from now on";
    EXPECT_EQ(window_->diff_tool(), "meld --diff %1 %2");
    const auto kept = host::ui::load_comparison_settings();
    EXPECT_TRUE(kept.matching.dir_times);
    EXPECT_EQ(kept.diff_tool, "meld --diff %1 %2");
    host::Env env;  // a new window starts with them
    env.paths = env_.paths;
    // The constructor puts the saved settings into the env it is given, which is why a freshly
    // made env reads true right after.
    host::ui::HostWindow again(env, boxes_, forms_);
    EXPECT_TRUE(env.matching.dir_times);
    EXPECT_EQ(again.diff_tool(), "meld --diff %1 %2");
    // sub holds identical files and is listed for its time alone; under "By name only" it drops
    // out again further down.
    EXPECT_EQ(changed_names(), (std::set<std::string>{"grown.txt", "sub", "touched.txt"}));

    set("By name only");
    EXPECT_FALSE(host::ui::load_comparison_settings().matching.dir_times);
    EXPECT_EQ(changed_names(), (std::set<std::string>{"grown.txt", "touched.txt"}));
}

TEST_F(HostLists, CopyFromTheOnlyInOneListShowsThePlanThenCopiesWhatIsMissing) {
    compare();
    host::ui::Form* only = window_->open_form(":work:dirfile1.fsl");
    ASSERT_NE(only, nullptr);
    auto* view = only->root()->findChild<QTableView*>("FILES1");
    // The commands for the diff tool and for the second folder are not offered here, while the
    // changed list has both.
    EXPECT_EQ(
        context_menu(view),
        (std::vector<std::string>{"data_copy_selected", "data_copy_missing", "data_show_folder"}));
    // The missing two and a changed one, which this list does not replace.
    select_rows(
        view, [](const std::string& n) { return n.rfind("missing", 0) == 0 || n == "grown.txt"; });
    QString totals;
    std::vector<std::string> planned;
    on_plan([&](QDialog* d) {
        totals = d->findChild<QLabel*>("totals")->text();
        planned = rows(d->findChild<QTableView*>("plan"), {0, 2});
    });
    pick("data_copy_selected");
    // The 7 bytes are the 3 of missing-a.txt and the 4 of "missing b.txt"; grown.txt is selected
    // but not counted.
    EXPECT_TRUE(
        totals.startsWith("Copy 2 entries (7 bytes) from " + QString::fromStdString(one_.string())))
        << totals.toStdString();
    // "missing b.txt" comes first because a space sorts before a dash, and the entry left out
    // follows those to be copied.
    EXPECT_EQ(planned, (std::vector<std::string>{
                           "copy|missing b.txt", "copy|missing-a.txt",
                           "not copied|grown.txt - in Directory 2 already (Lists > Changed "
                           "entries replaces it)"}));
    EXPECT_EQ(testing_support::read_file(two_ / "missing-a.txt"), "aaa");
    EXPECT_EQ(testing_support::read_file(two_ / "missing b.txt"), "bbbb");
    struct stat st {};
    ASSERT_EQ(::stat((two_ / "missing b.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, k_time + 2) << "the time is kept";
    EXPECT_EQ(testing_support::read_file(two_ / "grown.txt"), "01234") << "not replaced";
    EXPECT_NE(window_->screen().status_line().find("2 of 2 entries copied"), std::string::npos)
        << window_->screen().status_line();
    EXPECT_EQ(boxes_.count(ScriptedBoxes::Kind::Info), 1) << "what was not copied is told";
    EXPECT_NE(boxes_.shown().back().text.find("not copied grown.txt"), std::string::npos);

    // Cancel in the plan copies nothing.
    fs::remove(two_ / "missing-a.txt");
    // The file copied above was just removed, so it is missing again and its absence afterwards
    // shows that cancelling wrote nothing.
    on_plan(nullptr, "cancel");
    pick("data_copy_missing");
    EXPECT_FALSE(fs::exists(two_ / "missing-a.txt"));
}

TEST_F(HostLists, TheChangedListReplacesWhatIsChosenButNeverANewerEntry) {
    compare();
    action("lists_changed")->trigger();
    QTableView* changed = list("window_changed_entries", "changed_list");
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(context_menu(changed),
              (std::vector<std::string>{"data_copy_selected", "data_copy_missing", "data_diff_tool",
                                        "data_show_folder", "data_show_folder_two"}));
    changed->selectAll();
    std::vector<std::string> planned;
    // grown.txt has the same time on both sides and may be replaced, while touched.txt is 60
    // seconds newer in directory two and is held back.
    on_plan([&](QDialog* d) { planned = rows(d->findChild<QTableView*>("plan"), {0, 2}); });
    pick("data_copy_selected");
    EXPECT_EQ(planned, (std::vector<std::string>{
                           "replace|grown.txt",
                           "not copied|touched.txt - newer in the target, not replaced"}));
    EXPECT_EQ(testing_support::read_file(two_ / "grown.txt"), "0123456789");
    ASSERT_EQ(boxes_.count(ScriptedBoxes::Kind::Info), 1);
    EXPECT_NE(boxes_.shown().back().text.find("touched.txt: newer in the target"),
              std::string::npos);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(two_)) left.insert(e.path().filename());
    // The full listing also shows that files missing from directory two were not brought along:
    // this command acts on the rows chosen in the changed list.
    EXPECT_EQ(left, (std::set<std::string>{"final.txt", "grown.txt", "same.txt", "touched.txt"}))
        << "nothing deleted, no temporary name left";
}

TEST_F(HostLists, StopEndsTheCopyWithTheFilesInHand) {
    // More files than the copy puts in place at once.
    const int many = 300;
    // Counting from 1000 gives names of equal length, many-1000 to many-1299, which sort by text
    // as they do by number.
    for (int i = 0; i < many; ++i) put(one_ / ("many-" + std::to_string(1000 + i)), "m");
    compare();
    dircomp::g_after_copied_entry = [this](std::size_t n) {
        auto* stop = window_->findChild<QPushButton*>("stop_run");
        ASSERT_NE(stop, nullptr) << "Stop shows on the status line while the copy runs";
        // Stop is pressed once, after the first entry; later calls only check that the button is
        // still there.
        if (n == 1) QTest::mouseClick(stop, Qt::LeftButton);
    };
    on_plan(nullptr);
    window_->mdi()->setActiveSubWindow(
        static_cast<QMdiSubWindow*>(window_->open_form(":work:dirfile1.fsl")->window()));
    pick("data_copy_missing");
    const std::set<std::string> before{"final.txt", "grown.txt", "same.txt", "touched.txt"};
    std::size_t copied = 0;
    for (const auto& e : fs::directory_iterator(two_)) {
        const std::string n = e.path().filename();
        EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
        EXPECT_NE(n[0], '.') << n << ": a temporary left";
        // Adds one for each name that was not in directory two before the copy, so the count comes
        // from the disk and not from the program's message.
        copied += !before.count(n);
    }
    EXPECT_GT(copied, 0u);
    EXPECT_LT(copied, std::size_t(many)) << "the copy went on after Stop";
    ASSERT_EQ(boxes_.count(ScriptedBoxes::Kind::Info), 1);
    // The total is 303: the 300 files, missing-a.txt, "missing b.txt" and draft.txt, whose content
    // directory two has only under another name. The number copied depends on timing, so the text
    // is built from the count on disk.
    EXPECT_EQ(
        boxes_.shown().back().text.rfind("The copy was stopped: " + std::to_string(copied) +
                                             " of " + std::to_string(many + 3) + " entries copied",
                                         0),
        0u)
        << boxes_.shown().back().text;
    EXPECT_EQ(window_->findChild<QPushButton*>("stop_run"), nullptr);
}

TEST_F(HostLists, TheDiffToolAndTheFolderGetThePathsAsWordsOfTheirOwn) {
    // A name a shell would split and a dash would make an option of, with a
    // byte that is not UTF-8.
    const std::string odd = "-x y\xff$(touch pwned).txt";
    put(one_ / odd, "one side");
    put(two_ / odd, "the other");
    const fs::path bin = dir_ / "bin";
    for (const char* p : {"meld", "mytool", "xdg-open"}) fake_program(bin, p);
    // Has to come before any command that starts a program, or the scripts would not be found.
    put_on_path(bin);
    compare();
    action("lists_changed")->trigger();
    QTableView* changed = list("window_changed_entries", "changed_list");
    ASSERT_NE(changed, nullptr);
    // The row is found by the readable start of the name, since the byte 0xff has no exact form in
    // the displayed text. The paths below are built from the raw bytes, so the arguments are
    // compared byte for byte.
    int row = -1;
    for (int r = 0; r < changed->model()->rowCount(); ++r)
        if (changed->model()->index(r, 0).data().toString().startsWith("-x y")) row = r;
    ASSERT_GE(row, 0);
    changed->setCurrentIndex(changed->model()->index(row, 0));
    const std::string p1 = (one_ / odd).string(), p2 = (two_ / odd).string();

    // The setting is split into words first and the paths are put in afterwards: --left=%1 stays
    // one word although the path holds spaces, and the quotes keep "--title=a b" together.
    const struct {
        const char* setting;
        std::vector<std::string> argv;
    } cases[] = {
        {"", {p1, p2}},  // meld, the first of the three found
        {"mytool --left=%1 '--title=a b' %2", {"--left=" + p1, "--title=a b", p2}},
        {"mytool -L", {"-L", p1, p2}},  // named neither: the two go last
    };
    for (const auto& c : cases) {
        // Set in the comparison settings, as a user does.
        QTimer::singleShot(0, [&c] {
            auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            d->findChild<QLineEdit*>("diff_tool")->setText(c.setting);
            QTest::mouseClick(
                d->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok),
                Qt::LeftButton);
        });
        window_->edit_comparison_settings();
        ASSERT_EQ(window_->diff_tool(), c.setting);
        pick("data_diff_tool");
        EXPECT_EQ(recorded_argv(), c.argv) << c.setting;
    }
    // A shell given this name would run its touch command and leave a file in its working
    // directory, so both likely places are checked.
    EXPECT_FALSE(fs::exists(dir_ / "work" / "pwned"));
    EXPECT_FALSE(fs::exists("pwned"));

    // The fake xdg-open receives a single argument, the directory that holds the current row's
    // entry on that side.
    pick("data_show_folder");
    EXPECT_EQ(recorded_argv(), std::vector<std::string>{one_.string()});
    pick("data_show_folder_two");
    EXPECT_EQ(recorded_argv(), std::vector<std::string>{two_.string()});
}

TEST(DiffToolCommand, RefusesWhatItCannotRun) {
    std::string why;
    // The quote is never closed, so no words can be made of the setting: the result is empty and
    // why carries the reason.
    EXPECT_TRUE(dircomp::diff_tool_argv("meld '%1 %2", "a", "b", why).empty());
    EXPECT_NE(why.find("cannot be read"), std::string::npos) << why;
    const char* old = ::getenv("PATH");
    // Copied before setenv, which may make the pointer from getenv invalid.
    const std::string kept = old ? old : "";
    ::setenv("PATH", "/nonexistent", 1);
    // Cleared so that the reason from the first refusal cannot stand in for the second.
    why.clear();
    // With no tool set, PATH is searched, and here it leads nowhere. The check does not end the
    // test when it fails, so PATH is put back in either case.
    EXPECT_TRUE(dircomp::diff_tool_argv("", "a", "b", why).empty());
    ::setenv("PATH", kept.c_str(), 1);
    EXPECT_NE(why.find("meld, kdiff3 and kompare"), std::string::npos) << why;
}

}  // namespace
