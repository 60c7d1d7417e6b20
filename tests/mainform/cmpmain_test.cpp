// The main form on real widgets: defaults and the posted pair, compare
// fields, the directory check, the compare button, Exit, the status line over
// Exit, the steps page, About and stage_form, and the page's layout.
#include "mainform/cmpmain.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCompleter>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QtMath>

#include <gtest/gtest.h>

#include "compare/compare_run.h"
#include "eventually.h"
#include "host/listing/env.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/field_text.h"
#include "host/tables/setup.h"
#include "host/tables/table.h"
#include "host/tables/work_dir_lock.h"
#include "host/ui/form_objects.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "host/ui/message_boxes.h"
#include "mainform/exit_picture.h"
#include "scripted_boxes.h"
#include "sides/snapshot.h"
#include "temp_dir.h"

using namespace host::ui;
using dircomp::CmpMain;
using testing_support::eventually;
using testing_support::ScriptedBoxes;
using testing_support::TempDir;

namespace {

// Stands in for about.fsl: a form that closes when its button is pressed.
class StandInForm : public Form {
  public:
    // Builds one small page with a single button named Close, found by that name in the About
    // test, which also checks the form's name.
    explicit StandInForm(HostWindow& h) : Form(h, "about.fsl") {
        QWidget* p = add_page(2, 1, dark_cyan());
        auto* b = add_button(p, "Close", {0.1, 0.1, 1, 0.3});
        // Pressing the button closes the form, which is what hands control back to the form that
        // opened it.
        on_pushButton(b, [this](Event&) { close(); });
    }
};

// Gives each test its own temporary directory, tables, form registry and shown window, with the
// main form already open. Tests act through real mouse and key events on the widgets, then look at
// the form's fields, the recorded boxes, the screen's messages and beeps, and the tables on disk.
class MainForm : public testing::Test {
  protected:
    // Goes through start() so that a derived fixture can open the same form with another kind of
    // message box.
    void SetUp() override { start(boxes_); }
    // The steps depend on each other: the work directory must exist before the pair is written to
    // it, and the pair and both registrations must be in place before the form is opened. A failed
    // ASSERT returns from here, and the test body is then not run.
    void start(MessageBoxes& boxes) {
        env_.paths = host::HostPaths(dir_.path());
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        // The first directory will exist and the second will not. Several tests rely on this,
        // since a check run on the untouched second field would have to report it.
        ASSERT_TRUE(host::write_directory_pair(env_.paths, one_.string(), "/no/such/dir"));
        // Gives the first side one file, so a comparison has something to list there.
        testing_support::write_file(one_ / "a.txt", "a");
        dircomp::register_cmpmain(forms_);
        forms_.add("about.fsl", [](HostWindow& h) { return std::make_unique<StandInForm>(h); });
        window_ = std::make_unique<HostWindow>(env_, boxes, forms_);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        // Qt reports no focus widget for the application while none of its windows is active, so
        // the focus checks in the tests need this.
        QApplication::setActiveWindow(window_.get());
        // The cast is unchecked and relies on this path being registered for CmpMain. A null
        // result stays null through it and is caught by the next line.
        form_ = static_cast<CmpMain*>(window_->open_form(dircomp::k_cmpmain_path));
        ASSERT_NE(form_, nullptr);
    }
    // The window goes first, while the environment, boxes and registry it was built with are still
    // alive. Objects left to deleteLater() are then deleted here, since no event loop runs between
    // tests to do it.
    void TearDown() override {
        window_.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Looks a widget up by object name on one page; pages count from 1. A missing name or wrong
    // type is recorded as a failure with the name, and null is returned, because ASSERT cannot be
    // used in a function that returns a value.
    template <class W>
    W* find(const char* name, int page = 1) {
        auto* w = form_->page_widget(page)->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    QLineEdit* dir_field(const char* name) { return find<QLineEdit>(name); }
    // Opens the table afresh on each call, so it shows what has reached the disk and not what the
    // form's fields hold. Column 0 is the first directory and column 1 the second.
    host::Row posted() {
        auto t = host::Table::open(env_.paths.work_dir() / "DIRCOMP.DB").value();
        return t.rows(0, 1).value()[0];
    }
    void click(const char* name, int page = 1) {
        QTest::mouseClick(find<QPushButton>(name, page), Qt::LeftButton);
    }
    // Types a new value into a directory field and leaves it with Tab. The
    // keys go in one at a time with the window's events handled after each,
    // as when a user types: the completion list opens and closes on the way,
    // and the window system's activation of it must be handled while it is
    // open. Handled later (by the next event loop, a comparison run's), it
    // leaves the closed list the active window, the form's window inactive,
    // and the next value is never taken from the field.
    void enter(const char* field, const std::string& value) {
        auto* e = dir_field(field);
        e->setFocus();
        // With the old text selected, the first key typed replaces it.
        e->selectAll();
        // An empty value has no keys to type, so the selected text is deleted instead.
        if (value.empty()) QTest::keyClick(e, Qt::Key_Delete);
        for (const QChar ch : QString::fromStdString(value)) {
            QTest::keyClicks(e, QString(ch));
            QApplication::processEvents();
        }
        // Leaving the field is what hands the new value to the form and starts the directory
        // check.
        QTest::keyClick(e, Qt::Key_Tab);
    }

    // Declared first because one_ is initialised from it; it is also destroyed last, after
    // everything that uses files in it.
    TempDir dir_;
    std::filesystem::path one_ = dir_ / "one";
    host::Env env_;
    // Keeps a record of the boxes shown and gives the scripted answers, so no box waits for a
    // user.
    ScriptedBoxes boxes_;
    FormRegistry forms_;
    std::unique_ptr<HostWindow> window_;
    // Not owned by the fixture. It dangles once the form is deleted, so tests that close the form
    // watch it through a QPointer.
    CmpMain* form_ = nullptr;
};

TEST_F(MainForm, OpensMaximizedInEditModeWithTheDefaultsAndThePairLastPosted) {
    EXPECT_TRUE(form_->ismaximized());
    EXPECT_TRUE(form_->record()->in_edit_mode());
    EXPECT_EQ(form_->current_page(), 1);
    EXPECT_EQ(dir_field("Directory_one")->text().toStdString(), one_.string());
    EXPECT_EQ(dir_field("Directory_two")->text(), "/no/such/dir");
    EXPECT_EQ(form_->field("xname")->text(), "Name");
    EXPECT_EQ(form_->field("xsize")->text(), "Size");
    // Of the five compare fields this one starts blank, so its box starts unchecked.
    EXPECT_TRUE(form_->field("xattributes")->is_blank());
    EXPECT_EQ(form_->field("xdate")->text(), "Date");
    EXPECT_EQ(form_->field("xtime")->text(), "Time");
    EXPECT_EQ(form_->field("sub_dir_option")->text(), "No");
    EXPECT_TRUE(find<QRadioButton>("sub_dir_option_No")->isChecked());
    EXPECT_TRUE(boxes_.shown().empty());
    // Directory_two comes first in the page's object order, so this also shows that the keyboard
    // order does not follow that order.
    EXPECT_EQ(QApplication::focusWidget(), dir_field("Directory_one")) << "first in keyboard order";
}

TEST_F(MainForm, ACompareBoxUncheckedIsBlankAndCheckedAgainIsItsLabelExactly) {
    for (const char* name : {"xname", "xsize", "xattributes", "xdate", "xtime"}) {
        auto* box = find<QCheckBox>((std::string(name) + "_box").c_str());
        const std::string label = box->text().toStdString();
        // Brings each box to checked first, whatever its default, so that the three checks below
        // start from the same state. With the defaults this click happens just for xattributes.
        if (!box->isChecked()) QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(form_->field(name)->text(), label) << name;
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_TRUE(form_->field(name)->is_blank()) << name;
        QTest::mouseClick(box, Qt::LeftButton);
        EXPECT_EQ(form_->field(name)->text(), label) << name;
    }
}

TEST_F(MainForm, ADirectoryChangeIsCheckedAndAMissingOneIsReported) {
    testing_support::write_file(dir_ / "two" / "b.txt");
    const std::string two = (dir_ / "two").string();
    struct Case {
        const char* name;
        std::string value;
        std::string reason;  // on the status line; "" when found
    } cases[] = {
        {"existing directory", two, ""},
        {"trailing separator", two + "/", ""},
        {"missing path", (dir_ / "gone").string(),
         (dir_ / "gone").string() + ": no such directory"},
        {"a plain file", (dir_ / "two" / "b.txt").string(),
         (dir_ / "two" / "b.txt").string() + " is a file, but not a snapshot"},
        // The reason goes once a value passes.
        {"existing directory again", two, ""},
    };
    auto* field = dir_field("Directory_two");
    for (const auto& c : cases) {
        const int beeps = window_->screen().beeps();
        const auto boxes = boxes_.shown().size();
        enter("Directory_two", c.value);
        EXPECT_EQ(form_->field("Directory_two")->text(), c.value) << c.name << ": value kept";
        if (c.reason.empty()) {
            EXPECT_EQ(window_->screen().beeps(), beeps) << c.name;
            EXPECT_EQ(boxes_.shown().size(), boxes) << c.name;
            EXPECT_NE(QApplication::focusWidget(), field) << c.name;
            EXPECT_EQ(window_->screen().status_line(), "") << c.name;
            continue;
        }
        EXPECT_EQ(window_->screen().beeps(), beeps + 1) << c.name;
        ASSERT_EQ(boxes_.shown().size(), boxes + 1) << c.name;
        EXPECT_EQ(boxes_.shown().back().kind, ScriptedBoxes::Kind::Stop);
        EXPECT_EQ(boxes_.shown().back().title, "Error");
        EXPECT_EQ(boxes_.shown().back().text,
                  "The requested directory couldnot be found...Please correct...");
        EXPECT_EQ(window_->screen().status_line(), c.reason) << c.name;
        EXPECT_TRUE(eventually([&] { return QApplication::focusWidget() == field; })) << c.name;
        // Leaving it again unchanged checks it again, each time.
        for (int k = 1; k <= 2; ++k) {
            QTest::keyClick(field, Qt::Key_Tab);
            EXPECT_EQ(boxes_.shown().size(), boxes + 1 + k) << c.name << ", leave " << k;
            EXPECT_TRUE(eventually([&] { return QApplication::focusWidget() == field; }));
        }
    }
}

// Another machine's directory, through a private sshd on 127.0.0.1, a
// snapshot file and a directory rclone lists: each checked when entered (but
// rclone's, which the run reports on), and compared.
TEST_F(MainForm, ARemoteDirectoryOrASnapshotIsCheckedAndCompared) {
    TempDir sshd;
    const std::string script = DIRCOMP_TEST_SSHD;
    int rc = std::system((script + " start " + sshd.path().string() + " >/dev/null").c_str());
    if (WIFEXITED(rc) && WEXITSTATUS(rc) == 77) GTEST_SKIP() << "sshd cannot start here";
    ASSERT_EQ(rc, 0);
    struct Stop {
        std::string command;
        ~Stop() { std::ignore = std::system(command.c_str()); }
    } stop{script + " stop " + sshd.path().string()};
    env_.ssh = "ssh -F " + (sshd / "ssh_config").string();
    env_.remote_dircomp = "/nonexistent";  // listed by find there

    testing_support::write_file(dir_ / "two" / "b.txt", "bb");
    const std::string two = (dir_ / "two").string();
    const auto snap = dir_ / "two.snapshot";
    {
        auto w = host::sqlite_snapshot_writer(snap);
        ASSERT_TRUE(w);
        ASSERT_TRUE(host::take_snapshot(dir_ / "two", *w.value(), "test"));
    }
    testing_support::write_file(dir_ / "plain.txt", "not a snapshot");
    struct Case {
        const char* name;
        std::string value;
        const char* refusal;  // nullptr: accepted
    } cases[] = {
        {"remote directory", "dircomp-test:" + two, nullptr},
        // The other machine answered: the path is not found there, and why
        // is on the status line.
        {"missing remote directory", "dircomp-test:" + (dir_ / "gone").string(),
         "The requested directory couldnot be found...Please correct..."},
        {"refused login", "dircomp-stranger:" + two, "Permission denied"},
        {"snapshot file", snap.string(), nullptr},
        // A directory rclone lists (its local backend here), as the command
        // line takes it.
        {"rclone side", "rclone:" + two, nullptr},
        // Straight after a run with a snapshot side, the check still reports.
        {"a file that is no snapshot", (dir_ / "plain.txt").string(),
         "The requested directory couldnot be found...Please correct..."},
        {"snapshot file again", snap.string(), nullptr},
        {"missing local directory", (dir_ / "gone").string(),
         "The requested directory couldnot be found...Please correct..."},
    };
    for (const auto& c : cases) {
        const auto boxes = boxes_.shown().size();
        enter("Directory_two", c.value);
        if (!c.refusal) {
            EXPECT_EQ(boxes_.shown().size(), boxes) << c.name;
            // The comparison lists the side as it stands there.
            click("compare_button");
            auto t = host::Table::open(dir_ / "files2.db");
            ASSERT_TRUE(t) << c.name;
            auto rows = t.value().rows();
            ASSERT_EQ(rows.value().size(), 1u) << c.name;
            EXPECT_EQ(rows.value()[0][0], host::Value(std::string("b.txt"))) << c.name;
            // Back into edit mode for the next value ("Edit data" toggles).
            for (int k = 0; k < 2 && !form_->record()->in_edit_mode(); ++k)
                window_->edit_data_action()->trigger();
            ASSERT_TRUE(form_->record()->in_edit_mode()) << c.name;
        } else {
            ASSERT_EQ(boxes_.shown().size(), boxes + 1) << c.name;
            EXPECT_NE(boxes_.shown().back().text.find(c.refusal), std::string::npos)
                << c.name << ": " << boxes_.shown().back().text;
            if (std::string(c.name) == "missing remote directory") {
                EXPECT_NE(window_->screen().status_line().find("no such directory on dircomp-test"),
                          std::string::npos)
                    << window_->screen().status_line();
            }
        }
    }
}

// A server that accepts the connection and never answers, on 127.0.0.1.
class SilentServer {
  public:
    SilentServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0 ||
            ::listen(fd_, 8) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) return;
                std::lock_guard g(m_);
                held_.push_back(c);
            }
        });
    }
    ~SilentServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
        for (int c : held_) ::close(c);
    }
    int port() const { return port_; }
    std::size_t accepted() {
        std::lock_guard g(m_);
        return held_.size();
    }
    // True once every connection has been closed by the client (what it
    // sent, its greeting, read and dropped).
    bool all_closed() {
        std::lock_guard g(m_);
        for (int c : held_) {
            char b[512];
            ssize_t n;
            while ((n = ::recv(c, b, sizeof b, MSG_DONTWAIT)) > 0) {
            }
            if (n != 0) return false;
        }
        return !held_.empty();
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::vector<int> held_;
};

