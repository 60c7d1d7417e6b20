// The report dirlist0.rsl: what the PDF says (read back with pdftotext), an
// empty list, missing tables, no printer, and a long preview that paints only
// the pages in view.
#include "report_dirlist0.h"

#include <cstdio>
#include <regex>
#include <set>
#include <string>

#include <QLocale>
#include <QPrinterInfo>
#include <QProcess>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include "eventually.h"
#include "host/tables/table.h"
#include "host/ui/report_registry.h"
#include "host/ui/report_view.h"
#include "temp_dir.h"

using namespace dircomp;
using host::ui::ReportView;
using host::ui::ReportWindow;
using testing_support::eventually;
using testing_support::TempDir;

namespace {

// The report as the host reaches it: by path, through the program's registry.
const host::ui::ReportRegistry& program_reports() {
    // Built on the first call and shared by every test after that. The lambda registers the report
    // while the registry is still mutable, so callers only see a finished, const one.
    static const host::ui::ReportRegistry reports = [] {
        host::ui::ReportRegistry r;
        register_dirlist0_report(r);
        return r;
    }();
    return reports;
}

// Success is only the return value. The reason for a failure is left in `env.errors`, which the
// tests read afterwards.
bool print_dirlist0(host::Env& env) {
    return host::ui::report_print(env, program_reports(), ":work:dirlist0.rsl");
}

// Returns null on failure, with the message in `error` when one is given. With no parent the
// caller has to own the window, as the preview test does with a unique_ptr.
ReportWindow* open_dirlist0(host::Env& env, QWidget* parent = nullptr,
                            std::string* error = nullptr) {
    return host::ui::report_open(env, program_reports(), ":work:dirlist0.rsl", parent, error);
}

// The date and time are the same in every row, so the patterns below can use them as the fixed end
// of a printed line. Leaving out `attrs` gives a row with a blank attributes cell.
host::Row file_row(const std::string& name, host::Value size, host::Value attrs = {}) {
    return {name, size, attrs, std::string("2024-03-05"), std::string("14:07:09")};
}

// A working directory holding DIRCOMP.DB with a directory pair and FILE0.DB
// with `rows`; nothing else is needed by the report.
struct WorkDir {
    // Declared before `env` so that it is constructed first and destroyed last: the directory
    // object outlives the environment whose paths point into it.
    TempDir dir;
    host::Env env;

    // Uses EXPECT rather than ASSERT because a fatal assertion returns from its function, which a
    // constructor does not allow. A table that cannot be written therefore fails the test, but the
    // body still runs.
    explicit WorkDir(const std::vector<host::Row>& rows) {
        env.paths = host::HostPaths(dir.path());
        EXPECT_TRUE(host::write_table(
            dir / "DIRCOMP.DB", host::dircomp_layout(),
            {{std::string("/home/ann/photos"), std::string("/media/backup/photos")}}));
        EXPECT_TRUE(host::write_table(dir / "FILE0.DB", host::file_list_layout(), rows));
    }
    // The PDF goes into the same directory as the tables, so the empty-list test can look for
    // leftovers beside it in one listing.
    std::string pdf() const { return (dir / "out.pdf").string(); }
};

// The text of a PDF, pages separated by form feeds; nullopt when pdftotext is
// not installed.
std::optional<std::string> pdf_text(const std::string& file) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty()) return std::nullopt;
    QProcess p;
    // `-layout` keeps the cells of a row on one text line, which the row patterns depend on, and
    // the final `-` sends the text to standard output, where it is read below.
    p.start(tool, {QStringLiteral("-layout"), QString::fromStdString(file), QStringLiteral("-")});
    p.waitForFinished(60000);
    return p.readAllStandardOutput().toStdString();
}

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test body
// itself. It expands to several statements, so it cannot be the unbraced body of an `if`. `var`
// refers into the optional declared beside it and is valid to the end of that scope.
#define PDF_TEXT_OR_SKIP(var, file)                                         \
    auto var##_opt = pdf_text(file);                                        \
    if (!var##_opt) GTEST_SKIP() << "pdftotext is missing (poppler-utils)"; \
    const std::string& var = *var##_opt

// Counts matches that do not overlap, since each search resumes after the previous match. `what`
// must not be empty: the position would then never advance and the loop would not end.
int count_of(const std::string& s, const std::string& what) {
    int n = 0;
    for (auto at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
    return n;
}

// Must be formatted with the same locale and short format as the report's own "Printed" line, or
// the count on each page comes out as zero.
std::string printed_date() {
    return QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat).toStdString();
}

}  // namespace

