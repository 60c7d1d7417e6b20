// Comparison settings and their dialog.
#include "comparison_settings.h"

#include <limits>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "host/os/exclusions.h"
#include "host/os/trouble.h"
#include "host/tables/paths.h"
#include "message_boxes.h"

namespace host::ui {

// Keeps the comparison settings in an INI file and lets the user edit them in a dialog. Loading
// and saving share the file's path, groups and keys, and a value that loading cannot use falls
// back to its default. The dialog is made of rows, each pairing a widget with a function that
// shows a setting and one that takes it back. OK runs the take functions on a copy, which replaces
// the dialog's settings only when no row objects. The dialog itself writes nothing to the file;
// that is left to save_comparison_settings().
QString comparison_settings_file() {
    // QStandardPaths takes a relative XDG_CONFIG_HOME as it is given, where the
    // XDG rules ignore it, and an unset HOME for the root; the test mode keeps
    // to its own folder.
    if (!QStandardPaths::isTestModeEnabled() && host::xdg_base_directory("XDG_CONFIG_HOME").empty())
        if (const auto home = host::home_directory(); !home.empty())
            return QString::fromStdString((home / ".config" / "dircomp" / "settings.ini").string());
    // Reached in test mode, when xdg_base_directory() gives a path, or when no home directory is
    // known.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/dircomp/settings.ini";
}

namespace {
// A setting edited by hand to anything but true or false is its default.
// Whole seconds: the box takes any number typed, so that one beyond `most` is
// refused with the reason when the dialog is accepted instead of being cut
// down as it is typed (999999 became 9999).
QSpinBox* seconds_box(const char* name) {
    // Made without a parent: add_row() puts it in the form's layout, and the dialog owns it from
    // then on.
    auto* b = new QSpinBox;
    b->setObjectName(name);
    b->setRange(0, std::numeric_limits<int>::max());
    b->setSuffix(" s");
    return b;
}

// An empty result means the value is fine, the same convention as a row's take function. With
// `most` 60, 60 passes and 61 gives the message. Only the upper end is checked, because the box's
// own range starts at 0.
std::string out_of_range(const char* what, int value, int most) {
    if (value <= most) return {};
    return std::string(what) + " is at most " + std::to_string(most) + " s; " +
           std::to_string(value) + " s is out of range";
}

// A missing key reads as empty text and so gives the fallback, as does a word such as "yes".
// Spaces and letter case do not matter: " TRUE " is true.
bool read_bool(const QSettings& q, const char* key, bool fallback) {
    const QString v = q.value(key).toString().trimmed().toLower();
    if (v == "true" || v == "1") return true;
    if (v == "false" || v == "0") return false;
    return fallback;
}
// Whether every quote of a command is closed, as the shell reads quotes and
// backslashes (the command is split so when it is run).
bool quotes_closed(const std::string& command) {
    // The quote character now open, or 0 outside quotes. For the text "a b without its closing
    // quote it still holds the double quote at the end, so the answer is false.
    char open = 0;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        // Tested before the backslash, because within single quotes a backslash is an ordinary
        // character: 'a\' is closed.
        if (open == '\'') {
            if (c == '\'') open = 0;
        } else if (c == '\\') {
            // Skips the character after the backslash, so an escaped quote neither opens nor
            // closes anything. A backslash at the very end only moves the index past the end,
            // which stops the loop.
            ++i;
        } else if (open == '"') {
            if (c == '"') open = 0;
        } else if (c == '\'' || c == '"') {
            // Inside double quotes a single quote never gets here, so "it's" counts as closed.
            open = c;
        }
    }
    return open == 0;
}
}  // namespace

