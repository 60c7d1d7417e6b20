// The fields of a form.
#include "form_fields.h"

#include "form.h"

#include "host/data/field_text.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QMimeData>
#include <QRadioButton>
#include <QUrl>

#include <functional>

namespace host::ui {

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

host::Value text_value(const QString& s) {
    if (s.isEmpty()) return std::monostate{};
    return s.toStdString();
}

std::string value_text(const host::Value& v) { return host::field_text(v); }

// An entry line that takes a folder (or file) dropped on it as its new text.
class DropLineEdit : public QLineEdit {
  public:
    using QLineEdit::QLineEdit;
    std::function<void()> dropped;

  protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (!isReadOnly() && e->mimeData()->hasUrls() && !e->mimeData()->urls().isEmpty() &&
            e->mimeData()->urls().front().isLocalFile())
            e->acceptProposedAction();
        else
            QLineEdit::dragEnterEvent(e);
    }
    void dropEvent(QDropEvent* e) override {
        if (isReadOnly() || !e->mimeData()->hasUrls()) return QLineEdit::dropEvent(e);
        const auto urls = e->mimeData()->urls();
        if (urls.isEmpty() || !urls.front().isLocalFile()) return QLineEdit::dropEvent(e);
        QString path = QDir::toNativeSeparators(urls.front().toLocalFile());
        if (path.size() > 1 && path.endsWith(QDir::separator())) path.chop(1);
        e->acceptProposedAction();
        setText(path.left(maxLength()));
        setFocus(Qt::OtherFocusReason);
        if (dropped) dropped();
    }
};

}  // namespace

std::string FieldObject::text() const { return value_text(value()); }

void FieldObject::moveto() {
    QWidget* w = widget();
    if (dynamic_cast<RadioField*>(this)) {
        for (auto* b : w->findChildren<QRadioButton*>())
            if (b->isChecked()) w = b;
    }
    w->setFocus(Qt::OtherFocusReason);
}

EditField::EditField(Form& form, std::string name, QWidget* parent, int max_length)
    : FieldObject(form, std::move(name)) {
    auto* e = new DropLineEdit(parent);
    edit_ = e;
    edit_->setObjectName(qs(name_));
    if (max_length > 0) edit_->setMaxLength(max_length);
    QObject::connect(edit_, &QLineEdit::editingFinished, edit_, [this] { commit_typed(); });
    e->dropped = [this] { commit_typed(); };
}

void EditField::commit_typed() {
    const auto typed = text_value(edit_->text());
    if (typed != value_) form_->field_edited(this, typed);
}

QWidget* EditField::widget() const { return edit_; }

void EditField::set_value(const host::Value& v) {
    value_ = v;
    const QString t = qs(value_text(v));
    if (edit_->text() != t) edit_->setText(t);
}

void EditField::set_read_only(bool ro) { edit_->setReadOnly(ro); }

void EditField::complete_directories() {
    auto* model = new QFileSystemModel(edit_);
    model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    model->setRootPath(QDir::rootPath());
    auto* c = new QCompleter(model, edit_);
    c->setCompletionMode(QCompleter::PopupCompletion);
    c->setCaseSensitivity(Qt::CaseSensitive);
    edit_->setCompleter(c);
}

CheckBoxField::CheckBoxField(Form& form, std::string name, QWidget* parent,
                             std::string checked_value)
    : FieldObject(form, std::move(name)), checked_(std::move(checked_value)) {
    // The field is a container holding exactly one check box.
    auto* holder = new QWidget(parent);
    holder->setObjectName(qs(name_));
    box_ = new QCheckBox(qs(checked_), holder);
    box_->setObjectName(qs(name_ + "_box"));
}

QWidget* CheckBoxField::widget() const { return box_->parentWidget(); }

host::Value CheckBoxField::value() const {
    if (box_->isChecked()) return checked_;
    return std::monostate{};
}

void CheckBoxField::set_value(const host::Value& v) {
    auto* s = std::get_if<std::string>(&v);
    box_->setChecked(s && *s == checked_);
}

RadioField::RadioField(Form& form, std::string name, QWidget* parent)
    : FieldObject(form, std::move(name)) {
    container_ = new QWidget(parent);
    container_->setObjectName(qs(name_));
    group_ = new QButtonGroup(container_);
    group_->setExclusive(true);
    // The buttons are one stop for Tab, the checked one (the first when none
    // is); the arrow keys move the check within them.
    QObject::connect(group_, &QButtonGroup::buttonToggled, container_,
                     [this](QAbstractButton*, bool) { update_tab_stop(); });
}

void RadioField::update_tab_stop() {
    QRadioButton* stop = nullptr;
    for (const auto& [v, b] : buttons_)
        if (b->isChecked()) stop = b;
    if (!stop && !buttons_.empty()) stop = buttons_.front().second;
    for (const auto& [v, b] : buttons_)
        b->setFocusPolicy(b == stop ? Qt::StrongFocus : Qt::ClickFocus);
}

QRadioButton* RadioField::add(const std::string& value) {
    auto* b = new QRadioButton(qs(value), container_);
    b->setObjectName(qs(name_ + "_" + value));
    group_->addButton(b);
    buttons_.emplace_back(value, b);
    update_tab_stop();
    return b;
}

QRadioButton* RadioField::button(std::string_view value) const {
    for (const auto& [v, b] : buttons_)
        if (v == value) return b;
    return nullptr;
}

host::Value RadioField::value() const {
    for (const auto& [v, b] : buttons_)
        if (b->isChecked()) return v;
    return std::monostate{};
}

void RadioField::set_value(const host::Value& v) {
    auto* s = std::get_if<std::string>(&v);
    QRadioButton* on = s ? button(*s) : nullptr;
    if (on) {
        on->setChecked(true);
        return;
    }
    // Blank (or a value with no button): none selected.
    group_->setExclusive(false);
    for (const auto& [val, b] : buttons_) b->setChecked(false);
    group_->setExclusive(true);
    update_tab_stop();
}

}  // namespace host::ui
