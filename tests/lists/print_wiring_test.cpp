// "Print this List" through the real runtime: the dialog OUTPICK opened by
// path, each button and closing it without one, printing to a PDF, the report
// window, and each failure with its box, beep and the list form left open.
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>

#include "eventually.h"
#include "host/ui/report_view.h"
#include "list_form_fixture.h"
#include "lists/outpick_form.h"
#include "lists/printdest_host.h"

using namespace host::ui;
using testing_support::eventually;
using testing_support::ScriptedBoxes;

namespace {

// Records, with each box, what stood on the screen when it was shown.
class WatchingBoxes : public ScriptedBoxes {
  public:
    struct Seen {
        bool dialog_open;
        int beeps;
    };
    // Filled in by the fixture once the window exists. Until then a box is still recorded by the
    // base class, but adds nothing to `seen`.
    std::function<Seen()> look;
    std::vector<Seen> seen;
    void msgStop(std::string_view title, std::string_view text) override {
        // Sampled before the base class handles the box, so the entry shows the state at the
        // moment the box was called for.
        if (look) seen.push_back(look());
        ScriptedBoxes::msgStop(title, text);
    }
    void msginfo(std::string_view title, std::string_view text) override {
        if (look) seen.push_back(look());
        ScriptedBoxes::msginfo(title, text);
    }
};

// Returns the PDF's text as pdftotext writes it to standard output, which is what the "-" asks
// for. Callers first check that the tool is installed, since without it there is no program to
// start. The wait is limited to one minute.
std::string pdf_text(const std::filesystem::path& file) {
    QProcess p;
    p.start(QStandardPaths::findExecutable("pdftotext"),
            {QString::fromStdString(file.string()), "-"});
    p.waitForFinished(60000);
    return p.readAllStandardOutput().toStdString();
}

const char* const k_cancel_text = "Pressed Cancel repeat selection and stay on this screen";
const char* const k_failure_text = "The report file format :work:dirlist0.rsl cannot be opened.";

class PrintThisList : public testing_support::ListFormTest {
  protected:
    // The base SetUp calls this while it builds the window, so the window gets the watching boxes
    // from the start and the base's own boxes_ stays out of use.
    ScriptedBoxes& boxes() override { return watching_; }
    void SetUp() override {
        // Must come first: the hook below and open_list() both use window_, which the base creates
        // here.
        ListFormTest::SetUp();
        watching_.look = [this] {
            return WatchingBoxes::Seen{outpick() != nullptr, window_->screen().beeps()};
        };
        list_ = open_list();
        ASSERT_NE(list_, nullptr);
        // Notes whether the dialog was still open when the report's window became active. Qt sends
        // a null window when none is active, hence the test on w. With window_ as the context
        // object, the connection ends when that window is destroyed.
        QObject::connect(window_->mdi(), &QMdiArea::subWindowActivated, window_.get(),
                         [this](QMdiSubWindow* w) {
                             if (w && w->objectName() == "window_dirlist0.rsl")
                                 dialog_open_when_report_showed_ = outpick() != nullptr;
                         });
    }
    // Finds the preview by its object name; null means that no report window is open.
    QMdiSubWindow* report_window() const {
        for (auto* w : window_->mdi()->subWindowList())
            if (w->objectName() == "window_dirlist0.rsl") return w;
        return nullptr;
    }
    void print_this_list() { click(list_, "Print_this_List"); }
    // After each outcome: the dialog is gone and the list form is open.
    void expect_dialog_gone_and_list_open() {
        EXPECT_EQ(outpick(), nullptr);
        EXPECT_TRUE(list_ && list_->is_open());
    }