// A listing of a server that never answers goes on until Stop: then ssh
// ends, with its process group, and the run says it was stopped, at once,
// not after the connection's own time limit (60 s here, the command's own).
TEST_F(MainForm, StopEndsARunOnAServerThatNeverAnswers) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    env_.ssh = "ssh -p " + std::to_string(server.port()) +
               " -o ConnectTimeout=60 -o BatchMode=yes -o StrictHostKeyChecking=no"
               " -o UserKnownHostsFile=/dev/null";
    // Posted before, so the run takes the pair as it stands, unchecked.
    ASSERT_TRUE(host::write_directory_pair(env_.paths, one_.string(), "127.0.0.1:/srv/data"));
    ASSERT_TRUE(form_->record()->load());
    QPushButton* stop = nullptr;
    std::chrono::steady_clock::time_point stopped;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        stop = window_->findChild<QPushButton*>("stop_run");
        if (!stop || server.accepted() == 0) return;
        poll.stop();
        stopped = std::chrono::steady_clock::now();
        QTest::mouseClick(stop, Qt::LeftButton);
    });
    poll.start(20);
    click("compare_button");
    const auto took = std::chrono::steady_clock::now() - stopped;
    ASSERT_EQ(server.accepted(), 1u) << "ssh reached the server";
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(window_->screen().status_line(), dircomp::k_stopped_message);
    EXPECT_EQ(boxes_.count(ScriptedBoxes::Kind::ErrorShow), 0) << "a stop is no error";
    EXPECT_TRUE(eventually([&] { return server.all_closed(); }, std::chrono::milliseconds(1000)))
        << "ssh is gone";
    EXPECT_EQ(host::field_text(host::read_directory_pair(env_.paths)->two), "127.0.0.1:/srv/data");
}

