// The main form.
#include "cmpmain.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

#include "compare/compare_run.h"
#include "exit_picture.h"
#include "host/listing/filesystem.h"
#include "host/os/os.h"
#include "host/os/trouble.h"
#include "host/tables/table.h"
#include "host/ui/background_run.h"
#include "host/ui/comparison_settings.h"
#include "host/ui/form_objects.h"
#include "host/ui/form_registry.h"
#include "host/ui/geometry.h"
#include "host/ui/host_window.h"
#include "host/ui/message_boxes.h"
#include "host/ui/stage_form.h"

namespace dircomp {

using namespace host::ui;

namespace {

QFont arial(double pt, bool bold) { return host_font("Arial", pt, bold); }

// A marker of the house style: yellow circle 0.313 x 0.344, the glyph in
// Arial 12 point bold at 0.099, 0.063 (the "?" at 0.110, 0.063).
MarkerObject* marker(QWidget* parent, const char* name, const QString& glyph, double x, double y) {
    const double gx = glyph == "?" ? 0.110 : 0.099;
    return add_marker(parent, name, glyph, {x, y, 0.313, 0.344}, {gx, 0.063, 0.094, 0.198},
                      arial(12, true));
}

QLabel* button_label(QPushButton* b, const char* name, const QString& text, InchRect at,
                     const QFont& font) {
    // The label is a child of the button, so its place is measured from the button's own corner
    // and it moves with the button.
    auto* l = add_text(b, name, text, at, font, std::nullopt, Qt::AlignCenter);
    // The label covers part of the button's face, so the mouse has to pass through it to the
    // button beneath, wherever the button is pressed.
    let_clicks_through(l);
    return l;
}

// A compare field: a field holding one check box at 0.010, 0.010 (1.000 x
// 0.250), labelled in Arial 10 point bold.
CheckBoxField* compare_field(Form& form, QWidget* box, const char* name, const char* label,
                             double y) {
    // The field is registered under its name, which is how arrive and compared_fields find it
    // again through field(name). The y passed in is measured from the top of the box: 0.417 in the
    // options box, whose top is at 0.958, puts "Name" 1.375 inches down the page.
    auto* f = form.add_field<CheckBoxField>(name, box, label);
    f->widget()->setGeometry(inch_rect(0.208, y, 1.010, 0.260));
    f->check_box()->setGeometry(inch_rect(0.010, 0.010, 1.000, 0.250));
    f->check_box()->setFont(arial(10, true));
    return f;
}

const char* k_not_found = "The requested directory couldnot be found...Please correct...";

const char* k_field_style =
    "QLineEdit { background: white; color: black; border: 1px solid black; padding: 0 2px; }"
    // Outside edit mode the fields look as read-only fields do on the desktop.
    "QLineEdit:read-only { background: palette(window); color: black; }";

}  // namespace

CmpMain::CmpMain(HostWindow& host) : Form(host, "cmpmain.fsl") {
    set_design_window(6.677, 4.115);
    // The pages must be added in this order, because the page buttons go to them by number:
    // movetopage(2) shows the steps and movetopage(1) returns.
    build_page1();
    build_page2();
    // Leaving the program asks what the Exit button asks, while this form is open.
    QPointer<CmpMain> self(this);
    // The host keeps this check and may ask it after the form is gone, so it holds a QPointer,
    // which turns null when the form is destroyed. The tests run in that order: a missing or
    // closed form lets the program quit at once, and only an open one puts the question.
    host.set_quit_check([self] { return !self || !self->is_open() || self->confirm_exit(); });
}

// Lays out the page in inches and connects each button to its handler. Creation order decides what
// lies on top, so a new object has to be added at its proper depth; the keyboard order is set
// separately at the end.
void CmpMain::build_page1() {
    QWidget* p = add_page(6.667, 4.146, dark_cyan());
    // Only the two directory fields are bound to this table's record. The check boxes and the sub
    // directory choice are not bound here, and get their starting values from arrive.
    auto& rec = bind_table(":work:DIRCOMP.DB");

    // In the page's object order: later objects lie above earlier ones.
    auto* d2 = add_field<EditField>("Directory_two", p, 80);
    d2->widget()->setGeometry(inch_rect(1.604, 0.698, 5.022, 0.198));
    auto* label_2 =
        add_text(p, "label_2", "Directory 2:", {0.354, 0.698, 1.177, 0.198}, arial(12, true));
    auto* label_1 =
        add_text(p, "label_1", "Directory 1:", {0.354, 0.438, 1.177, 0.198}, arial(12, true));
    auto* d1 = add_field<EditField>("Directory_one", p, 80);
    d1->widget()->setGeometry(inch_rect(1.604, 0.438, 5.022, 0.198));
    // A buddy ties the caption to its edit line, which lets assistive tools name the field. The
    // captions hold no ampersand, so no shortcut key comes with it.
    label_1->setBuddy(d1->line_edit());
    label_2->setBuddy(d2->line_edit());
    for (auto* d : {d1, d2}) {
        d->line_edit()->setFont(arial(11, false));
        d->line_edit()->setStyleSheet(k_field_style);
        // Directory 2 lies just below Directory 1: the list for Directory 1
        // opens above it rather than over Directory 2.
        d->complete_directories(d == d1 ? d2->line_edit() : nullptr);
        // The field's name also serves as the name it is bound under in the record, so renaming a
        // field here affects the binding as well as the lookups by field(name).
        rec.bind(d, d->name());
        // Both fields share one handler, which is not told which of them changed; the check finds
        // out by asking for the active field.
        on_changeValue(d, [this](host::ui::Event& e) { directory_changeValue(e); });
    }
    add_text(p, "title", "Enter Directory Names to Compare", {1.500, 0.083, 3.292, 0.219},
             arial(14, true));

    auto show = [&](const char* name, double y, const char* path) {
        auto* b = add_button(p, name, {3.156, y, 0.521, 0.313});
        button_label(b, "label", "Show", {0.073, 0.073, 0.375, 0.167}, arial(10, true));
        // The path is copied into a string that the handler owns, since the button is pressed long
        // after this function and its locals are gone.
        std::string target = path;
        on_pushButton(b, [this, target](host::ui::Event&) { stage_form(target); });
        return b;
    };
    auto caption = [&](const char* name, const char* text, double x, double y) {
        add_text(p, name, text, {x, y, 2.750, 0.198}, arial(12, true), QColor(Qt::white));
    };
    auto* show1 = show("show_button_1", 1.698, ":work:bothlist.fsl");
    caption("caption_1", "List of files in Both directories", 3.771, 1.776);
    caption("caption_2", "List of files in Directory ONE only", 3.781, 2.276);
    auto* show2 = show("show_button_2", 2.198, ":work:dirfile1.fsl");
    caption("caption_3", "List of files in Directory TWO only", 3.771, 2.714);
    auto* show3 = show("show_button_3", 2.656, ":work:dirfile2.fsl");

    // Below the compare button, the host says which of its comparison
    // settings are in force (none by default, and then nothing shows).
    host().place_settings_note(p, inch_rect(3.000, 1.420, 3.600, 0.220));

    auto* compare = add_button(p, "compare_button", {3.773, 1.083, 1.917, 0.313});
    button_label(compare, "label", "Compare Directory Files", {0.161, 0.073, 1.594, 0.167},
                 arial(10, true));
    on_pushButton(compare, [this](host::ui::Event& e) { compare_pushButton(e); });

    auto* exit = add_button(p, "Exit", {5.565, 3.250, 1.073, 0.500});
    auto* pic = add_picture(exit, "picture", {0.094, 0.125, 0.375, 0.240},
                            QPixmap::fromImage(exit_picture()));
    let_clicks_through(pic);
    auto* exit_label = add_text(exit, "label", "Exit", {0.563, 0.140, 0.375, 0.250},
                                host_font("MS Sans Serif", 14, true));
    let_clicks_through(exit_label);
    on_pushButton(exit, [this](host::ui::Event& e) { exit_pushButton(e); });
    on_mouseEnter(exit, [this](host::ui::Event&) { screen().message("Exit Corvane Processing"); });
    on_mouseExit(exit, [this](host::ui::Event&) { screen().message(""); });

    auto* options = add_box(p, "options_box", {0.594, 0.958, 1.479, 2.042}, Qt::white);
    add_text(options, "heading", "Compare Options", {0.188, 0.125, 1.198, 0.167}, arial(10, true));
    auto* xname = compare_field(*this, options, "xname", "Name", 0.417);
    auto* xsize = compare_field(*this, options, "xsize", "Size", 0.750);
    auto* xattr = compare_field(*this, options, "xattributes", "Attributes", 1.063);
    auto* xdate = compare_field(*this, options, "xdate", "Date", 1.385);
    auto* xtime = compare_field(*this, options, "xtime", "Time", 1.677);

    auto* subdir = add_box(p, "sub_directory_box", {0.188, 3.094, 3.208, 0.833}, Qt::white);
    auto* opt = add_field<RadioField>("sub_dir_option", subdir);
    opt->widget()->setGeometry(inch_rect(0.125, 0.073, 1.010, 0.708));
    // Qt paints a plain widget's background only with this switched on; the white set in the
    // palette below would not show without it.
    opt->widget()->setAutoFillBackground(true);
    {
        // The palette is copied, changed in one role and set back, so the other colours of the
        // group stay as they were.
        QPalette pal = opt->widget()->palette();
        pal.setColor(QPalette::Window, Qt::white);
        opt->widget()->setPalette(pal);
    }
    // The word is the choice's value as well as its text: arrive selects "No" by it, and the run
    // receives the chosen word as sub_dir_option.
    auto* yes = opt->add("Yes");
    yes->setGeometry(inch_rect(0.010, 0.069, 1.000, 0.250));
    auto* no = opt->add("No");
    no->setGeometry(inch_rect(0.010, 0.389, 1.000, 0.250));
    for (auto* r : {yes, no}) r->setFont(arial(10, true));
    // The captions start at 0.729, while the radio group reaches to 0.125 + 1.010 = 1.135. They
    // overlap, so the captions must be created after the group to lie above it.
    add_text(subdir, "text_yes", "Delete Sub Directory Entries", {0.729, 0.198, 2.156, 0.167},
             arial(10, true), QColor(Qt::white));
    add_text(subdir, "text_no", "Do NOT Delete Sub Directory Entries", {0.719, 0.517, 2.438, 0.167},
             arial(10, true), QColor(Qt::white));

    marker(p, "marker_1", "1", 0.167, 0.042);
    add_line(p, "line_1", {0.490, 0.198}, {1.375, 0.542});
    add_line(p, "line_2", {1.396, 0.260}, {1.396, 0.865});
    marker(p, "marker_2", "2", 0.042, 0.958);
    add_line(p, "line_3", {0.333, 1.125}, {0.750, 1.219});
    add_line(p, "line_4", {0.375, 2.896}, {0.698, 3.177});
    marker(p, "marker_3", "3", 0.083, 2.729);
    add_line(p, "line_5", {3.365, 1.104}, {3.781, 1.198});
    marker(p, "marker_4", "4", 3.073, 0.938);
    add_line(p, "line_7", {2.979, 1.802}, {2.979, 2.865});
    add_line(p, "line_6", {2.604, 1.927}, {3.000, 2.354});
    marker(p, "marker_5", "5", 2.281, 1.771);

    auto* steps = add_button(p, "Steps_Explained", {3.750, 3.250, 1.531, 0.500});
    let_clicks_through(marker(steps, "marker", "?", 0.219, 0.042));
    button_label(steps, "label", "Steps\nExplained", {0.651, 0.031, 0.771, 0.333}, arial(10, true));
    on_pushButton(steps, [this](host::ui::Event&) { movetopage(2); });

    auto* about = add_button(p, "About", {5.885, 0.042, 0.708, 0.229});
    button_label(about, "label", "About", {0.161, 0.031, 0.385, 0.167}, arial(10, true));
    on_pushButton(about, [this](host::ui::Event&) { stage_form(":work:about.fsl"); });

    // The keyboard moves through the page in reading order, not in the order
    // the objects lie on each other.
    QWidget* order[] = {d1->widget(),
                        d2->widget(),
                        xname->check_box(),
                        xsize->check_box(),
                        xattr->check_box(),
                        xdate->check_box(),
                        xtime->check_box(),
                        yes,
                        no,
                        compare,
                        show1,
                        show2,
                        show3,
                        steps,
                        about,
                        exit};
    // Each call places one widget right after the one before it, so the pairs must be linked from
    // first to last: 16 widgets take 15 calls, beginning with Directory 1 to Directory 2.
    for (size_t i = 1; i < std::size(order); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void CmpMain::build_page2() {
    QWidget* p = add_page(6.667, 4.146, dark_cyan());
    add_text(p, "heading", "Processing Steps Explained", {0.031, 0.135, 6.542, 0.208},
             arial(12, true), dark_cyan(), Qt::AlignCenter);
    auto* about = add_button(p, "About", {5.813, 0.083, 0.708, 0.229});
    button_label(about, "label", "About", {0.161, 0.031, 0.385, 0.167}, arial(10, true));
    on_pushButton(about, [this](host::ui::Event&) { stage_form(":work:about.fsl"); });

    auto* box = add_box(p, "steps_box", {0.240, 0.396, 6.125, 2.396}, Qt::white);
    // The texts and the two position arrays run in parallel, one entry for each step. A step added
    // or removed must change all three and the loop's bound of 5.
    static const char* texts[] = {
        "Select Directory Names to compare.  ",
        "Select any combination of items to compare to detect duplicates.",
        "Select \"Yes\" to omitt sub directory names from appearing in the resultant list.",
        "Run the procedure to do the actual file compare.",
        "View the results of the file compare processing. "};
    static const double marker_y[] = {0.146, 0.572, 0.999, 1.425, 1.851};
    // Each text starts about 0.067 below the top of its marker, which brings it level with the
    // glyph: 0.146 and 0.213 in the first row.
    static const double text_y[] = {0.213, 0.640, 1.066, 1.492, 1.919};
    for (int k = 0; k < 5; ++k) {
        // The names are kept in named strings because c_str() is valid only while its string
        // lives. Counting from k + 1 gives step_marker_1 to step_marker_5.
        const std::string m = "step_marker_" + std::to_string(k + 1);
        const std::string t = "step_text_" + std::to_string(k + 1);
        marker(box, m.c_str(), QString::number(k + 1), 0.115, marker_y[k]);
        add_text(box, t.c_str(), texts[k], {0.615, text_y[k], 5.375, 0.208}, arial(10, false),
                 QColor(Qt::white));
    }

    auto* back = add_button(p, "Return_to_Main_Form", {4.875, 3.417, 1.531, 0.510});
    button_label(back, "label", "Return to Main Form", {0.088, 0.172, 1.354, 0.167},
                 arial(10, true));
    on_pushButton(back, [this](host::ui::Event&) { movetopage(1); });
}

void CmpMain::arrive(host::ui::Event& e) {
    // The prefilter pass is left alone. Setting the defaults there too would overwrite choices the
    // user has already made.
    if (e.isPreFilter()) return;
    // The edit mode begun here is ended by confirm_exit on "Yes", or by a comparison run through
    // PageRecordOf.
    action(Action::DataBeginEdit);
    field("xname")->set_value(std::string("Name"));
    field("xsize")->set_value(std::string("Size"));
    // The empty value leaves Attributes out of the default comparison; the other four get the word
    // on their label.
    field("xattributes")->set_value(std::monostate{});
    field("xdate")->set_value(std::string("Date"));
    field("xtime")->set_value(std::string("Time"));
    field("sub_dir_option")->set_value(std::string("No"));
}

void CmpMain::setFocus(host::ui::Event& e) {
    if (e.isPreFilter()) return;
    maximize();
}

// Sorts the text with classify_side, then tests it by kind: another machine's directory in the
// background, a snapshot by its content, a directory by looking for an entry in it. It reads the
// active field, so it must be called while the field to be tested is active. When it returns false
// the user has already been told, and the caller only has to deal with the focus.
bool CmpMain::validate_directory_name() {
    host::Filesystem fs(env().paths);
    FieldObject* self = active();
    const std::string text = self ? self->text() : std::string();
    // Another machine's directory is checked over ssh, briefly; a snapshot
    // file by its first bytes.
    const Side side = classify_side(text, env().paths);
    if (side.kind == SideKind::Remote) {
        // Off the GUI thread, so that the window paints and Esc (or Stop)
        // ends the check; the status line says what it waits for.
        BackgroundRun run(host());
        RemoteOptions remote = remote_options();
        // The remote check watches this flag, which belongs to run, so run has to outlive the
        // check.
        remote.stop = run.cancel().flag();
        // The idle limit is set for this short check only; remote_options, which the comparison
        // run also uses, leaves it at its default.
        remote.idle_seconds = env().remote_idle;
        std::string why;
        bool reached = false;
        screen().setmouseshape(host::MouseShape::Wait);
        screen().message("checking " + text + " over ssh (Esc stops)...");
        // The work writes to reached and why by reference, and both are read just below. That
        // relies on run.run returning only when the check is over.
        run.run([&] { reached = remote_directory_reachable(side, remote, why); });
        screen().setmouseshape(host::MouseShape::Arrow);
        if (reached) {
            screen().message("");
            reason_shown_ = false;
            return true;
        }
        // Asked after reached, so a stop that comes as the check succeeds does not undo the
        // success. A stopped check still returns false, and the focus stays on the field.
        if (run.cancel().cancelled()) {
            screen().message("the check of " + text + " was stopped");
            return false;
        }
        screen().beep();
        // The other machine answered: the path is what is wrong there.
        if (why.ends_with(": no such directory") || why.ends_with(": cannot read the directory")) {
            // This branch is chosen by the exact ending of why, so those words must stay the same
            // as the ones remote_directory_reachable writes. With other wording the user would be
            // told that the machine cannot be reached.
            screen().message(why + " on " + side.destination);
            boxes().msgStop("Error", k_not_found);
        } else {
            // Takes away the "checking ..." text; here the box itself carries the reason.
            screen().message("");
            boxes().msgStop("Error", text + " cannot be reached: " + why);
        }
        return false;
    }
    // A side kept by rclone is reached when the comparison runs, which says
    // why it cannot be listed.
    if (side.kind == SideKind::Rclone) return passed();
    // For C:\data the pattern is C:\data\*.*, so a directory passes when findfirst finds an entry
    // in it, not merely because it exists.
    const std::string pattern = text + "\\*.*";
    if (side.kind == SideKind::SnapshotFile) {
        // A path that does not resolve, or a file with other content, falls through to the common
        // report below.
        auto file = env().paths.resolve(text);
        if (file && host::looks_like_snapshot(*file)) return passed();
    } else if (side.kind == SideKind::Directory && fs.findfirst(pattern)) {
        return passed();
    }
    screen().beep();
    // The box's text is the form's own; why is on the status line.
    screen().message(why_not_found(side));
    reason_shown_ = true;
    boxes().msgStop("Error", k_not_found);
    return false;
}

// Clears the status line only if a failed check left its reason there. Without the flag, a good
// directory entered after a run would wipe out the run's "Found ..." line.
bool CmpMain::passed() {
    if (reason_shown_) screen().message("");
    reason_shown_ = false;
    return true;
}

// Looks at the disk again after a failed check to name the cause. The tests go from coarse to fine
// and each relies on those before it, so their order matters; the last line is what remains when
// nothing else explains the failure. An empty text is examined as the current directory.
std::string CmpMain::why_not_found(const Side& side) const {
    const std::string& text = side.text;
    if (side.kind == SideKind::SnapshotFile) return text + " is a file, but not a snapshot";
    auto dir = env().paths.resolve(text.empty() ? std::string(".") : text);
    if (!dir) return text + ": its drive is not mapped";
    std::error_code ec;
    // This overload does not throw, so a failed lookup still ends in a sentence for the user. It
    // follows symbolic links, so a link to a directory counts as a directory.
    const auto st = std::filesystem::status(*dir, ec);
    if (!std::filesystem::exists(st)) return text + ": no such directory";
    if (std::filesystem::is_regular_file(st)) return text + " is a file, but not a snapshot";
    if (!std::filesystem::is_directory(st)) return text + " is not a directory";
    if (!host::os::is_readable_directory(*dir))
        return text + ": the directory cannot be read (no permission)";
    return text + ": no entry matches";
}

void CmpMain::directory_changeValue(host::ui::Event& e) {
    // The default handling comes first because the check reads the field's text, not the event,
    // and so needs the new value to be in place.
    e.dodefault();
    // A refused directory is not replaced by the old value; the text stays in the field to be
    // corrected.
    if (!validate_directory_name())
        if (FieldObject* self = active()) {
            // Checked again when next left, changed or not.
            if (auto* edit = dynamic_cast<EditField*>(self)) edit->set_unsettled();
            self->moveto();
        }
}

namespace {
// The page's record as the comparison run drives it, from the run's thread.
class PageRecordOf : public PageRecord {
  public:
    // Keeps plain pointers and owns neither object. Both must outlive it, as they do in
    // compare_pushButton, where it is a local declared after run.
    PageRecordOf(Form& form, BackgroundRun& run) : form_(&form), run_(&run) {}
    void dataendedit() override {
        // The run calls this from its own thread, but the form and its fields may be touched only
        // on the GUI thread, so the action is handed over.
        run_->on_gui([this] { form_->action(Action::DataEndEdit); });
    }

  private:
    Form* form_;
    BackgroundRun* run_;
};
}  // namespace

// Copies what the page holds, runs the comparison in the background and then reports on the status
// line and in boxes. The order matters: pending edits first, then the copy, then the run.
void CmpMain::compare_pushButton(host::ui::Event&) {
    // A value still being typed is handled as a change first, so that the run
    // lists the names that it posts.
    commit_pending_edits();
    auto text = [this](const char* name) { return field(name)->text(); };
    // The run gets its own copy of the values, so its thread never has to read a widget and later
    // typing cannot change a run under way.
    PageFields f;
    f.Directory_one = text("Directory_one");
    f.Directory_two = text("Directory_two");
    f.compare = compared_fields();
    f.sub_dir_option = text("sub_dir_option");
    f.remote = remote_options();
    // Off the GUI thread, so that the window keeps painting; Esc or Stop ends
    // the run before its next step.
    BackgroundRun run(host());
    PageRecordOf page(*this, run);
    host::Env& env = this->env();
    // The environment outlives this call while run does not, so the callback and the stop flag set
    // here have to be taken out again after the run.
    env.listing_progress = [&run](std::size_t n) { run.progress(n); };
    env.stop = run.cancel().flag();
    RunOutcome outcome = RunOutcome::Completed;
    run.run([&] { outcome = compare_run(env, run.screen(), page, f); });
    // From here on nothing in the environment refers to run, which is destroyed when this function
    // returns.
    env.stop = nullptr;
    env.listing_progress = nullptr;
    // Whatever the outcome, a list window open meanwhile reads its table again.
    host().tables_replaced();
    // The status line says how the run ended: what it found, or at which
    // step it failed (a stop has said so already).
    if (outcome == RunOutcome::Completed) {
        screen().message(found_text());
    } else if (outcome != RunOutcome::Stopped) {
        // The last step is read before the message replaces it: a line "listing directory 1" would
        // become "listing directory 1 failed". An empty line gives the general text instead.
        const std::string at = host().screen().status_line();
        screen().message(at.empty() ? std::string(k_failed_message) : at + " failed");
    }
    // Called for every outcome, so trouble met before a stop or a failure is shown as well.
    show_trouble(env.trouble, boxes());
    host().after_run();
}

CompareFields CmpMain::compared_fields() {
    auto text = [this](const char* name) { return field(name)->text(); };
    // The values are matched by position, so this order must follow the members of CompareFields.
    // With the defaults from arrive, the third one is the blank.
    return {text("xname"), text("xsize"), text("xattributes"), text("xdate"), text("xtime")};
}

std::string CmpMain::found_text() const {
    // Each step runs only if the one before it worked. A table that cannot be resolved, opened or
    // counted gives "?", so the line can read "Found 12 in both, ? only in directory 1, 3 only in
    // directory 2."
    auto records = [this](const char* table) -> std::string {
        auto file = env().paths.resolve_file(std::string(":work:") + table);
        auto t = file ? host::Table::open(*file) : host::Result<host::Table>(host::Error{});
        auto n = t ? t->count() : host::Result<std::int64_t>(host::Error{});
        return n ? std::to_string(n.value()) : std::string("?");
    };
    std::string text = "Found " + records("FILE0.DB") + " in both, " + records("FILES1.DB") +
                       " only in directory 1, " + records("FILES2.DB") + " only in directory 2";
    // The part about what was not compared is added only when there is something to name;
    // otherwise the sentence ends after the three counts.
    if (const std::string missed = host::not_compared_text(env().trouble.items()); !missed.empty())
        text += "; not compared: " + missed;
    return text + ".";
}

bool CmpMain::confirm_exit() {
    const std::string answer =
        boxes().msgYesNoCancel("System Exit Verification", "Do you really wish to quit?");
    // "No", "Cancel" and any other answer leave the record and edit mode untouched.
    if (answer != "Yes") return false;
    // The record is posted while edit mode is still on, and only then is edit mode ended.
    action(Action::DataPostRecord);
    action(Action::DataEndEdit);
    return true;
}

RemoteOptions CmpMain::remote_options() {
    // Filled afresh from the environment on each call, so the next check or run uses the settings
    // then in force.
    RemoteOptions r;
    r.ssh = env().ssh;
    r.remote_dircomp = env().remote_dircomp;
    r.rclone = env().rclone;
    return r;
}

void CmpMain::exit_pushButton(host::ui::Event&) {
    if (confirm_exit()) close();
}

void CmpMain::stage_form(const std::string& form_to_stage) {
    // The full qualification is needed: inside the class the plain name finds this member, not the
    // host's function.
    host::ui::stage_form(*this, form_to_stage);
}

void register_cmpmain(FormRegistry& forms) {
    // Registers a way to make the form, not a form: the lambda builds a new CmpMain for the given
    // host window each time it is called. The name is the same one the constructor passes to Form.
    forms.add("cmpmain.fsl", [](HostWindow& h) { return std::make_unique<CmpMain>(h); });
}

}  // namespace dircomp
