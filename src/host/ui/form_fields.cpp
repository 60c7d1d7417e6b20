// The fields of a form.
#include "form_fields.h"

#include <functional>

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCompleter>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QRadioButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QUrl>

#include "form.h"
#include "host/tables/field_text.h"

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
    // The user moves the focus away (Tab, Shift+Tab, a click, a shortcut),
    // whether or not the text changed: before and after the line's own
    // handling of it (which handles a changed text).
    std::function<void()> leaving, left;

  protected:
    void focusOutEvent(QFocusEvent* e) override {
        const auto r = e->reason();
        const bool by_user = r == Qt::TabFocusReason || r == Qt::BacktabFocusReason ||
                             r == Qt::MouseFocusReason || r == Qt::ShortcutFocusReason;
        if (by_user && leaving) leaving();
        QLineEdit::focusOutEvent(e);
        if (by_user && left) left();
    }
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
    // An unsettled value left unchanged is handled as a change once the
    // line has handled the leave, unless that handled one already.
    e->leaving = [this] { handled_ = false; };
    e->left = [this] {
        if (unsettled_ && !handled_) commit_typed(true);
    };
}

void EditField::commit_typed(bool leaving) {
    const auto typed = text_value(edit_->text());
    if (typed == value_ && !(leaving && unsettled_)) return;
    unsettled_ = false;
    handled_ = true;
    form_->field_edited(this, typed);
}

QWidget* EditField::widget() const { return edit_; }

void EditField::set_value(const host::Value& v) {
    value_ = v;
    const QString t = qs(value_text(v));
    if (edit_->text() != t) edit_->setText(t);
}

void EditField::set_read_only(bool ro) { edit_->setReadOnly(ro); }

namespace {

// The completions' own role: the whole path, which the field takes when one
// is chosen. The list shows only the last name.
constexpr int k_path_role = Qt::UserRole + 1;

// The subdirectories of the directory being typed in a field, read at once
// when the text moves to another directory (so they are there as soon as the
// list opens), and only those whose whole path fits the field.
class DirectoryCompletions : public QObject {
  public:
    explicit DirectoryCompletions(QLineEdit* edit) : QObject(edit), edit_(edit), model_(this) {}
    QStandardItemModel* model() { return &model_; }

    void text_edited(const QString& text) {
        const qsizetype slash = text.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) return clear();
        const QString parent = text.left(slash + 1);
        if (parent == listed_) return;
        clear();
        listed_ = parent;
        const int room = edit_->maxLength();
        const QDir dir(parent);
        for (const QString& name :
             dir.entryList(QDir::AllDirs | QDir::NoDotAndDotDot, QDir::Name | QDir::LocaleAware)) {
            const QString path = parent + name;
            if (path.size() > room) continue;
            auto* item = new QStandardItem(name);
            item->setData(path, k_path_role);
            item->setEditable(false);
            model_.appendRow(item);
        }
    }

  private:
    void clear() {
        model_.clear();
        listed_.clear();
    }

    QLineEdit* edit_;
    QStandardItemModel model_;
    QString listed_;
};

// Keeps a completion list off a neighbouring widget: whenever the list opens
// or moves over it, it moves above its own field, as tall as the screen above
// the field allows (or, with no room there for a few rows, below the
// neighbour).
class PopupPlacement : public QObject {
  public:
    PopupPlacement(QAbstractItemView* popup, QWidget* field, QWidget* keep_clear)
        : QObject(popup), popup_(popup), field_(field), keep_clear_(keep_clear) {
        popup->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Show || e->type() == QEvent::Move || e->type() == QEvent::Resize)
            place();
        return false;
    }

  private:
    void place() {
        if (placing_ || !keep_clear_ || !keep_clear_->isVisible()) return;
        const QRect clear(keep_clear_->mapToGlobal(QPoint(0, 0)), keep_clear_->size());
        QRect g = popup_->geometry();
        if (!g.intersects(clear)) return;
        const QRect field(field_->mapToGlobal(QPoint(0, 0)), field_->size());
        const QScreen* screen = field_->screen();
        const QRect avail = screen ? screen->availableGeometry() : QRect();
        const int frame = 2 * popup_->frameWidth();
        const int row = qMax(1, popup_->sizeHintForRow(0));
        const int few = qMin(3, qMax(1, popup_->model() ? popup_->model()->rowCount() : 1));
        const int room_above = field.top() - avail.top();
        if (room_above >= few * row + frame) {
            // Whole rows only, so the last one is not cut off by the screen's top.
            g.setHeight(qMin(g.height(), frame + (room_above - frame) / row * row));
            g.moveBottom(field.top() - 1);
        } else {
            g.moveTop(clear.bottom() + 1);
        }
        placing_ = true;
        popup_->setGeometry(g);
        placing_ = false;
    }

    QAbstractItemView* popup_;
    QWidget* field_;
    QPointer<QWidget> keep_clear_;
    bool placing_ = false;
};

// Tab (or Shift+Tab) reaching the field while its completion list is open:
// the field takes the highlighted completion, if any, and the list closes
// before the key moves the focus on, as it does with the list closed. With
// the list open, the completer would swallow the field's focus-out, and the
// typed text would never be handled.
class TabLeavesField : public QObject {
  public:
    TabLeavesField(QAbstractItemView* popup, QLineEdit* field)
        : QObject(field), popup_(popup), field_(field) {
        field->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() != QEvent::KeyPress || !popup_ || !popup_->isVisible()) return false;
        const int key = static_cast<QKeyEvent*>(e)->key();
        if (key != Qt::Key_Tab && key != Qt::Key_Backtab) return false;
        const QModelIndex current = popup_->currentIndex();
        if (current.isValid()) field_->setText(current.data(k_path_role).toString());
        popup_->hide();
        return false;
    }

  private:
    QPointer<QAbstractItemView> popup_;
    QLineEdit* field_;
};

}  // namespace

void EditField::complete_directories(QWidget* keep_clear) {
    auto* completions = new DirectoryCompletions(edit_);
    // Connected before the completer is set, so the list is read before the
    // completer looks at it for the same keystroke.
    QObject::connect(edit_, &QLineEdit::textEdited, completions,
                     [completions](const QString& t) { completions->text_edited(t); });
    auto* c = new QCompleter(completions->model(), edit_);
    c->setCompletionMode(QCompleter::PopupCompletion);
    c->setCompletionRole(k_path_role);
    c->setCaseSensitivity(Qt::CaseSensitive);
    edit_->setCompleter(c);
    // Installed after the completer's, so that it sees the field's keys first.
    new TabLeavesField(c->popup(), edit_);
    if (keep_clear) new PopupPlacement(c->popup(), edit_, keep_clear);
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
