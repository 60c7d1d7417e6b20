// The list form bothlist on real widgets: what it shows and how it is laid
// out, the missing tables, lazy reading, and its buttons through nested waits.
#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>

#include "host/ui/table_model.h"
#include "list_form_fixture.h"
#include "mainform/cmpmain.h"

using namespace host::ui;
using dircomp::BothList;
using dircomp::BothListModel;
using testing_support::ScriptedBoxes;

namespace {

// Each test opens the list form through the fixture's open_list() and compares its widgets with
// tables the test controls in a scratch directory. SetUp has already written a directory pair and
// a three-row FILE0.DB, so a test that needs other rows, a missing table or a broken one changes
// the files before it opens the form. Cell texts are read from the model that the FILE0 view
// holds. Where a button waits for another form, the test queues its reaction on a zero timer
// before the click, because the click returns only once that wait is over.
class BothListForm : public testing_support::ListFormTest {
  protected:
    static QTableView* frame(Form* f) { return find<QTableView>(f, "FILE0"); }
    static BothListModel* model(Form* f) {
        // EXPECT_NE notes a wrong model type and goes on, since ASSERT needs a void function; the
        // caller then gets null.
        auto* m = dynamic_cast<BothListModel*>(frame(f)->model());
        EXPECT_NE(m, nullptr);
        return m;
    }
    static QString cell(Form* f, int row, int column) {
        return model(f)->index(row, column).data().toString();
    }
};

TEST_F(BothListForm, ShowsThePairAndTheRowsAsTheTablesHoldThem) {
    BothList* f = open_list();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->ismaximized()) << "the form maximizes when it gets the focus";
    EXPECT_EQ(find<QLineEdit>(f, "Directory_one")->text(), "/data/photos");
    EXPECT_EQ(find<QLineEdit>(f, "Directory_two")->text(), "/backup/photos");

    ASSERT_EQ(model(f)->rowCount(), 3);
    // The fixture stores 1536.6 for the second size, hence "1537". An empty attribute is stored as
    // a blank value, not as an empty string, and must show as no text.
    const char* expected[3][5] = {
        {"family.jpg", "2483121", "", "2024-02-11", "12:01:09"},
        {"my  notes .txt", "1537", "r", "2024-02-12", "08:00:00"},  // Integer format rounds
        {"raw", "0", "d", "2024-02-13", "21:40:02"},
    };
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(cell(f, r, c), expected[r][c]) << r << "," << c;
    // With both tables in place opening is silent: no box and no status text. The tests on missing
    // and unreadable tables rely on that difference.
    EXPECT_TRUE(boxes_.shown().empty());
    EXPECT_EQ(window_->screen().status_line(), "");
}

TEST(BothListCells, SizeIsAWholeNumberAndTextIsKeptAsStored) {
    // 1536.5 must give 1537, so a half goes up and not to the even neighbour, and 1e12 must come
    // out as plain digits without an exponent. A blank value stays empty and does not turn into
    // "0". With whole false the text passes untouched, keeping outer spaces and leading zeros.
    const struct {
        host::Value v;
        bool whole;
        const char* shown;
    } cases[] = {
        {2483121.0, true, "2483121"},
        {1536.5, true, "1537"},
        {0.4, true, "0"},
        {1e12, true, "1000000000000"},
        {host::Value{}, true, ""},
        {std::string(" a b "), false, " a b "},
        {std::string("0012"), false, "0012"},
    };
    for (const auto& c : cases) EXPECT_EQ(BothListModel::cell_text(c.v, c.whole), c.shown);
}

TEST_F(BothListForm, NeverEntersEditMode) {
    BothList* f = open_list();
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->record(), nullptr);
    EXPECT_FALSE(f->record()->in_edit_mode());
    for (const char* name : {"Directory_one", "Directory_two"})
        EXPECT_TRUE(find<QLineEdit>(f, name)->isReadOnly()) << name;
    EXPECT_FALSE(window_->edit_data_action()->isEnabled());
    // The command is called directly, past the disabled action, and then the form's own begin-edit
    // action is tried. Neither may change the record's mode or make a field writable.
    window_->toggle_edit_data();  // the Edit data command, however it is reached
    EXPECT_FALSE(f->action(Action::DataBeginEdit)) << "the host refuses it";
    EXPECT_FALSE(f->record()->in_edit_mode());
    EXPECT_TRUE(find<QLineEdit>(f, "Directory_one")->isReadOnly());
}