// Leaving a HOST:PATH field checks it off the GUI thread: the status line
// says what it waits for, the window paints, and Esc ends the check without
// a box; the value is checked again when next left.
TEST_F(MainForm, EscEndsTheCheckOfAnotherMachineThatNeverAnswers) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    env_.ssh = "ssh -p " + std::to_string(server.port()) +
               " -o ConnectTimeout=60 -o BatchMode=yes -o StrictHostKeyChecking=no"
               " -o UserKnownHostsFile=/dev/null";
    const std::string value = "127.0.0.1:/srv/data";
    std::string said;
    bool painted = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (server.accepted() == 0) return;
        poll.stop();
        said = window_->screen().status_line();
        painted = true;  // the GUI thread runs timers meanwhile
        QTest::keyClick(window_.get(), Qt::Key_Escape);
    });
    poll.start(20);
    enter("Directory_two", value);
    EXPECT_TRUE(painted);
    EXPECT_EQ(said, "checking " + value + " over ssh (Esc stops)...");
    EXPECT_TRUE(boxes_.shown().empty()) << "a stop is no error";
    EXPECT_EQ(window_->screen().status_line(), "the check of " + value + " was stopped");
    EXPECT_TRUE(eventually([&] { return server.all_closed(); }, std::chrono::milliseconds(1000)));
    EXPECT_TRUE(
        eventually([&] { return QApplication::focusWidget() == dir_field("Directory_two"); }));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Stop while the run waits for another run's lock on the working directory:
