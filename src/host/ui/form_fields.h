// The fields of a form: entry fields, check boxes and radio buttons, each
// holding a value of the host (blank, a number or text), bound to a field of
// the form's record or to nothing.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/tables/table.h"

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace host::ui {

class Form;

// A field: a screen object that holds a value, bound to a field of the form's
// table or to nothing. Blank is std::monostate.
class FieldObject {
  public:
    FieldObject(Form& form, std::string name) : form_(&form), name_(std::move(name)) {}
    virtual ~FieldObject() = default;
    FieldObject(const FieldObject&) = delete;
    FieldObject& operator=(const FieldObject&) = delete;

    const std::string& name() const { return name_; }
    virtual QWidget* widget() const = 0;
    // The field's value (for an entry field: the value it holds, not the text
    // being typed into it until the change has been handled).
    virtual host::Value value() const = 0;
    virtual void set_value(const host::Value& v) = 0;
    // The value as text, "" for blank.
    std::string text() const;
    bool is_blank() const { return host::is_blank(value()); }
    virtual void set_read_only(bool) {}
    // moveto: the focus goes to this field.
    void moveto();
    Form& form() const { return *form_; }

  protected:
    Form* form_;
    std::string name_;
};

// An entry field (one line of text). The change is handled when the user
// leaves the field or presses Enter, and when something is dropped on it.
class EditField : public FieldObject {
  public:
    EditField(Form& form, std::string name, QWidget* parent, int max_length = 0);
    QWidget* widget() const override;
    QLineEdit* line_edit() const { return edit_; }
    host::Value value() const override { return value_; }
    void set_value(const host::Value& v) override;
    void set_read_only(bool ro) override;
    // Handles the text typed but not yet left as a change (none when it
    // still reads as the value, unless the user is `leaving` an unsettled
    // field).
    void commit_typed(bool leaving = false);
    // Until the next change is handled, leaving the field counts as a change
    // even with its value unchanged: a value that failed its check is
    // checked again on every leave until it passes or is changed.
    void set_unsettled() { unsettled_ = true; }
    bool unsettled() const { return unsettled_; }
    // Completes directory names as they are typed, offering only those that
    // fit the field. The list of completions never covers keep_clear (a
    // field beside this one): it opens above this field instead.
    void complete_directories(QWidget* keep_clear = nullptr);

  private:
    QLineEdit* edit_;
    host::Value value_;
    bool unsettled_ = false;
    bool handled_ = false;  // a change was handled since the user began to leave
};

// A check box whose value is its checked value when checked, blank when not.
class CheckBoxField : public FieldObject {
  public:
    CheckBoxField(Form& form, std::string name, QWidget* parent, std::string checked_value);
    QWidget* widget() const override;
    QCheckBox* check_box() const { return box_; }
    host::Value value() const override;
    void set_value(const host::Value& v) override;

  private:
    QCheckBox* box_;
    std::string checked_;
};

// Radio buttons; the value is the label of the selected one, blank when none.
class RadioField : public FieldObject {
  public:
    RadioField(Form& form, std::string name, QWidget* parent);
    QWidget* widget() const override { return container_; }
    QRadioButton* add(const std::string& value);
    QRadioButton* button(std::string_view value) const;
    host::Value value() const override;
    void set_value(const host::Value& v) override;

  private:
    void update_tab_stop();

    QWidget* container_;
    QButtonGroup* group_;
    std::vector<std::pair<std::string, QRadioButton*>> buttons_;
};

}  // namespace host::ui