TEST(Dirlist0, PdfHoldsEveryRowTheCountAndPageNOfMOnEveryPage) {
    std::vector<host::Row> rows;
    for (int i = 0; i < 120; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "file-%03d.txt", i);
        rows.push_back(file_row(name, double(i * 1000), std::string(i % 2 ? "r" : "")));
    }
    // Sizes print as whole numbers; text that looks like a number stays as stored.
    rows.push_back(file_row("0012", 3.0));
    // Large enough that a default floating-point format would print an exponent; the checks below
    // want all eleven digits and no "e+10".
    rows.push_back(file_row("disk.iso", 1e10, std::string("rh")));
    rows.push_back(file_row("unsized", std::monostate{}));
    WorkDir w(rows);
    w.env.printer = "pdf:" + w.pdf();

    ASSERT_TRUE(print_dirlist0(w.env)) << w.env.errors.report();
    // Comes after the print assertion, so that printing is still tested on a machine without
    // pdftotext.
    PDF_TEXT_OR_SKIP(text, w.pdf());

    auto report = Dirlist0Report::load(w.env.paths);
    ASSERT_TRUE(report);
    const int pages = report->page_count();
    // Rounds up, so a partly filled last page counts. With 50 rows to a page, 123 rows would give
    // (123 + 49) / 50 = 3 pages. The 123 is the 120 rows of the loop plus the three special ones.
    ASSERT_EQ(pages, (123 + report->rows_per_page() - 1) / report->rows_per_page());
    // With a single page, the checks that something is repeated on every page would prove nothing.
    ASSERT_GT(pages, 1);
    // pdftotext ends each page with a form feed, the last one included, so the form feeds count
    // the pages.
    EXPECT_EQ(count_of(text, "\f"), pages);
    EXPECT_EQ(count_of(text, "Records Contained in Both Directories"), pages);
    EXPECT_EQ(count_of(text, "/media/backup/photos"), pages);
    for (int p = 1; p <= pages; ++p)
        EXPECT_EQ(count_of(text, "page " + std::to_string(p) + " of " + std::to_string(pages)), 1)
            << "page " << p;
    EXPECT_EQ(count_of(text, "Printed " + printed_date()), pages);
    // The total is printed once in the whole report, unlike the heading and page number, which are
    // on every page.
    EXPECT_EQ(count_of(text, "123 records"), 1);

    for (int i = 0; i < 120; ++i) {
        char line[96];
        // Odd rows have an "r" between size and date, even rows nothing: row 1 must match
        // "file-001\.txt +1000 +r +2024-03-05 +14:07:09", and row 2 goes straight from 2000 to the
        // date.
        std::snprintf(line, sizeof line, "file-%03d\\.txt +%d +%s2024-03-05 +14:07:09", i, i * 1000,
                      i % 2 ? "r +" : "");
        EXPECT_TRUE(std::regex_search(text, std::regex(line))) << line;
    }
    EXPECT_TRUE(std::regex_search(text, std::regex("0012 +3 +2024-03-05")));
    EXPECT_TRUE(std::regex_search(text, std::regex("disk\\.iso +10000000000 +rh +2024-03-05")));
    // A blank size prints as nothing, not as 0: only spaces may stand between the name and the
    // date.
    EXPECT_TRUE(std::regex_search(text, std::regex("unsized +2024-03-05")));
    EXPECT_EQ(text.find("e+10"), std::string::npos);
    EXPECT_EQ(text.find("3.0"), std::string::npos);
}

// The expected texts hold a backslash and a letter, two visible characters, in place of the single
// control character stored. A name without control characters must come through unchanged.
TEST(Dirlist0, ControlCharactersInANameShowAsTheTextOutputWritesThem) {
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {{"a\tb.txt", "a\\tb.txt"},
                 {"line\nbreak", "line\\nbreak"},
                 {"plain name.txt", "plain name.txt"}};
    for (const auto& c : cases) {
        const QString shown = Dirlist0Report::cell_text(host::Value(std::string(c.stored)), false);
        EXPECT_EQ(shown.toStdString(), c.shown) << c.stored;
    }
}

// An empty list still gives one complete page, with both directories, the column headings and a
// count of zero.
TEST(Dirlist0, EmptyFile0PrintsOnePageWithTheHeaderAndNoRecords) {
    WorkDir w({});
    w.env.printer = "pdf:" + w.pdf();
    ASSERT_TRUE(print_dirlist0(w.env)) << w.env.errors.report();
    PDF_TEXT_OR_SKIP(text, w.pdf());
    EXPECT_EQ(count_of(text, "\f"), 1);
    for (const char* s :
         {"Records Contained in Both Directories", "Directory 1:", "/home/ann/photos",
          "Directory 2:", "Name", "Size", "Attributes", "Date", "Time", "0 records", "page 1 of 1"})
        EXPECT_NE(text.find(s), std::string::npos) << s;
    // The PDF was written beside its name and renamed: nothing else is left.
    for (const auto& e : std::filesystem::directory_iterator(w.dir.path()))
        EXPECT_TRUE(e.path().filename() == "out.pdf" || e.path().extension() == ".DB") << e.path();
}