// the status line says it was stopped, and no box opens.
TEST_F(MainForm, StopWhileWaitingForTheLockIsNoError) {
    auto held = host::WorkDirLock::take(env_.paths);
    ASSERT_TRUE(held && held->held());
    window_->screen().on_message = [&](std::string_view text) {
        if (dircomp::is_waiting_message(text))
            QTimer::singleShot(0, [&] {
                if (auto* stop = window_->findChild<QPushButton*>("stop_run"))
                    QTest::mouseClick(stop, Qt::LeftButton);
            });
    };
    click("compare_button");
    window_->screen().on_message = nullptr;
    EXPECT_EQ(window_->screen().status_line(), dircomp::k_stopped_message);
    EXPECT_EQ(boxes_.count(ScriptedBoxes::Kind::ErrorShow), 0);
    EXPECT_EQ(window_->screen().beeps(), 0);
}

TEST_F(MainForm, LeavingADirectoryFieldUnchangedRunsNoCheck) {
    auto* e = dir_field("Directory_two");  // holds a missing directory
    e->setFocus();
    QTest::keyClick(e, Qt::Key_Tab);
    // Return is tried as well as Tab, on the other field, which is also unchanged.
    QTest::keyClick(dir_field("Directory_one"), Qt::Key_Return);
    EXPECT_EQ(window_->screen().beeps(), 0);
    EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(MainForm, TheDirectoryFieldsTakeEightyCharactersAtMost) {
    // The field drops what is typed past its limit: of 100 characters the first 80 stay. They name
    // no directory, but this test looks just at the text kept.
    enter("Directory_one", std::string(100, 'x'));
    EXPECT_EQ(form_->field("Directory_one")->text(), std::string(80, 'x'));
}

// The completions offered for the text typed so far, as whole paths.
std::vector<std::string> offered(QCompleter* c) {
    std::vector<std::string> paths;
    // This is the completer's filtered model, so its rows are the matches for the present prefix
    // and not the whole source model.
    auto* m = c->completionModel();
    for (int r = 0; r < m->rowCount(); ++r)
        paths.push_back(m->index(r, 0).data(c->completionRole()).toString().toStdString());
    return paths;
}

TEST_F(MainForm, DirectoryCompletionsAreOnlyDirectoriesThatFitTheField) {
    const std::string base = (dir_ / "c").string() + "/";
    // Leaves room for a name: with a base of 69 characters, the 79 character path still gets the d
    // and nine more. A base longer than the path would make the unsigned subtraction below wrap
    // round.
    ASSERT_LT(base.size(), 70u);
    // Whole paths of 79, 80 and 81 characters, and a file beside them.
    auto path_of = [&](std::size_t length) {
        // The base, one d and the padding add up to the length asked for. With a base of 30 and a
        // length of 79, the padding is 48.
        return base + "d" + std::string(length - base.size() - 1, 'x');
    };
    for (std::size_t length : {79, 80, 81}) std::filesystem::create_directories(path_of(length));
    // Starts with the typed d as the directories do, so it would be offered if files were not left
    // out.
    testing_support::write_file(base + "d.txt");

    auto* e = dir_field("Directory_one");
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, QString::fromStdString(base + "d"));
    QCompleter* c = e->completer();
    ASSERT_NE(c, nullptr);
    // The entries are not there at once after typing, so the test waits for both the matches and
    // the open list.
    EXPECT_TRUE(eventually([&] { return !offered(c).empty() && c->popup()->isVisible(); }));
    // The 81 character path exists but is missing here, because it would not fit the field's 80
    // characters.
    EXPECT_EQ(offered(c), (std::vector<std::string>{path_of(79), path_of(80)}));

    // Tab in the list takes the highlighted one, whole, and leaves the field
    // with the change handled, as Tab does with the list closed.
    QTest::keyClick(c->popup(), Qt::Key_Down);
    // While the list is open it receives the keys, so they are sent to it and not to the field.
    QTest::keyClick(c->popup(), Qt::Key_Tab);
    EXPECT_FALSE(c->popup()->isVisible());
    EXPECT_EQ(form_->field("Directory_one")->text(), path_of(79));
    EXPECT_EQ(QApplication::focusWidget(), dir_field("Directory_two"));
    // The completed path exists, so the check made on leaving the field has nothing to report.
    EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(MainForm, TheDirectoryOneCompletionsOpenClearOfDirectoryTwo) {
    const std::string base = (dir_ / "c").string() + "/";
    for (const char* name : {"d1", "d2", "d3", "d4", "d5", "d6"})
        std::filesystem::create_directories(base + name);
    auto* one = dir_field("Directory_one");
    auto* two = dir_field("Directory_two");
    one->setFocus();
    one->selectAll();
    QTest::keyClicks(one, QString::fromStdString(base + "d"));
    QWidget* popup = one->completer()->popup();
    ASSERT_TRUE(eventually([&] { return popup->isVisible(); }));
    const QRect list = popup->geometry();
    // The list is a window of its own with its geometry in screen coordinates, so both fields are
    // mapped to the screen before they are compared with it.
    const QRect field_one(one->mapToGlobal(QPoint(0, 0)), one->size());
    const QRect field_two(two->mapToGlobal(QPoint(0, 0)), two->size());
    EXPECT_FALSE(list.intersects(field_two)) << "the list covers Directory 2";
    EXPECT_FALSE(list.intersects(field_one)) << "the list covers what is typed";
    // QRect::bottom() is the last row inside the rectangle. A list at top 100 with height 60 has
    // bottom 159, so it touches a field whose top is 160 with no gap or overlap.
    EXPECT_EQ(list.bottom() + 1, field_one.top()) << "opens just above Directory 1";
    // Fitting above the field must not squeeze the list flat: at least three of the six entries
    // have to show.
    EXPECT_GE(list.height(), 3 * static_cast<QAbstractItemView*>(popup)->sizeHintForRow(0));
    // Typing on keeps it there.
    QTest::keyClick(popup, Qt::Key_1);
    EXPECT_TRUE(
        eventually([&] { return popup->isVisible() && !popup->geometry().intersects(field_two); }));
}

TEST_F(MainForm, CompareRunsTheComparisonPostsThePairAndEndsEditMode) {
    testing_support::write_file(dir_ / "two" / "a.txt", "a");
    enter("Directory_two", (dir_ / "two").string());
    click("compare_button");

    EXPECT_EQ(posted()[1], host::Value((dir_ / "two").string()));
    EXPECT_EQ(posted()[0], host::Value(one_.string()));
    EXPECT_FALSE(form_->record()->in_edit_mode());
    EXPECT_TRUE(dir_field("Directory_one")->isReadOnly());
    EXPECT_TRUE(std::filesystem::exists(dir_ / "files1.db") ||
                std::filesystem::exists(dir_ / "FILES1.DB"));
    const auto& m = window_->screen().messages();
    ASSERT_GE(m.size(), 4u);
    EXPECT_EQ(m[0], "Get dir 1 file names...");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the arrow again";
    EXPECT_EQ(window_->screen().shape(), host::MouseShape::Arrow);
    if (boxes_.count(ScriptedBoxes::Kind::ErrorShow) == 0) {
        // The normal end: one line on what the run found.
        EXPECT_EQ(window_->screen().status_line().substr(0, 6), "Found ");
        EXPECT_EQ(window_->screen().beeps(), 0);
    } else {
        EXPECT_EQ(boxes_.count(ScriptedBoxes::Kind::ErrorShow), 1);  // the failure path
        EXPECT_EQ(window_->screen().beeps(), 1);
        EXPECT_EQ(window_->screen().status_line(), m.back());
        EXPECT_NE(m.back(), "");
    }
    // The host's "Edit data" puts the record back into edit mode.
    window_->edit_data_action()->trigger();
    EXPECT_TRUE(form_->record()->in_edit_mode());
}

TEST_F(MainForm, ExitYesPostsAndClosesOtherAnswersChangeNothing) {
    // Yes comes last because it closes the form, and the other answers need it open.
    struct {
        const char* answer;
        bool closes;
    } cases[] = {{"No", false}, {"Cancel", false}, {"Yes", true}};
    enter("Directory_two", (dir_ / "gone").string());  // refused, and kept
    for (const auto& c : cases) {
        boxes_.answer(c.answer);
        click("Exit");
        EXPECT_EQ(boxes_.shown().back().title, "System Exit Verification");
        EXPECT_EQ(boxes_.shown().back().text, "Do you really wish to quit?");
        if (!c.closes) {
            EXPECT_TRUE(form_->is_open()) << c.answer;
            EXPECT_TRUE(form_->record()->in_edit_mode()) << c.answer;
            // The table still holds the pair from start(), although the field shows the new value.
            EXPECT_EQ(posted()[1], host::Value(std::string("/no/such/dir"))) << c.answer;
        }
    }
    // After Yes the value is posted even though the directory check refused it.
    EXPECT_EQ(posted()[1], host::Value((dir_ / "gone").string()));
    // Taken while the closed form still exists; the pointer turns null when the form is really
    // deleted, which the next line waits for.
    QPointer<Form> f(form_);
    EXPECT_TRUE(eventually([&] { return !f; }));
}

TEST_F(MainForm, ThePointerOverExitSetsTheStatusLineAndLeavingClearsIt) {
    auto* exit = find<QPushButton>("Exit");
    QEnterEvent enter(QPointF(5, 5), exit->mapToGlobal(QPointF(5, 5)),
                      exit->mapToGlobal(QPointF(5, 5)));
    // The events are sent straight to the button, so the test does not depend on where the real
    // pointer is.
    QApplication::sendEvent(exit, &enter);
    EXPECT_EQ(window_->screen().status_line(), "Exit Corvane Processing");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(exit, &leave);
    EXPECT_EQ(window_->screen().status_line(), "");
}

TEST_F(MainForm, StepsExplainedAndBackKeepsEveryValue) {
    QTest::mouseClick(find<QCheckBox>("xname_box"), Qt::LeftButton);
    QTest::mouseClick(find<QCheckBox>("xattributes_box"), Qt::LeftButton);
    auto* yes = find<QRadioButton>("sub_dir_option_Yes");
    // Clicks near the left edge at half height, on the round mark. The middle of a wide radio
    // button may lie beyond its label, where a click does nothing.
    QTest::mouseClick(yes, Qt::LeftButton, {}, QPoint(8, yes->height() / 2));
    click("Steps_Explained");
    EXPECT_EQ(form_->current_page(), 2);
    click("Return_to_Main_Form", 2);
    EXPECT_EQ(form_->current_page(), 1);
    // The three values checked here all differ from the defaults, so a page change that set the
    // defaults again would show.
    EXPECT_TRUE(form_->field("xname")->is_blank());
    EXPECT_EQ(form_->field("xattributes")->text(), "Attributes");
    EXPECT_EQ(form_->field("sub_dir_option")->text(), "Yes");
    EXPECT_TRUE(form_->record()->in_edit_mode());
}

TEST_F(MainForm, AboutFromEitherPageReturnsToThatPageMaximizedWithTheOptionsKept) {
    // The default is Size, so a blank field after the return proves that the defaults were not set
    // again.
    QTest::mouseClick(find<QCheckBox>("xsize_box"), Qt::LeftButton);
    for (int page : {1, 2}) {
        form_->movetopage(page);
        form_->window()->showNormal();  // stage_form maximizes a caller that is not
        // The click on About does not return until the other form has closed, so the closing click
        // must be queued beforehand. It runs in the event loop that waits for that form.
        QTimer::singleShot(0, [&] {
            Form* about = window_->active_form();
            ASSERT_NE(about, form_);
            ASSERT_EQ(about->name(), "about.fsl");
            QTest::mouseClick(about->page_widget(1)->findChild<QPushButton*>("Close"),
                              Qt::LeftButton);
        });
        click("About", page);
        EXPECT_EQ(form_->current_page(), page);
        EXPECT_TRUE(form_->ismaximized()) << page;
        EXPECT_EQ(window_->active_form(), form_);
        EXPECT_TRUE(form_->field("xsize")->is_blank()) << "arrive does not run again";
        EXPECT_EQ(form_->field("xname")->text(), "Name");
    }
}

TEST_F(MainForm, AShowButtonForAFormNotCarriedShowsTheHostsReport) {
    click("show_button_2");  // dirfile1.fsl is not in this test's registry
    // The missing form gives one reported error, and the main form stays open and maximized.
    ASSERT_EQ(boxes_.count(ScriptedBoxes::Kind::ErrorShow), 1);
    EXPECT_NE(boxes_.shown().back().text.find("dirfile1.fsl"), std::string::npos);
    EXPECT_TRUE(form_->ismaximized());
}

TEST_F(MainForm, PageObjectsStandWhereTheLayoutPutsThem) {
    struct {
        const char* name;
        InchRect at;
    } cases[] = {
        {"title", {1.500, 0.083, 3.292, 0.219}},
        {"Directory_one", {1.604, 0.438, 5.022, 0.198}},
        {"Directory_two", {1.604, 0.698, 5.022, 0.198}},
        {"options_box", {0.594, 0.958, 1.479, 2.042}},
        {"compare_button", {3.773, 1.083, 1.917, 0.313}},
        {"show_button_3", {3.156, 2.656, 0.521, 0.313}},
        {"caption_2", {3.781, 2.276, 2.750, 0.198}},
        {"sub_directory_box", {0.188, 3.094, 3.208, 0.833}},
        {"Exit", {5.565, 3.250, 1.073, 0.500}},
        {"marker_4", {3.073, 0.938, 0.313, 0.344}},
    };
    for (const auto& c : cases) {
        auto* w = find<QWidget>(c.name);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->geometry(), inch_rect(c.at.x, c.at.y, c.at.w, c.at.h)) << c.name;
    }
    EXPECT_EQ(form_->page_widget(1)->size(), inch_size(6.667, 4.146));
    EXPECT_EQ(find<QLabel>("title")->font().pointSizeF(), 14);
    EXPECT_TRUE(find<QLabel>("title")->font().bold());
    // Later objects lie above earlier ones, in the page's object order. The host's focus ring
    // and its note of the settings in force are none of them.
    std::vector<std::string> order;
    for (auto* o : form_->page_widget(1)->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->objectName().isEmpty() &&
                                                 w->objectName() != "focus_ring" &&
                                                 w->objectName() != "settings_note")
            order.push_back(w->objectName().toStdString());
    const std::vector<std::string> expected = {"Directory_two",
                                               "label_2",
                                               "label_1",
                                               "Directory_one",
                                               "title",
                                               "show_button_1",
                                               "caption_1",
                                               "caption_2",
                                               "show_button_2",
                                               "caption_3",
                                               "show_button_3",
                                               "compare_button",
                                               "Exit",
                                               "options_box",
                                               "sub_directory_box",
                                               "marker_1",
                                               "line_1",
                                               "line_2",
                                               "marker_2",
                                               "line_3",
                                               "line_4",
                                               "marker_3",
                                               "line_5",
                                               "marker_4",
                                               "line_7",
                                               "line_6",
                                               "marker_5",
                                               "Steps_Explained",
                                               "About"};
    EXPECT_EQ(order, expected);
}

