// The user's comparison settings (Options > Comparison settings...): kept with
// QSettings in the XDG config directory, edited in a small dialog of the host
// whose rows each show and take one setting.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "host/listing/listing_options.h"
#include "host/listing/match_keys.h"

class QFormLayout;
class QLabel;
class QWidget;

namespace host {
class TroubleList;
}

namespace host::ui {

class MessageBoxes;

struct ComparisonSettings {
    host::ListingOptions listing;
    host::MatchOptions matching;
    // Directories on other machines: the command that reaches them, and the
    // dircomp to run there.
    std::string ssh = "ssh";
    std::string remote_dircomp = "dircomp";
    // Seconds another machine may send nothing while it is listed before
    // its side fails; 0 waits for ever.
    int remote_idle = 30;
    // "Also compare file contents": content is matched on besides whatever
    // the main page's check boxes select.
    bool compare_contents = false;
    // "Open in diff tool": a command with %1 and %2 for the two files; empty
    // for the first of meld, kdiff3 and kompare found on PATH.
    std::string diff_tool;

    bool operator==(const ComparisonSettings&) const = default;
};

// $XDG_CONFIG_HOME/dircomp/settings.ini (through QStandardPaths, so that a
// test's test mode keeps it away from the user's own).
QString comparison_settings_file();
ComparisonSettings load_comparison_settings();
void save_comparison_settings(const ComparisonSettings& s);

class ComparisonSettingsDialog : public QDialog {
  public:
    explicit ComparisonSettingsDialog(const ComparisonSettings& current, QWidget* parent = nullptr);

    // The settings as the rows hold them; valid after the dialog is accepted.
    const ComparisonSettings& settings() const { return settings_; }

    // One row: a label, its widget (the dialog takes it), how the setting goes
    // into the widget and how it is taken back (returning "" or why the value
    // cannot be taken).
    void add_row(const QString& label, QWidget* widget,
                 std::function<void(const ComparisonSettings&)> show,
                 std::function<std::string(ComparisonSettings&)> take);

    void accept() override;

  private:
    struct Row {
        std::function<void(const ComparisonSettings&)> show;
        std::function<std::string(ComparisonSettings&)> take;
    };
    // Takes every row into a copy of the settings: true when all could be
    // taken (the copy is then taken_); else the problems show under the rows.
    bool show_problems();
    ComparisonSettings settings_;
    ComparisonSettings taken_;
    std::vector<Row> rows_;
    QFormLayout* form_;
    QLabel* problem_;
};

// The settings that change what a comparison lists or matches, for a note
// beside the main page's options: "Also in force: whole trees, file
// contents, time window 2 s, 3 exclusions"; "" when every one is off.
std::string settings_in_force_text(const ComparisonSettings& s);

// After a run: one box with the count and the first few names of what could
// not be compared; nothing when all went well.
void show_trouble(const host::TroubleList& trouble, MessageBoxes& boxes);

inline constexpr int k_max_remote_idle = 3600;

inline constexpr const char* k_trouble_title = "Not everything was compared";

}  // namespace host::ui