namespace {
struct MissingCase {
    const char* name;
    const char* broken;  // the table file taken away or spoiled
    bool garbage;        // spoiled (not a table) rather than missing
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MissingCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }
class Dirlist0Missing : public ::testing::TestWithParam<MissingCase> {};
}  // namespace

TEST_P(Dirlist0Missing, PrintAndOpenFailCleanly) {
    const auto& c = GetParam();
    WorkDir w({file_row("a", 1.0)});
    // The good table is removed in every case; the garbage case then puts a file of the same name
    // in its place. The other table stays intact, so the error can only be about `broken`.
    std::filesystem::remove(w.dir / c.broken);
    if (c.garbage) testing_support::write_file(w.dir / c.broken, "not a table");
    w.env.printer = "pdf:" + w.pdf();

    EXPECT_FALSE(print_dirlist0(w.env));
    ASSERT_TRUE(w.env.errors.has_error());
    EXPECT_NE(w.env.errors.report().find(c.broken), std::string::npos) << w.env.errors.report();
    EXPECT_FALSE(std::filesystem::exists(w.pdf()));

    // Cleared so that the error seen at the end comes from opening the preview and not from the
    // print before it.
    w.env.errors.clear();
    std::string error;
    EXPECT_EQ(open_dirlist0(w.env, nullptr, &error), nullptr);
    EXPECT_NE(error.find(c.broken), std::string::npos) << error;
    EXPECT_TRUE(w.env.errors.has_error());
}

// The names become part of the test names, so they must be unique and hold only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Tables, Dirlist0Missing,
                         ::testing::Values(MissingCase{"NoFile0", "FILE0.DB", false},
                                           MissingCase{"NoDircomp", "DIRCOMP.DB", false},
                                           MissingCase{"File0NotATable", "FILE0.DB", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dirlist0, PrintFailsWhenItCannotGoOut) {
    WorkDir w({file_row("a", 1.0)});
    // A PDF file in a directory that does not exist.
    w.env.printer = "pdf:" + (w.dir / "no-such-dir" / "out.pdf").string();
    EXPECT_FALSE(print_dirlist0(w.env));
    EXPECT_TRUE(w.env.errors.has_error());

    // No PDF file named and no printer on the system.
    if (!QPrinterInfo::availablePrinters().isEmpty()) GTEST_SKIP() << "this system has a printer";
    // Drops the error of the first half, so that the "no printer" text must come from this second
    // attempt.
    w.env.errors.clear();
    w.env.printer = "";
    EXPECT_FALSE(print_dirlist0(w.env));
    EXPECT_NE(w.env.errors.report().find("no printer"), std::string::npos) << w.env.errors.report();
}

TEST(Dirlist0Preview, TenThousandRowsShowTheFirstPageWithoutLayingOutTheRest) {
    std::vector<host::Row> rows;
    rows.reserve(10000);
    for (int i = 0; i < 10000; ++i) rows.push_back(file_row("f" + std::to_string(i), double(i)));
    WorkDir w(rows);

    // Opened without a parent, so the unique_ptr is the window's only owner and deletes it when
    // the test ends.
    std::unique_ptr<ReportWindow> window(open_dirlist0(w.env));
    ASSERT_NE(window, nullptr) << w.env.errors.report();
    ReportView* view = window->view();
    const int pages = view->report().page_count();
    ASSERT_GT(pages, 100);
    EXPECT_EQ(view->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(view->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    window->resize(900, 700);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(eventually([&] { return !view->painted_pages().empty(); }));
    // A set drops repeated paints of a page and sorts the numbers, so its first element is the
    // lowest page painted.
    std::set<int> seen(view->painted_pages().begin(), view->painted_pages().end());
    EXPECT_EQ(*seen.begin(), 1);
    EXPECT_LE(seen.size(), 2u);  // a 700-pixel view shows at most two pages

    // Jumps straight to the end instead of scrolling there, so the pages between must not be
    // painted on the way.
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    EXPECT_TRUE(eventually(
        [&] { return !view->painted_pages().empty() && view->painted_pages().back() == pages; }));
    // Adds the pages seen at the end to those seen at the start: at most two for each position, so
    // four in all out of more than a hundred.
    seen.insert(view->painted_pages().begin(), view->painted_pages().end());
    EXPECT_LE(seen.size(), 4u);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Records Contained in Both Directories"));
}