ComparisonSettings load_comparison_settings() {
    QSettings q(comparison_settings_file(), QSettings::IniFormat);
    // Starts from the defaults of the struct; the numbers and the name matching below overwrite
    // them only with values that pass their checks.
    ComparisonSettings s;
    q.beginGroup("comparison");
    s.listing.whole_trees = read_bool(q, "whole_trees", false);
    s.listing.one_file_system = read_bool(q, "one_file_system", false);
    // A key with nothing after it reads as a list of one empty string, which must not become a
    // glob.
    for (const auto& g : q.value("exclusions").toStringList())
        if (!g.isEmpty()) s.listing.exclusions.push_back(g.toStdString());
    s.compare_contents = read_bool(q, "compare_contents", false);
    s.matching.dir_times = read_bool(q, "dir_times", false);
    // A value edited by hand out of range, or a word not known, is the default.
    bool whole = false;
    // The flag is false for text that is no whole number, such as "5x", and the range test refuses
    // -1; either way the default stays.
    const int window = q.value("time_window", 0).toInt(&whole);
    if (whole && window >= 0 && window <= host::k_max_time_window) s.matching.time_window = window;
    s.matching.ignore_hour_shift = read_bool(q, "ignore_hour_shift", false);
    // An unknown word gives no value here, and the default way of matching stays.
    if (auto m = host::parse_name_match(q.value("names", "exact").toString().toStdString()))
        s.matching.names = *m;
    q.endGroup();
    q.beginGroup("tools");
    s.diff_tool = q.value("diff_tool").toString().trimmed().toStdString();
    q.endGroup();
    q.beginGroup("remote");
    s.ssh = q.value("ssh", "ssh").toString().toStdString();
    s.remote_dircomp = q.value("remote_dircomp", "dircomp").toString().toStdString();
    // The fallback is the struct's own default, so that number is kept in one place. The flag is
    // set anew by this call and carries nothing over from the time window.
    const int idle = q.value("idle_timeout", s.remote_idle).toInt(&whole);
    if (whole && idle >= 0 && idle <= k_max_remote_idle) s.remote_idle = idle;
    q.endGroup();
    return s;
}

void save_comparison_settings(const ComparisonSettings& s) {
    // Sets or removes single keys and leaves the rest of the file alone: the column widths are
    // kept in the same file, in a group of their own, and clearing it would lose them.
    QSettings q(comparison_settings_file(), QSettings::IniFormat);
    q.beginGroup("comparison");
    q.setValue("whole_trees", s.listing.whole_trees);
    q.setValue("one_file_system", s.listing.one_file_system);
    QStringList globs;
    for (const auto& g : s.listing.exclusions) globs << QString::fromStdString(g);
    // An empty list is no key at all (QSettings writes one as @Invalid()).
    if (globs.isEmpty())
        q.remove("exclusions");
    else
        q.setValue("exclusions", globs);
    q.setValue("compare_contents", s.compare_contents);
    q.setValue("dir_times", s.matching.dir_times);
    q.setValue("time_window", s.matching.time_window);
    q.setValue("ignore_hour_shift", s.matching.ignore_hour_shift);
    // Stored as a word, not as the enum's number, since loading reads it back with
    // parse_name_match().
    q.setValue("names", host::name_match_word(s.matching.names));
    q.endGroup();
    q.beginGroup("tools");
    // No key and an empty command load alike, so an empty one is removed instead of written.
    if (s.diff_tool.empty())
        q.remove("diff_tool");
    else
        q.setValue("diff_tool", QString::fromStdString(s.diff_tool));
    q.endGroup();
    q.beginGroup("remote");
    q.setValue("ssh", QString::fromStdString(s.ssh));
    q.setValue("remote_dircomp", QString::fromStdString(s.remote_dircomp));
    q.setValue("idle_timeout", s.remote_idle);
    q.endGroup();
    q.sync();
}

