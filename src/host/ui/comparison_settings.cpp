// Comparison settings and their dialog.
#include "comparison_settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QSettings>
#include <QVBoxLayout>

namespace host::ui {

namespace {

const char* k_contents_key = "comparison/compare_contents";

QSettings settings() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "dircomp", "dircomp"); }

}  // namespace

ComparisonSettings ComparisonSettings::load() {
    ComparisonSettings s;
    s.compare_contents = settings().value(k_contents_key, false).toBool();
    return s;
}

void ComparisonSettings::save() const {
    auto q = settings();
    q.setValue(k_contents_key, compare_contents);
    q.sync();
}

ComparisonSettingsDialog::ComparisonSettingsDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("ComparisonSettings");
    setWindowTitle("Comparison settings");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    contents_ = new QCheckBox("Also compare file contents", this);
    contents_->setObjectName("compare_contents");
    contents_->setToolTip(
        "Files that agree on the ticked fields must also hold the same bytes. Files are read only "
        "where they could have a partner; unchanged files are not read again.");
    contents_->setChecked(ComparisonSettings::load().compare_contents);
    layout->addWidget(contents_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void ComparisonSettingsDialog::accept() {
    ComparisonSettings s;
    s.compare_contents = contents_->isChecked();
    s.save();
    QDialog::accept();
}

}  // namespace host::ui