// Also run at 125%, 150% and 200% (see CMakeLists.txt): thin lines vanished
// at fractional scales.
TEST_F(MainForm, EveryLineShowsAtThisScale) {
    QWidget* page = form_->page_widget(1);
    // The grabbed picture is in device pixels, while widget geometry is in logical ones; the ratio
    // converts between them.
    const QImage img = page->grab().toImage();
    const double ratio = img.devicePixelRatio();
    const auto lines = page->findChildren<LineObject*>(QRegularExpression("^line_"));
    // Without the count, a changed name would leave the loop with fewer lines, or none, and the
    // test would still pass.
    ASSERT_EQ(lines.size(), 7);
    for (auto* l : lines) {
        const QRect logical(l->mapTo(page, QPoint(0, 0)), l->size());
        // Rounds outwards so that a line on a fraction of a pixel is covered whole. At 1.25, a
        // line one pixel wide at logical x 3 spans 3.75 to 5, so device columns 3 and 4 are
        // searched.
        const QRect r(QPoint(qFloor(logical.left() * ratio), qFloor(logical.top() * ratio)),
                      QPoint(qCeil((logical.right() + 1) * ratio) - 1,
                             qCeil((logical.bottom() + 1) * ratio) - 1));
        int dark = 0;
        // Counts the near black pixels in that rectangle, leaving out what falls outside the
        // picture.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (img.rect().contains(x, y) && qGray(img.pixel(x, y)) < 64) ++dark;
        // At least most of its length in pixels.
        const int length = static_cast<int>(std::max(r.width(), r.height()));
        // Three quarters in whole numbers: a length of 100 needs 75 dark pixels, and one of 50
        // needs 37.
        EXPECT_GE(dark, length * 3 / 4) << l->objectName().toStdString() << " at " << ratio;
    }
}

