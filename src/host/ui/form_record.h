// The record of a form: the first record of one table, read into the bound
// fields, with edit mode and posting.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/os/result.h"
#include "host/tables/table.h"

namespace host::ui {

class FieldObject;
class Form;

enum class Action { DataBeginEdit, DataEndEdit, DataPostRecord };

// The form's record: the first record of one table, with edit mode. Bound
// fields show the record's values and are read-only outside edit mode.
class FormRecord {
  public:
    FormRecord(Form& form, std::string table_path) : form_(&form), path_(std::move(table_path)) {}
    const std::string& table_path() const { return path_; }
    void bind(FieldObject* field, std::string column);
    // Reads the record into the bound fields.
    host::Status load();
    bool in_edit_mode() const { return edit_; }
    // A record offered for reading only never enters edit mode: databeginedit
    // fails and the host's "Edit data" command is off for its form.
    void set_read_only(bool ro) { read_only_ = ro; }
    bool read_only() const { return read_only_; }
    host::Status databeginedit();
    // Posts the record, then leaves edit mode; stays in edit mode when the post fails.
    host::Status dataendedit();
    host::Status datapostrecord();

  private:
    void apply_mode();
    Form* form_;
    std::string path_;
    std::vector<std::pair<FieldObject*, std::string>> bound_;
    host::Row loaded_;
    bool edit_ = false;
    bool read_only_ = false;
};

}  // namespace host::ui