TEST_F(BothListForm, ObjectsStandWhereTheLayoutPutsThem) {
    BothList* f = open_list();
    ASSERT_NE(f, nullptr);
    // Positions are x, y, width and height in inches on page 1. FILE0 ends at 0.104 + 5.292 =
    // 5.396, just left of the button column, which starts at 5.479.
    const struct {
        const char* name;
        InchRect at;
    } cases[] = {
        {"title", {0.198, 0.073, 6.177, 0.219}},
        {"label_1", {0.344, 0.365, 1.177, 0.198}},
        {"label_2", {0.323, 0.625, 1.177, 0.198}},
        {"Directory_one", {1.563, 0.365, 4.688, 0.198}},
        {"Directory_two", {1.563, 0.625, 4.688, 0.198}},
        {"FILE0", {0.104, 1.052, 5.292, 2.920}},
        {"About", {5.635, 1.688, 0.708, 0.229}},
        {"Print_this_List", {5.479, 2.229, 1.125, 0.385}},
        {"Show_Dir_1_List", {5.479, 2.722, 1.125, 0.313}},
        {"Show_Dir_2_List", {5.479, 3.142, 1.125, 0.313}},
        {"Return_to_main", {5.479, 3.563, 1.125, 0.313}},
    };
    for (const auto& c : cases) {
        // find() records a missing object by name and returns null, so the loop skips it and still
        // checks the rest.
        if (auto* w = find<QWidget>(f, c.name)) {
            EXPECT_EQ(w->geometry(), inch_rect(c.at.x, c.at.y, c.at.w, c.at.h)) << c.name;
        }
    }
    EXPECT_EQ(f->page_widget(1)->size(), inch_size(6.656, 4.188));
    EXPECT_EQ(f->page_widget(1)->palette().color(QPalette::Window), QColor(0, 128, 128));

    const struct {
        const char* object;
        const char* text;
        double points;
    } labels[] = {
        {"title", "Records Contained in Both Directories", 14},
        {"label_1", "Directory 1:", 12},
        {"Print_this_List", "Print this List", 11},
        {"Show_Dir_1_List", "Show Dir 1 List", 10},
        {"Return_to_main", "Return to main", 10},
        {"About", "About", 10},
    };
    for (const auto& l : labels) {
        auto* w = find<QWidget>(f, l.object);
        ASSERT_NE(w, nullptr);
        // A plain text object is itself a QLabel, while a button carries its caption in a child
        // named "label". Both kinds go through the same checks on text, size and weight.
        auto* label =
            qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w) : w->findChild<QLabel*>("label");
        ASSERT_NE(label, nullptr) << l.object;
        EXPECT_EQ(label->text(), l.text);
        EXPECT_EQ(label->font().pointSizeF(), l.points) << l.object;
        EXPECT_TRUE(label->font().bold()) << l.object;
    }

    // Later objects lie above earlier ones, in the page's object order. The host's focus ring
    // is none of them.
    std::vector<std::string> order;
    // Qt keeps a widget's children in stacking order, lowest first, so walking them gives the
    // z-order. Unnamed helper widgets are left out, as they have no place in the expected list.
    for (auto* o : f->page_widget(1)->children())
        if (auto* w = qobject_cast<QWidget*>(o);
            w && !w->objectName().isEmpty() && w->objectName() != "focus_ring")
            order.push_back(w->objectName().toStdString());
    const std::vector<std::string> expected = {
        "FILE0",           "Return_to_main",  "title",   "Print_this_List",
        "Show_Dir_1_List", "Show_Dir_2_List", "label_1", "label_2",
        "Directory_one",   "Directory_two",   "About"};
    EXPECT_EQ(order, expected);
}

