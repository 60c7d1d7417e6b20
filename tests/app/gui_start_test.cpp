// The desktop start: directories given on the command line are entered into
// the main form as typed (each checked), and the program names itself to the
// desktop by the id of the desktop entry it ships.
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "compare/compare_run.h"
#include "gui_support.h"
#include "host/listing/env.h"
#include "host/tables/dircomp_pair.h"
#include "host/tables/setup.h"
#include "host/ui/form.h"
#include "host/ui/form_registry.h"
#include "host/ui/host_window.h"
#include "mainform/cmpmain.h"
#include "scripted_boxes.h"
#include "temp_dir.h"

using testing_support::ScriptedBoxes;
using testing_support::TempDir;

namespace {

// Puts given directories into a real main form in a shown window and checks the fields, beeps and
// error boxes that result, then checks how a single side is read and how the program names itself.
// The fixture's start() prepares a work directory with an earlier pair, two existing directories
// and a window; stop() destroys that window. One test can therefore run start() and stop() once
// per case on the same temporary directory. The box recorder outlives those rounds, while the
// window and its form do not.
class DesktopStart : public testing::Test {
  protected:
    // A fresh window on the main form; the working directory is kept.
    void start() {
        env_.paths = host::HostPaths(dir_.path());
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        // A pair posted by an earlier run, which a start without directories keeps.
        ASSERT_TRUE(host::write_directory_pair(env_.paths, "/earlier/one", "/earlier/two"));
        testing_support::write_file(one_ / "a.txt", "a");
        testing_support::write_file(two_ / "b.txt", "b");
        dircomp::register_cmpmain(forms_);
        window_ = std::make_unique<host::ui::HostWindow>(env_, boxes_, forms_);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        QApplication::setActiveWindow(window_.get());
        form_ = window_->open_form(dircomp::k_cmpmain_path);
        ASSERT_NE(form_, nullptr);
    }
    // TearDown calls this again after a test that stopped its own rounds, and resetting an empty
    // window_ does nothing. Objects queued with deleteLater are deleted here, so none lives on
    // into the next round.
    void stop() {
        window_.reset();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void TearDown() override { stop(); }
    QLineEdit* line(const char* name) { return form_->page_widget(1)->findChild<QLineEdit*>(name); }

    TempDir dir_;
    std::filesystem::path one_ = dir_ / "one";
    std::filesystem::path two_ = dir_ / "two";
    host::Env env_;
    ScriptedBoxes boxes_;
    host::ui::FormRegistry forms_;
    // Declared after env_, boxes_ and forms_, from which it is built, so it is destroyed before
    // them even without stop().
    std::unique_ptr<host::ui::HostWindow> window_;
    host::ui::Form* form_ = nullptr;
};

TEST_F(DesktopStart, GivenDirectoriesAreEnteredAndEachIsChecked) {
    const std::string one = one_.string(), two = two_.string(), gone = (dir_ / "gone").string();
    struct Case {
        const char* name;
        std::vector<std::string> given;
        std::string shown_one, shown_two;
        int errors;  // "Error" boxes, each with one beep
    } cases[] = {
        {"none: the pair last posted", {}, "/earlier/one", "/earlier/two", 0},
        {"one: Directory 2 as it was", {one}, one, "/earlier/two", 0},
        {"two", {one, two}, one, two, 0},
        {"a missing second: kept and reported", {one, gone}, one, gone, 1},
        {"both missing: each reported", {gone, gone + "2"}, gone, gone + "2", 2},
    };
    for (const auto& c : cases) {
        // A fatal assertion in start() only leaves start(), so the macro is needed to end the
        // test. Each round posts the earlier pair again, so directories entered by the round
        // before cannot show up here.
        ASSERT_NO_FATAL_FAILURE(start());
        const int beeps = window_->screen().beeps();
        // boxes_ keeps the boxes of earlier rounds, so only those from this index on belong to
        // this case.
        const auto shown = boxes_.shown().size();
        dircomp::enter_directories(*form_, c.given);
        EXPECT_EQ(line("Directory_one")->text().toStdString(), c.shown_one) << c.name;
        EXPECT_EQ(line("Directory_two")->text().toStdString(), c.shown_two) << c.name;
        // Text placed in the line edit alone would satisfy the two checks above; the field behind
        // it must have taken the value too.
        EXPECT_EQ(form_->field("Directory_one")->text(), c.shown_one) << c.name << ": a change";
        EXPECT_EQ(window_->screen().beeps() - beeps, c.errors) << c.name;
        ASSERT_EQ(boxes_.shown().size() - shown, static_cast<size_t>(c.errors)) << c.name;
        for (size_t i = shown; i < boxes_.shown().size(); ++i) {
            EXPECT_EQ(boxes_.shown()[i].title, "Error") << c.name;
            EXPECT_EQ(boxes_.shown()[i].text,
                      "The requested directory couldnot be found...Please correct...");
        }
        stop();
    }
}

// Sides given at start are read as the command line reads them: another
// machine's directory stays HOST:PATH, a relative directory is made absolute.
TEST(DesktopStartSides, AreReadAsTheCommandLineReadsThem) {
    TempDir work;
    const host::HostPaths paths(work.path());
    EXPECT_TRUE(dircomp::given_as_typed("nas:/srv/photos", paths));
    EXPECT_TRUE(dircomp::given_as_typed("-", paths));
    EXPECT_FALSE(dircomp::given_as_typed("sub", paths));
    EXPECT_FALSE(dircomp::given_as_typed(work.path().string(), paths));
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers test
// for emptiness.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DesktopIdentity, TheProgramIsKnownByItsShippedDesktopEntryAndIcon) {
    dircomp::prepare_application();
    const std::string id = QGuiApplication::desktopFileName().toStdString();
    ASSERT_FALSE(id.empty());
    const auto entry = read_file(std::filesystem::path(DIRCOMP_DIST_DIR) / (id + ".desktop"));
    ASSERT_FALSE(entry.empty()) << "no dist/" << id << ".desktop";
    // The newlines on both sides make this match a whole line, so an icon name that merely begins
    // with the id is not accepted.
    EXPECT_NE(entry.find("\nIcon=" + id + "\n"), std::string::npos);
    EXPECT_TRUE(
        std::filesystem::exists(std::filesystem::path(DIRCOMP_DIST_DIR) / "icons" / (id + ".svg")));
    const QIcon icon = QApplication::windowIcon();
    ASSERT_FALSE(icon.isNull());
    // actualSize does not scale up: an icon whose largest image is 48 pixels wide would give 48
    // here.
    EXPECT_GE(icon.actualSize(QSize(256, 256)).width(), 256) << "the large size is there";
}

}  // namespace
