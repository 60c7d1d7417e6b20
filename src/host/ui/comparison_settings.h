// The host's comparison settings (Options > Comparison settings...): kept with
// QSettings in the user's XDG config directory, read by a comparison when it
// starts.
#pragma once

#include <QDialog>

class QCheckBox;

namespace host::ui {

struct ComparisonSettings {
    // "Also compare file contents": content is matched on besides whatever
    // the main page's check boxes select.
    bool compare_contents = false;

    static ComparisonSettings load();
    void save() const;
};

// The settings as a modal dialog; OK stores them, Cancel leaves them.
class ComparisonSettingsDialog : public QDialog {
  public:
    explicit ComparisonSettingsDialog(QWidget* parent = nullptr);
    QCheckBox* compare_contents() const { return contents_; }

    void accept() override;

  private:
    QCheckBox* contents_;
};

}  // namespace host::ui
