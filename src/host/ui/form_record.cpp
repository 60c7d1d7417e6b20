// The record of a form.
#include "form_record.h"

#include "form.h"
#include "host/listing/env.h"
#include "host_window.h"

namespace host::ui {

// Ties form fields to columns of the first row of one table. Fields are bound first, since load
// fills just those bound by then. Editing runs from databeginedit to dataendedit, which posts
// before it locks the fields again. The table is opened anew for each load and post, and edit_
// decides whether bound fields accept typing.
void FormRecord::bind(FieldObject* field, std::string column) {
    bound_.emplace_back(field, std::move(column));
    field->set_read_only(!edit_);
}

host::Status FormRecord::load() {
    auto& env = form_->env();
    auto file = env.paths.resolve_file(path_);
    if (!file) return host::Error{"Cannot open the table " + path_, "its path does not resolve"};
    auto t = host::Table::open(*file);
    if (!t) return t.status();
    auto rows = t->rows(0, 1);
    if (!rows) return rows.status();
    // An empty table yields a row of default values, one per column, so the indexing below holds.
    loaded_ = rows->empty() ? host::Row(t->layout().size()) : rows.value()[0];
    for (auto& [f, col] : bound_) {
        int i = t->field_index(col);
        // A column the table lacks gives an empty value here, whereas posting fails on it.
        f->set_value(i >= 0 ? loaded_[static_cast<size_t>(i)] : host::Value{});
    }
    return {};
}

host::Status FormRecord::datapostrecord() {
    auto& env = form_->env();
    const std::string what = "Cannot post the record to " + path_;
    auto file = env.paths.resolve_file(path_);
    if (!file) return host::Error{what, "its path does not resolve"};
    auto t = host::Table::open(*file, true);
    if (!t) return host::Error{what, t.error().text()};
    auto n = t->count();
    if (!n) return host::Error{what, n.error().text()};
    host::Row row(t->layout().size());
    if (n.value() > 0) {
        auto rows = t->rows(0, 1);
        if (!rows) return host::Error{what, rows.error().text()};
        // Starting from the row as the table holds it now keeps the columns that have no bound
        // field.
        row = rows.value()[0];
    }
    for (auto& [f, col] : bound_) {
        int i = t->field_index(col);
        if (i < 0) return host::Error{what, "the table has no field " + col};
        row[static_cast<size_t>(i)] = f->value();
    }
    // Row 0 is updated if present; with a count of 0 the row is appended and becomes the first.
    auto s = n.value() > 0 ? t->update_row(0, row) : t->append({row});
    if (!s) return host::Error{what, s.error().text()};
    loaded_ = row;
    return {};
}

host::Status FormRecord::databeginedit() {
    if (read_only_)
        return host::Error{"Cannot edit the record of " + path_,
                           "the form offers it for reading only"};
    edit_ = true;
    apply_mode();
    return {};
}

host::Status FormRecord::dataendedit() {
    if (!edit_) return {};
    // A failed post returns before edit_ changes, so the fields stay open with what was entered.
    if (auto s = datapostrecord(); !s) return s;
    edit_ = false;
    apply_mode();
    return {};
}

void FormRecord::apply_mode() {
    for (auto& [f, col] : bound_) f->set_read_only(!edit_);
    form_->host().refresh_actions();
}

}  // namespace host::ui
