// printdest against a recording host: each value the dialog can hand back and
// each failure, as the exact sequence of host operations it causes.
#include "lists/printdest.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using dircomp::printdest;
using dircomp::PrintdestHost;

namespace {

// Records every operation as one line, in order.
struct RecordingHost : PrintdestHost {
    // These fields script what the host reports back. The defaults let each operation succeed, and
    // an empty answer stands for a dialog closed without a button.
    bool dialog_opens = true;
    std::string answer;
    bool print_ok = true;
    bool open_ok = true;
    std::vector<std::string> calls;

    bool openasDialog(std::string_view path) override {
        // Each operation is recorded before its scripted result is returned, so one that fails
        // still appears in the list.
        calls.push_back("openasDialog " + std::string(path));
        return dialog_opens;
    }
    std::string wait_dialog() override {
        calls.push_back("wait");
        return answer;
    }
    void close_dialog() override { calls.push_back("close"); }
    void message(std::string_view t) override { calls.push_back("message " + std::string(t)); }
    void beep() override { calls.push_back("beep"); }
    void msgStop(std::string_view title, std::string_view text) override {
        // Title and text are joined with " | ", so a single string comparison covers both.
        calls.push_back("msgStop " + std::string(title) + " | " + std::string(text));
    }
    void msginfo(std::string_view title, std::string_view text) override {
        calls.push_back("msginfo " + std::string(title) + " | " + std::string(text));
    }
    bool report_print(std::string_view path) override {
        calls.push_back("print " + std::string(path));
        return print_ok;
    }
    bool report_open(std::string_view path) override {
        calls.push_back("open " + std::string(path));
        return open_ok;
    }
};

// One row of the table: the scripted results and the complete list of calls expected from them.
// The name also becomes part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
struct Case {
    const char* name;
    const char* report;
    bool dialog_opens;
    const char* answer;
    bool print_ok;
    bool open_ok;
    std::vector<std::string> calls;
};

// The start shared by each case whose dialog opens; the close comes before anything is done with
// the answer. It must stay above k_cases, whose initializer copies it, because objects at
// namespace scope are initialized in the order they are written.
const std::vector<std::string> k_asked = {"openasDialog :work:OUTPICK.FSL", "wait", "close"};
// Returns the shared start followed by `rest`; for "Printer" that is openasDialog, wait, close,
// print. It works on a copy, so k_asked stays the same for the next case.
std::vector<std::string> asked_then(std::vector<std::string> rest) {
    auto v = k_asked;
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
}
const char* const k_box =
    "msginfo System Problem | The report file format :work:dirlist0.rsl cannot be opened.";

// Captions are compared exactly, so "printer" causes nothing beyond the shared start, just like an
// empty answer. DialogCannotOpen has "Printer" as its answer to show that the dialog is not even
// asked once opening has failed. The last case uses another path to show that the message repeats
// the path it was given.
const Case k_cases[] = {
    {"Printer", ":work:dirlist0.rsl", true, "Printer", true, true,
     asked_then({"print :work:dirlist0.rsl"})},
    {"Screen", ":work:dirlist0.rsl", true, "Screen", true, true,
     asked_then({"open :work:dirlist0.rsl"})},
    {"Cancel", ":work:dirlist0.rsl", true, "Cancel", true, true,
     asked_then({"message Pressed Cancel repeat selection and stay on this screen"})},
    {"ClosedWithoutAButton", ":work:dirlist0.rsl", true, "", true, true, k_asked},
    {"OtherCaseIsAnotherValue", ":work:dirlist0.rsl", true, "printer", true, true, k_asked},
    {"DialogCannotOpen",
     ":work:dirlist0.rsl",
     false,
     "Printer",
     true,
     true,
     {"openasDialog :work:OUTPICK.FSL",
      "msgStop Stop | Could not open the printer destination Selection box"}},
    {"PrintFailsWithoutBeep", ":work:dirlist0.rsl", true, "Printer", false, true,
     asked_then({"print :work:dirlist0.rsl", k_box})},
    {"PreviewFailsBeepsFirst", ":work:dirlist0.rsl", true, "Screen", true, false,
     asked_then({"open :work:dirlist0.rsl", "beep", k_box})},
    {"FailureNamesThePathAsPassed", "c:\\Reports\\My List.RSL", true, "Printer", false, true,
     asked_then({"print c:\\Reports\\My List.RSL",
                 "msginfo System Problem | The report file format c:\\Reports\\My List.RSL "
                 "cannot be opened."})},
};

// GoogleTest finds this through the argument's type and prints the case's name in failure
// messages, where it would otherwise dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
class Printdest : public ::testing::TestWithParam<Case> {};

}  // namespace

TEST_P(Printdest, CallsTheHostInOrder) {
    const Case& c = GetParam();
    RecordingHost host;
    host.dialog_opens = c.dialog_opens;
    host.answer = c.answer;
    host.print_ok = c.print_ok;
    host.open_ok = c.open_ok;
    printdest(host, c.report);
    // Whole lists are compared, so an extra call, a missing one or two in the wrong order all
    // fail.
    EXPECT_EQ(host.calls, c.calls);
}

// Names each test after its case, for example Outcomes/Printdest.CallsTheHostInOrder/Screen,
// instead of by its index.
INSTANTIATE_TEST_SUITE_P(Outcomes, Printdest, ::testing::ValuesIn(k_cases),
                         [](const auto& info) { return std::string(info.param.name); });