TEST_F(BothListForm, TheFrameHasItsColumnsHeaderAndRowHeights) {
    BothList* f = open_list();
    ASSERT_NE(f, nullptr);
    QTableView* v = frame(f);
    // Column edges are offsets in inches from the left of the frame, each column starting where
    // the one before ends. The last edge, 5.292, is the full width of FILE0.
    const struct {
        const char* header;
        double from, to;
    } columns[] = {{"Name", 0, 1.604},
                   {"Size", 1.604, 2.573},
                   {"Attributes", 2.573, 3.479},
                   {"Date", 3.479, 4.385},
                   {"Time", 4.385, 5.292}};
    for (int c = 0; c < 5; ++c) {
        EXPECT_EQ(model(f)->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString(),
                  columns[c].header);
        if (c < 4) {  // the last column gives its width to the scroll bar when there is one
            // The width is the difference of two converted edges, not a converted width, so
            // rounding in one column cannot push the next off its place.
            EXPECT_EQ(v->columnWidth(c), px_x(columns[c].to) - px_x(columns[c].from))
                << columns[c].header;
        }
    }
    EXPECT_EQ(v->horizontalHeader()->height(), px_y(0.271));
    EXPECT_EQ(v->horizontalHeader()->font().pointSizeF(), 10);
    EXPECT_FALSE(v->horizontalHeader()->font().bold());
    // Twelve rows take 12 * 0.208 = 2.496 inches; with the 0.271 header that is 2.767 of the
    // frame's 2.920, which leaves little to spare if either height grows.
    EXPECT_EQ(v->rowHeight(0), px_y(0.208));
    EXPECT_FALSE(v->verticalHeader()->isVisible());
    // Room for twelve whole rows.
    EXPECT_GE(v->viewport()->height(), 12 * px_y(0.208));
    EXPECT_EQ(v->horizontalScrollBar()->isVisible(), false);
}

TEST_F(BothListForm, ReadsOnlyTheRowsInViewOfALongList) {
    std::vector<host::Row> rows;
    for (int i = 0; i < 20000; ++i)
        rows.push_back(testing_support::list_row(("f" + std::to_string(i)).c_str(), i, "",
                                                 "2024-01-01", "00:00:00"));
    // This replaces the fixture's three rows and has to come before open_list(), so that the form
    // opens on the long table.
    write_file0(rows);
    BothList* f = open_list();
    ASSERT_NE(f, nullptr);
    QTableView* v = frame(f);
    // Pending layout events are handled first, so that the view has its final size when grab()
    // paints it and decides which rows are asked for.
    QApplication::processEvents();
    v->grab();  // paints what is in view
    ASSERT_NE(model(f)->source(), nullptr);
    EXPECT_EQ(model(f)->rowCount(), 20000);
    // The row count is already 20000 here, so it must be known without reading the rows
    // themselves; painting the top may cost one block at most.
    EXPECT_LE(model(f)->source()->rows_read(), LazyTableModel::k_block_rows);
    v->scrollToBottom();
    v->grab();
    // The point lies two pixels inside the lower left corner of the viewport, so it hits the Name
    // column of the lowest row in view.
    EXPECT_EQ(v->indexAt(QPoint(2, v->viewport()->height() - 2)).data().toString(), "f19999");
    // Jumping to the end must not read the rows in between: beyond the first block, at most two
    // more are allowed.
    EXPECT_LE(model(f)->source()->rows_read(), 3 * LazyTableModel::k_block_rows);
}

TEST_F(BothListForm, SizesUpToThirteenDigitsShowWholeInTheirColumn) {
    write_file0(
        {testing_support::list_row("a", 123456789012.0, "", "2024-01-01", "00:00:00"),
         testing_support::list_row("b", 9999999999999.0, "", "2024-01-01", "00:00:00"),
         testing_support::list_row("c", 1536, "", "2024-01-01", "00:00:00"),
         testing_support::list_row(std::string(60, 'n').c_str(), 1, "", "2024-01-01", "00:00:00")});
    BothList* f = open_list();
    ASSERT_NE(f, nullptr);
    QTableView* v = frame(f);
    const int width_before = v->columnWidth(1);
    // Long numbers may be set in a smaller face, down to 7 points, but must show every digit. A
    // short number keeps the frame's face, and the 60-letter name is cut at that same face instead
    // of being shrunk.
    const struct {
        int row, column;
        const char* shown;  // "" : cut with "…"
        bool own_face;      // must keep the frame's face (short texts)
    } cases[] = {{0, 1, "123456789012", false},
                 {1, 1, "9999999999999", false},
                 {2, 1, "1536", true},
                 {3, 0, "", true}};
    for (const auto& c : cases) {
        const QModelIndex i = v->model()->index(c.row, c.column);
        // The layout is computed directly from the cell's rectangle, column, text and font, so the
        // chosen text, face and box can be checked without reading pixels.
        const auto cell =
            dircomp::cell_layout(v->visualRect(i), c.column, i.data().toString(), v->font());
        // An empty expected string is the mark for "must be cut", so this tests its first
        // character and not the pointer.
        if (*c.shown) {
            EXPECT_EQ(cell.text, c.shown) << c.row;
            EXPECT_LE(QFontMetrics(cell.font).horizontalAdvance(cell.text), cell.box.width() - 2)
                << c.row;
            EXPECT_GE(cell.font.pointSizeF(), 7.0) << c.row;
        } else {
            EXPECT_TRUE(cell.text.endsWith(QChar(0x2026))) << c.row;
        }
        if (c.own_face) {
            EXPECT_EQ(cell.font.pointSizeF(), v->font().pointSizeF()) << c.row;
        }
        EXPECT_TRUE(v->visualRect(i).contains(cell.box)) << c.row << ": inside its cell";
    }
    EXPECT_EQ(v->columnWidth(1), width_before) << "the column keeps its width";
}