TEST(ExitPicture, IsA36By23SixteenColourOpenDoorWithAnArrow) {
    const QImage img = dircomp::exit_picture();
    EXPECT_EQ(img.size(), QSize(36, 23));
    // The pixels are indexes into a colour table; pixel() below looks them up and returns the
    // colours.
    EXPECT_EQ(img.format(), QImage::Format_Indexed8);
    EXPECT_EQ(img.colorCount(), 16);
    EXPECT_EQ(img.pixel(0, 0), qRgb(192, 192, 192));   // light grey ground
    EXPECT_EQ(img.pixel(2, 10), qRgb(255, 255, 255));  // the white frame
    EXPECT_EQ(img.pixel(6, 12), qRgb(0, 128, 128));    // the dark cyan leaf
    // Row 11 is the middle of the 23 rows. The arrow is checked at both ends of that row, columns
    // 17 and 33.
    EXPECT_EQ(img.pixel(17, 11), qRgb(0, 0, 0));       // the arrow's point, at the left
    EXPECT_EQ(img.pixel(33, 11), qRgb(0, 0, 0));
}

// A few runs through the real boxes, closed through the active modal widget.
class MainFormRealBoxes : public MainForm {
  protected:
    // Replaces the base SetUp() and does not call it, so the form is opened once, with the real
    // boxes.
    void SetUp() override { start(real_); }
    // As a member of the derived class it is destroyed before the base's members, but TearDown()
    // has dropped the window by then, so the window never outlives its boxes.
    QtMessageBoxes real_;
};