// Builds the rows from the settings given, which must be in settings_ before the first add_row(),
// as that shows them at once. The order of the rows is also the order in which their problems are
// listed.
ComparisonSettingsDialog::ComparisonSettingsDialog(const ComparisonSettings& current,
                                                   QWidget* parent)
    : QDialog(parent), settings_(current) {
    setObjectName("comparison_settings");
    setWindowTitle("Comparison settings");
    auto* outer = new QVBoxLayout(this);
    form_ = new QFormLayout;
    outer->addLayout(form_);

    auto* trees = new QCheckBox("Compare whole trees");
    trees->setObjectName("whole_trees");
    trees->setToolTip("List every entry of every sub-directory, named by its path");
    add_row(
        "", trees,
        [trees](const ComparisonSettings& s) { trees->setChecked(s.listing.whole_trees); },
        [trees](ComparisonSettings& s) {
            s.listing.whole_trees = trees->isChecked();
            return std::string();
        });

    auto* one_fs = new QCheckBox("Stay on one file system");
    // It bears on whole trees only.
    one_fs->setEnabled(current.listing.whole_trees);
    // The signal comes only on a later change, so the starting state is set by hand above.
    // Disabling the box does not untick it: its value is still taken, and returns to use when
    // whole trees are ticked again.
    connect(trees, &QCheckBox::toggled, one_fs, &QWidget::setEnabled);
    one_fs->setObjectName("one_file_system");
    one_fs->setToolTip("List mount points, but do not enter them");
    add_row(
        "", one_fs,
        [one_fs](const ComparisonSettings& s) { one_fs->setChecked(s.listing.one_file_system); },
        [one_fs](ComparisonSettings& s) {
            s.listing.one_file_system = one_fs->isChecked();
            return std::string();
        });

    auto* dirs = new QComboBox;
    dirs->setObjectName("dir_times");
    dirs->addItem("By name only", false);
    dirs->addItem("With their times", true);
    dirs->setToolTip(
        "In whole trees: whether a directory whose contents changed (and so its time) counts as "
        "different");
    dirs->setEnabled(current.listing.whole_trees);
    connect(trees, &QCheckBox::toggled, dirs, &QWidget::setEnabled);
    add_row(
        "Di&rectories:", dirs,
        [dirs](const ComparisonSettings& s) {
            // The index follows the order of the addItem() calls, 0 for false and 1 for true.
            // Reordering the items would break this line, but not the take function, which reads
            // the item's data.
            dirs->setCurrentIndex(s.matching.dir_times ? 1 : 0);
        },
        [dirs](ComparisonSettings& s) {
            s.matching.dir_times = dirs->currentData().toBool();
            return std::string();
        });

    auto* contents = new QCheckBox("Also compare file contents");
    contents->setObjectName("compare_contents");
    contents->setToolTip(
        "Files that agree on the ticked fields must also hold the same bytes; a file is read only "
        "where it could have a partner, and unchanged files are not read again");
    add_row(
        "", contents,
        [contents](const ComparisonSettings& s) { contents->setChecked(s.compare_contents); },
        [contents](ComparisonSettings& s) {
            s.compare_contents = contents->isChecked();
            return std::string();
        });

    auto* globs = new QPlainTextEdit;
    globs->setObjectName("exclusions");
    globs->setPlaceholderText("one glob a line, for example *.tmp, build/ or /photos/cache");
    // Tab would otherwise be typed into the text and the keyboard could not leave the field with
    // it.
    globs->setTabChangesFocus(true);
    add_row(
        "&Leave out:", globs,
        [globs](const ComparisonSettings& s) {
            QString text;
            for (const auto& g : s.listing.exclusions) text += QString::fromStdString(g) + "\n";
            globs->setPlainText(text);
        },
        [globs](ComparisonSettings& s) {
            // Each line is tried on a scratch Exclusions object, and the first one refused is the
            // row's problem. The list is stored only after all lines have passed, so a bad line
            // leaves the copy's old list whole.
            auto lines = host::parse_exclude_lines(globs->toPlainText().toStdString());
            host::Exclusions check;
            for (const auto& g : lines)
                if (host::Status st = check.add(g); !st) return st.error().text();
            s.listing.exclusions = lines;
            return std::string();
        });

    // How loosely entries are matched; the defaults match exactly.
    auto* window = seconds_box("time_window");
    window->setToolTip("With Date and Time compared, times this many seconds apart agree");
    add_row(
        "&Time window:", window,
        [window](const ComparisonSettings& s) { window->setValue(s.matching.time_window); },
        [window](ComparisonSettings& s) {
            // Returns before the assignment, so a value out of range never reaches the copy.
            if (auto why =
                    out_of_range("The time window", window->value(), host::k_max_time_window);
                !why.empty())
                return why;
            s.matching.time_window = window->value();
            return std::string();
        });

    auto* shift = new QCheckBox("Times one or two whole hours apart agree");
    shift->setObjectName("ignore_hour_shift");
    shift->setToolTip("Daylight saving and time zones: with Date and Time compared");
    add_row(
        "", shift,
        [shift](const ComparisonSettings& s) { shift->setChecked(s.matching.ignore_hour_shift); },
        [shift](ComparisonSettings& s) {
            s.matching.ignore_hour_shift = shift->isChecked();
            return std::string();
        });

    auto* names = new QComboBox;
    names->setObjectName("names");
    // The enum value travels as the item's data: showing finds the item by it and taking casts it
    // back. The items can therefore change places, but each needs its value.
    names->addItem("Exactly, byte for byte", static_cast<int>(host::NameMatch::Exact));
    names->addItem("In any Unicode form (NFC)", static_cast<int>(host::NameMatch::Nfc));
    names->addItem("In any Unicode form and letter case",
                   static_cast<int>(host::NameMatch::NoCase));
    names->setToolTip("With Name compared; a name that is not UTF-8 is compared as bytes");
    add_row(
        "Match &names:", names,
        [names](const ComparisonSettings& s) {
            names->setCurrentIndex(names->findData(static_cast<int>(s.matching.names)));
        },
        [names](ComparisonSettings& s) {
            s.matching.names = static_cast<host::NameMatch>(names->currentData().toInt());
            return std::string();
        });

    auto* ssh = new QLineEdit;
    ssh->setObjectName("ssh");
    ssh->setToolTip("How a directory named HOST:PATH is reached, for example ssh -F ~/nas.conf");
    add_row(
        "&ssh command:", ssh,
        [ssh](const ComparisonSettings& s) { ssh->setText(QString::fromStdString(s.ssh)); },
        [ssh](ComparisonSettings& s) {
            const std::string v = ssh->text().trimmed().toStdString();
            // Unlike the diff tool, this command has no meaning when empty, so blank text is a
            // problem and not a default.
            if (v.empty()) return std::string("The ssh command is empty");
            if (!quotes_closed(v))
                return std::string("The ssh command has a quote it does not close");
            s.ssh = v;
            return std::string();
        });

    auto* remote = new QLineEdit;
    remote->setObjectName("remote_dircomp");
    remote->setToolTip("The dircomp to run on the other machine; without one, find lists it");
    add_row(
        "&dircomp there:", remote,
        [remote](const ComparisonSettings& s) {
            remote->setText(QString::fromStdString(s.remote_dircomp));
        },
        [remote](ComparisonSettings& s) {
            // Empty text is accepted here, unlike for the ssh command.
            s.remote_dircomp = remote->text().trimmed().toStdString();
            return std::string();
        });

    auto* idle = seconds_box("remote_idle");
    // Qt shows this text in place of the number at the box's minimum, which is 0; a stored 0 thus
    // reads "for ever".
    idle->setSpecialValueText("for ever");
    idle->setToolTip(
        "A directory on another machine that sends nothing for this long fails, "
        "with the reason");
    add_row(
        "Wait for another &machine:", idle,
        [idle](const ComparisonSettings& s) { idle->setValue(s.remote_idle); },
        [idle](ComparisonSettings& s) {
            if (auto why =
                    out_of_range("The wait for another machine", idle->value(), k_max_remote_idle);
                !why.empty())
                return why;
            s.remote_idle = idle->value();
            return std::string();
        });

    auto* diff = new QLineEdit;
    diff->setObjectName("diff_tool");
    diff->setPlaceholderText("meld, kdiff3 or kompare, the first found");
    diff->setToolTip(
        "The program that opens a changed pair: a command with %1 and %2 for the two files, "
        "for example \"meld %1 %2\"; empty for the first of meld, kdiff3 and kompare found");
    add_row(
        "Diff t&ool:", diff,
        [diff](const ComparisonSettings& s) { diff->setText(QString::fromStdString(s.diff_tool)); },
        [diff](ComparisonSettings& s) {
            const std::string v = diff->text().trimmed().toStdString();
            // Empty text passes, as no quote is open in it, and is kept as "no tool chosen".
            if (!quotes_closed(v))
                return std::string("The diff tool's command has a quote it does not close");
            s.diff_tool = v;
            return std::string();
        });

    // Made after the rows so that it stands below them, and hidden until an OK finds a problem.
    problem_ = new QLabel;
    problem_->setObjectName("problem");
    problem_->setStyleSheet("color: #a00000");
    problem_->setWordWrap(true);
    problem_->hide();
    outer->addWidget(problem_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->setObjectName("buttons");
    // accept() is virtual, so this reaches the override below, which can refuse to close the
    // dialog.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    outer->addWidget(buttons);
}

// Adds one setting to the form. `show` fills the widget from settings; `take` writes the widget's
// value into the settings it is given and returns an empty string, or returns the problem and
// leaves the setting alone.
void ComparisonSettingsDialog::add_row(const QString& label, QWidget* widget,
                                       std::function<void(const ComparisonSettings&)> show,
                                       std::function<std::string(ComparisonSettings&)> take) {
    form_->addRow(label, widget);
    // Comes before the connections below, so filling in the first value does not set off a check.
    show(settings_);
    rows_.push_back({std::move(show), std::move(take)});
    // Once problems show, they are checked again as the values change: a
    // problem put right goes at once.
    auto recheck = [this] {
        // The label shows only after a refused OK. When the last problem is put right
        // show_problems() hides it, and the checks rest until OK is refused again.
        if (problem_ && problem_->isVisible()) show_problems();
    };
    // These widgets share no signal for a changed value, so each kind has its own branch. A row
    // with another kind of widget would need one too, or its problem would stay on show until the
    // next OK.
    if (auto* b = qobject_cast<QAbstractButton*>(widget))
        connect(b, &QAbstractButton::toggled, this, recheck);
    else if (auto* e = qobject_cast<QLineEdit*>(widget))
        connect(e, &QLineEdit::textChanged, this, recheck);
    else if (auto* t = qobject_cast<QPlainTextEdit*>(widget))
        connect(t, &QPlainTextEdit::textChanged, this, recheck);
    else if (auto* n = qobject_cast<QSpinBox*>(widget))
        connect(n, &QSpinBox::textChanged, this, recheck);
    else if (auto* c = qobject_cast<QComboBox*>(widget))
        connect(c, &QComboBox::currentIndexChanged, this, recheck);
}

// Runs every row's take function, shows what they object to, one problem a line, and returns
// whether there was none. settings_ is not touched, so this can run on each change while the user
// types.
bool ComparisonSettingsDialog::show_problems() {
    // A copy of the current settings, so that fields no row writes keep their values.
    ComparisonSettings taken = settings_;
    QStringList problems;
    for (auto& r : rows_)
        if (std::string why = r.take(taken); !why.empty()) problems << QString::fromStdString(why);
    problem_->setText(problems.join("\n"));
    problem_->setVisible(!problems.isEmpty());
    // Only a complete set without problems is handed to accept(); a half-taken copy is dropped.
    if (problems.isEmpty()) taken_ = taken;
    return problems.isEmpty();
}

void ComparisonSettingsDialog::accept() {
    // Every problem at once; the dialog stays open so they can be corrected.
    if (!show_problems()) return;
    // Set before the base class closes the dialog and signals it, so whoever reacts to that finds
    // the new settings.
    settings_ = taken_;
    QDialog::accept();
}

// Names only settings that differ from a plain comparison and gives empty text when there are
// none. Whole trees, a window of 2 and one exclusion give "Also in force: whole trees, time window
// 2 s, 1 exclusion".
std::string settings_in_force_text(const ComparisonSettings& s) {
    std::vector<std::string> on;
    // Staying on one file system is told only along with whole trees, as it has no bearing without
    // them; directory times are treated the same below.
    if (s.listing.whole_trees)
        on.push_back(s.listing.one_file_system ? "whole trees on one file system" : "whole trees");
    if (s.compare_contents) on.push_back("file contents");
    if (s.matching.time_window > 0)
        on.push_back("time window " + std::to_string(s.matching.time_window) + " s");
    if (s.matching.ignore_hour_shift) on.push_back("hour shifts");
    if (s.matching.names == host::NameMatch::Nfc) on.push_back("names in any Unicode form");
    if (s.matching.names == host::NameMatch::NoCase) on.push_back("names in any form and case");
    if (s.listing.whole_trees && s.matching.dir_times) on.push_back("directory times");
    if (const auto n = s.listing.exclusions.size(); n > 0)
        on.push_back(std::to_string(n) + (n == 1 ? " exclusion" : " exclusions"));
    std::string text;
    // The text is still empty at the first part only, which therefore gets the heading; later
    // parts get a comma.
    for (const auto& part : on) text += (text.empty() ? "Also in force: " : ", ") + part;
    return text;
}

// Shows all the trouble in one box, and no box when there is none. The test and the summary use
// the same list, fetched once.
void show_trouble(const host::TroubleList& trouble, MessageBoxes& boxes) {
    auto items = trouble.items();
    if (items.empty()) return;
    boxes.msgStop(k_trouble_title, host::trouble_summary(items));
}

}  // namespace host::ui