TEST_F(BothListForm, NoKeyShiftsTheColumnsSideways) {
    std::vector<host::Row> rows;
    for (int i = 0; i < 100; ++i)
        rows.push_back(testing_support::list_row(("f" + std::to_string(i)).c_str(), i, "",
                                                 "2024-01-01", "00:00:00"));
    write_file0(rows);
    BothList* f = open_list();
    ASSERT_NE(f, nullptr);
    QTableView* v = frame(f);
    v->setFocus();
    v->setCurrentIndex(v->model()->index(0, 0));
    QApplication::processEvents();
    // The visible vertical bar matters: it takes width from the viewport, which is when the five
    // columns could stop fitting and a key could scroll them sideways.
    ASSERT_TRUE(v->verticalScrollBar()->isVisible()) << "the rows do not fit";
    // The keys run in sequence, each from where the last one left off. In a QTableView plain End
    // moves along the row, so row 0 stays current, while Ctrl+End goes to the last cell, row 99. A
    // row of -1 is not checked, since where Page Down lands depends on the viewport's height.
    const struct {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int row;  // the current row after the key
    } keys[] = {{"End", Qt::Key_End, Qt::NoModifier, 0},
                {"Right", Qt::Key_Right, Qt::NoModifier, 0},
                {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, 99},
                {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, 0},
                {"Page Down", Qt::Key_PageDown, Qt::NoModifier, -1},
                {"Down", Qt::Key_Down, Qt::NoModifier, -1}};
    for (const auto& k : keys) {
        QTest::keyClick(v, k.key, k.mods);
        QApplication::processEvents();
        EXPECT_EQ(v->columnViewportPosition(0), 0) << k.name;
        EXPECT_EQ(v->horizontalScrollBar()->value(), 0) << k.name;
        if (k.row >= 0) {
            EXPECT_EQ(v->currentIndex().row(), k.row) << k.name;
        }
    }
}

TEST_F(BothListForm, BeforeAnyComparisonOpensEmptyAndSaysSoOnTheStatusLine) {
    const struct {
        const char* name;
        std::vector<const char*> remove;
        const char* status;
    } cases[] = {
        {"no FILE0.DB", {"FILE0.DB"}, "No comparison has been run yet: FILE0.DB does not exist."},
        {"no DIRCOMP.DB",
         {"DIRCOMP.DB"},
         "No comparison has been run yet: DIRCOMP.DB does not exist."},
        {"neither",
         {"FILE0.DB", "DIRCOMP.DB"},
         "No comparison has been run yet: FILE0.DB and DIRCOMP.DB do not exist."},
    };
    for (const auto& c : cases) {
        for (const char* t : c.remove) std::filesystem::remove(dir_ / t);
        BothList* f = open_list();
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_TRUE(f->ismaximized()) << c.name;
        // Comparing with a std::string compares the text and not two pointers. Only FILE0.DB
        // decides the row count: without DIRCOMP.DB alone the three sample rows still show, and in
        // the case "neither" the first name is FILE0.DB, so 0 is expected.
        EXPECT_EQ(model(f)->rowCount(), c.remove.front() == std::string("FILE0.DB") ? 0 : 3)
            << c.name;
        EXPECT_EQ(model(f)->columnCount(), 5) << c.name;
        EXPECT_EQ(window_->screen().status_line(), c.status) << c.name;
        EXPECT_TRUE(boxes_.shown().empty()) << c.name << ": no error report";
        f->close();
        // Pending deletions are carried out now, so that the next case does not open its form
        // beside remains of this one.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The status line is emptied and the tables are written again in the order SetUp uses, so
        // each case starts from the full set and removes only its own.
        window_->screen().message("");
        ASSERT_TRUE(host::setup_work_dir(env_.paths));
        ASSERT_TRUE(host::write_directory_pair(env_.paths, "/data/photos", "/backup/photos"));
        write_file0(sample_rows());
    }
}