TEST_F(MainFormRealBoxes, AMissingDirectoryShowsTheRealErrorBox) {
    QString title, text;
    // Typing lets events run, so the box is closed once it is there.
    QTimer closer;
    // The modal box runs its own event loop inside enter(), so nothing after that call can close
    // it. This timer fires in that loop too.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        // Stopped before the click, so it does not fire again while the box is closing.
        closer.stop();
        title = box->windowTitle();
        text = box->text();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    // An interval of 0 fires on each pass of the event loop, including those made between typed
    // keys before there is a box.
    closer.start(0);
    enter("Directory_one", (dir_ / "gone").string());
    // Covers the case where no box came up; the timer would otherwise go on firing, and the empty
    // title then fails the check below.
    closer.stop();
    EXPECT_EQ(title, "Error");
    EXPECT_EQ(text, "The requested directory couldnot be found...Please correct...");
    EXPECT_EQ(window_->screen().beeps(), 1);
    // The field is the one the window gives the focus to. A window manager
    // gives the host window back its activation when the box closes (so under
    // a real display the field has the focus at once); the offscreen platform
    // has none and leaves no window active, so the test does what it would.
    EXPECT_EQ(window_->focusWidget(), dir_field("Directory_one"));
    if (!QApplication::activeWindow()) QApplication::setActiveWindow(window_.get());
    EXPECT_TRUE(
        eventually([&] { return QApplication::focusWidget() == dir_field("Directory_one"); }));
}

TEST_F(MainFormRealBoxes, ExitAnsweredYesInTheRealBoxClosesTheForm) {
    // One shot is enough here: it is queued before the click, and the first event loop to run
    // after that is the box's own.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->windowTitle(), "System Exit Verification");
        QTest::mouseClick(box->button(QMessageBox::Yes), Qt::LeftButton);
    });
    // Made before the click, because the form may already be gone when the click returns.
    QPointer<Form> f(form_);
    click("Exit");
    // Accepts a form that is deleted or just closed; the null test comes first so that a deleted
    // form is not called.
    EXPECT_TRUE(eventually([&] { return !f || !f->is_open(); }));
}

}  // namespace