    WatchingBoxes watching_;
    QPointer<dircomp::BothList> list_;
    // Only a path at first. Nothing creates the file in advance, so its existence later shows that
    // something was printed.
    std::filesystem::path pdf_ = dir_ / "list.pdf";
    // Starts as true so that a report window that never becomes active fails the test instead of
    // passing unnoticed.
    bool dialog_open_when_report_showed_ = true;
};

TEST_F(PrintThisList, PrinterWritesTheListToThePdfSetting) {
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext is missing (poppler-utils)";
    env_.printer = "pdf:" + pdf_.string();
    // Queued before the click, because the click does not return until the dialog has been
    // answered. The zero timer then fires inside the dialog's wait and presses the button; set up
    // after the click, it would come too late.
    when_dialog_opens([](QDialog* d) { press(d, "Printer"); });
    print_this_list();
    expect_dialog_gone_and_list_open();
    ASSERT_TRUE(std::filesystem::exists(pdf_));
    const std::string text = pdf_text(pdf_);
    // The size 1536.6 has to appear rounded as 1537. The name with inner spaces is looked for by
    // its tail "notes .txt" only, so the match does not depend on how pdftotext writes the double
    // space.
    for (const char* expected : {"family.jpg", "notes .txt", "2483121", "1537", "raw",
                                 "/data/photos", "/backup/photos", "3 records"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
    EXPECT_TRUE(watching_.shown().empty());
    EXPECT_EQ(window_->screen().beeps(), 0);
    EXPECT_EQ(window_->screen().status_line(), "") << "progress cleared at the end";
    EXPECT_EQ(window_->screen().shape(), host::MouseShape::Arrow);
    // Printing goes straight to the file and opens no preview.
    EXPECT_EQ(report_window(), nullptr);
}

TEST_F(PrintThisList, ScreenOpensTheReportMaximizedInTheHostWindowAndLeavesItOpen) {
    when_dialog_opens([](QDialog* d) { press(d, "Screen"); });
    print_this_list();
    expect_dialog_gone_and_list_open();
    QMdiSubWindow* w = report_window();
    // An ASSERT, since the checks below use the pointer.
    ASSERT_NE(w, nullptr);
    EXPECT_FALSE(dialog_open_when_report_showed_) << "the dialog closes before the report opens";
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->isMaximized());
    EXPECT_EQ(window_->mdi()->activeSubWindow(), w);
    auto* view = w->findChild<host::ui::ReportView*>();
    ASSERT_NE(view, nullptr);
    // Both bars are expected even though the report has only three rows.
    EXPECT_TRUE(view->horizontalScrollBar()->isVisible());
    EXPECT_TRUE(view->verticalScrollBar()->isVisible());
    EXPECT_EQ(view->report().row_count(), 3);
    EXPECT_TRUE(watching_.shown().empty());
    EXPECT_EQ(window_->screen().beeps(), 0);

    // The user closes the report: the list is in front again, maximized.
    list_->window()->showNormal();
    w->close();
    EXPECT_TRUE(eventually([&] { return window_->active_form() == list_.data(); }));
    EXPECT_TRUE(list_->ismaximized());
}

TEST_F(PrintThisList, CancelSaysSoAndClosedWithoutAButtonDoesNothing) {
    // With a PDF set as the printer, an unwanted print would leave a file that the loop can
    // detect.
    env_.printer = "pdf:" + pdf_.string();
    // Only the Cancel button writes a message. Escape and the close control hand back no caption,
    // so the status line has to keep the text it had.
    const struct {
        const char* name;
        std::function<void(QDialog*)> act;
        const char* status;
    } cases[] = {
        {"Cancel", [](QDialog* d) { press(d, "Cancel"); }, k_cancel_text},
        {"Escape", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, "before"},
        {"close control", [](QDialog* d) { d->close(); }, "before"},
    };
    for (const auto& c : cases) {
        // Set anew for each case, so that an untouched status line can be told from one that was
        // cleared or left over from the case before.
        window_->screen().message("before");
        when_dialog_opens(c.act);
        print_this_list();
        expect_dialog_gone_and_list_open();
        EXPECT_EQ(window_->screen().status_line(), c.status) << c.name;
        EXPECT_FALSE(std::filesystem::exists(pdf_)) << c.name;
        EXPECT_EQ(report_window(), nullptr) << c.name;
        EXPECT_TRUE(watching_.shown().empty()) << c.name;
        EXPECT_EQ(window_->screen().beeps(), 0) << c.name;
    }
}

TEST_F(PrintThisList, PrintingThatFailsShowsTheBoxWithoutABeep) {
    // The folder in the path does not exist, so the PDF cannot be created and printing fails after
    // the dialog has been answered.
    env_.printer = "pdf:" + (dir_ / "no-such-folder" / "list.pdf").string();
    when_dialog_opens([](QDialog* d) { press(d, "Printer"); });
    print_this_list();
    expect_dialog_gone_and_list_open();
    ASSERT_EQ(watching_.shown().size(), 1u);
    EXPECT_EQ(watching_.shown()[0].kind, ScriptedBoxes::Kind::Info);
    EXPECT_EQ(watching_.shown()[0].title, "System Problem");
    EXPECT_EQ(watching_.shown()[0].text, k_failure_text);
    ASSERT_EQ(watching_.seen.size(), 1u);
    EXPECT_FALSE(watching_.seen[0].dialog_open) << "the box opens over the list, not the dialog";
    EXPECT_EQ(window_->screen().beeps(), 0);
    EXPECT_EQ(window_->screen().shape(), host::MouseShape::Arrow);
    // The progress text must have given way to the reason for the failure. rfind with position 0
    // matches only at the start, so it works as a test for the prefix.
    const std::string status = window_->screen().status_line();
    EXPECT_EQ(status.find("printing the list"), std::string::npos) << status;
    EXPECT_EQ(status.rfind("The list cannot be printed: ", 0), 0u) << status;
}

TEST_F(PrintThisList, APreviewThatFailsBeepsThenShowsTheBox) {
    // The comparison's table has gone since the list was opened.
    std::filesystem::remove(dir_ / "FILE0.DB");
    when_dialog_opens([](QDialog* d) { press(d, "Screen"); });
    print_this_list();
    expect_dialog_gone_and_list_open();
    ASSERT_EQ(watching_.shown().size(), 1u);
    EXPECT_EQ(watching_.shown()[0].kind, ScriptedBoxes::Kind::Info);
    EXPECT_EQ(watching_.shown()[0].title, "System Problem");
    EXPECT_EQ(watching_.shown()[0].text, k_failure_text);
    ASSERT_EQ(watching_.seen.size(), 1u);
    // The count was taken as the box appeared, so 1 here means the beep had already sounded; the
    // total of 1 below means none followed. A failed print, by contrast, gives the same box with
    // no beep.
    EXPECT_EQ(watching_.seen[0].beeps, 1) << "the beep comes first";
    EXPECT_FALSE(watching_.seen[0].dialog_open);
    EXPECT_EQ(window_->screen().beeps(), 1);
    EXPECT_EQ(report_window(), nullptr);
    EXPECT_EQ(window_->screen().status_line(),
              "No comparison has been run yet: FILE0.DB does not exist.");
}

TEST_F(PrintThisList, ADialogThatCannotOpenShowsTheStopBox) {
    // Registers the dialog's name again with a factory that yields no form, so opening it by path
    // fails. The window was built earlier with the same registry and has to see this later entry.
    forms_.add(
        "OUTPICK.FSL", [](HostWindow&) { return std::unique_ptr<Form>(); }, true);
    // No action is queued for the dialog this time: none opens, and a queued action would fail on
    // its own check for one.
    print_this_list();
    EXPECT_TRUE(list_ && list_->is_open());
    ASSERT_EQ(watching_.shown().size(), 1u);
    EXPECT_EQ(watching_.shown()[0].kind, ScriptedBoxes::Kind::Stop);
    EXPECT_EQ(watching_.shown()[0].title, "Stop");
    EXPECT_EQ(watching_.shown()[0].text, "Could not open the printer destination Selection box");
    EXPECT_EQ(window_->screen().beeps(), 0);
}

TEST_F(PrintThisList, AnEmptyListPrintsAndEveryButtonStillWorks) {
    // Closed before the table is rewritten and opened again afterwards, so the form reads the
    // empty table from the start.
    list_->close();
    write_file0({});
    list_ = open_list();
    ASSERT_NE(list_, nullptr);
    EXPECT_EQ(list_->page_widget(1)->findChild<QTableView*>("FILE0")->model()->rowCount(), 0);
    env_.printer = "pdf:" + pdf_.string();
    when_dialog_opens([](QDialog* d) { press(d, "Printer"); });
    print_this_list();
    expect_dialog_gone_and_list_open();
    EXPECT_TRUE(std::filesystem::exists(pdf_));
    // Only the look at the text depends on pdftotext; without the tool the rest of the test still
    // runs.
    if (!QStandardPaths::findExecutable("pdftotext").isEmpty()) {
        EXPECT_NE(pdf_text(pdf_).find("0 records"), std::string::npos);
    }
    QTimer::singleShot(0, [&] { click(window_->active_form(), "Close"); });
    click(list_, "About");
    EXPECT_EQ(window_->active_form(), list_.data());
    EXPECT_TRUE(watching_.shown().empty());
}

// The program carries one report: any other report path fails, prints
// nothing and opens nothing.
TEST_F(PrintThisList, AReportThatIsNotCarriedFailsToPrintAndToOpen) {
    env_.printer = "pdf:" + pdf_.string();
    // Calls the host operations directly on the list form, with no dialog in between, so that
    // paths the button never passes can be tried.
    dircomp::FormPrintdestHost host(*list_);
    // A different number, the right name with something added, and the alias with no name at all:
    // a match on just the start of the name would let the second one through.
    for (const char* path : {":work:dirlist1.rsl", ":work:dirlist0.rsl.bak", ":work:"}) {
        // Cleared on each pass, so the message found below belongs to this path and not to the one
        // before.
        env_.errors.clear();
        EXPECT_FALSE(host.report_print(path)) << path;
        EXPECT_FALSE(host.report_open(path)) << path;
        EXPECT_FALSE(std::filesystem::exists(pdf_)) << path;
        EXPECT_EQ(report_window(), nullptr) << path;
        EXPECT_NE(env_.errors.report().find("carries no report"), std::string::npos) << path;
    }
    // The same host and printer setting now do produce the file, which shows that its absence in
    // the loop was due to the paths.
    EXPECT_TRUE(host.report_print(":WORK:DIRLIST0.RSL")) << "the name in any letter case";
    EXPECT_TRUE(std::filesystem::exists(pdf_));
}

// OUTPICK on its own, opened by path as a dialog: each button hands back its
// caption and the dialog stays open until its caller closes it.
TEST_F(PrintThisList, TheDialogHandsBackEachCaptionAndStaysOpen) {
    for (const char* caption : {"Printer", "Screen", "Cancel"}) {
        // A new value on each pass, so every caption is tried on a freshly opened dialog.
        FormValue dlg;
        ASSERT_TRUE(dlg.openasDialog(*window_, ":work:OUTPICK.FSL"));
        QDialog* d = outpick();
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->isModal());
        EXPECT_EQ(d->windowTitle(), "Select Report Destination");
        // Queued before wait(), which blocks until the press hands back a caption.
        when_dialog_opens([caption](QDialog* dd) { press(dd, caption); });
        EXPECT_EQ(dlg.wait(), caption);
        EXPECT_TRUE(dlg.get() && dlg.get()->is_open()) << caption;
        EXPECT_NE(outpick(), nullptr) << caption;
        // The caller does the closing: wait() returned with the dialog still open, and only after
        // this call is it gone.
        dlg.close();
        EXPECT_EQ(outpick(), nullptr) << caption;
    }
}

}  // namespace