TEST_F(BothListForm, AnUnreadableListSaysWhyOnTheStatusLine) {
    // The file exists but holds no table, which is a different path from a missing one: the status
    // line must give a reason, not say that no comparison has been run.
    testing_support::write_file(dir_ / "FILE0.DB", "not a table");
    BothList* f = open_list();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(model(f)->rowCount(), 0);
    // rfind with position 0 finds the text only at the very start, so this is a prefix test; the
    // reason in the brackets is left open.
    EXPECT_EQ(window_->screen().status_line().rfind("FILE0.DB cannot be read (", 0), 0u)
        << window_->screen().status_line();
}

TEST_F(BothListForm, AboutReturnsToTheListMaximized) {
    BothList* f = open_list();
    ASSERT_NE(f, nullptr);
    f->window()->showNormal();  // stage_form maximizes a caller that is not
    QString staged;
    // Queued before the click, this runs inside the wait that the About button starts. Without it
    // nothing would close the staged form and the click would not return.
    QTimer::singleShot(0, [&] {
        Form* about = window_->active_form();
        ASSERT_NE(about, nullptr);
        staged = QString::fromStdString(about->name());
        click(about, "Close");
    });
    click(f, "About");
    EXPECT_EQ(staged, "about.fsl");
    ASSERT_TRUE(f->is_open());
    EXPECT_EQ(window_->active_form(), f);
    EXPECT_TRUE(f->ismaximized());
}

// From the main page: Show 1 opens the list; a Show button of the list stages
// another list and, once that has closed, closes the list too, so the main
// page is in front again; "Return to main" closes the list at once.
TEST_F(BothListForm, ShowAndReturnButtonsLeaveTheMainPageInFront) {
    dircomp::register_cmpmain(forms_);
    const struct {
        const char* button;
        const char* staged;  // nullptr: the button stages nothing
    } cases[] = {
        {"Show_Dir_1_List", "dirfile1.fsl"},
        {"Show_Dir_2_List", "dirfile2.fsl"},
        {"Return_to_main", nullptr},
    };
    Form* main = window_->open_form(dircomp::k_cmpmain_path);
    ASSERT_NE(main, nullptr);
    for (const auto& c : cases) {
        // The list may be deleted by the time the click on the main page returns. QPointer then
        // turns null, which the check below accepts as closed.
        QPointer<Form> list;
        std::string staged;
        bool list_open_while_staged = false;
        // There are two waits, one inside the other. The outer timer runs while the main form
        // waits for the list; it queues the inner one and then clicks the list's button, whose own
        // wait lets the inner timer close the staged form. "Return to main" stages nothing, so it
        // gets no inner timer.
        QTimer::singleShot(0, [&] {
            list = window_->active_form();
            ASSERT_NE(list, nullptr);
            ASSERT_EQ(list->name(), "bothlist.fsl");
            if (c.staged)
                QTimer::singleShot(0, [&] {
                    Form* other = window_->active_form();
                    ASSERT_NE(other, nullptr);
                    staged = other->name();
                    list_open_while_staged = list && list->is_open();
                    click(other, "Close");
                });
            click(list, c.button);
        });
        // The main form is shared by all three cases, so it is taken out of the maximized state
        // each time; otherwise the last checks could pass on what an earlier case left.
        main->window()->showNormal();
        click(main, "show_button_1");
        ASSERT_TRUE(list.isNull() || !list->is_open()) << c.button << ": the list has closed";
        if (c.staged) {
            EXPECT_EQ(staged, c.staged);
            EXPECT_TRUE(list_open_while_staged) << c.button;
        }
        EXPECT_EQ(window_->active_form(), main) << c.button;
        EXPECT_TRUE(main->ismaximized()) << c.button;
        EXPECT_TRUE(boxes_.shown().empty()) << c.button;
    }
}

}  // namespace
