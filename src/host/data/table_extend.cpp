// Adding a field: the table is copied into a new one beside it, which one
// rename puts in place.
#include "table_extend.h"

#include "paths.h"

namespace host {

// Widens a stored table by one field in two ways. append_field reads the records through Table and
// writes them, each one value longer, through TableBuilder, so its cost grows with the table;
// add_keyed_field alters the existing file and updates only the records whose keys are given. Both
// refuse a name the table already has before changing anything.
Status append_field(const std::filesystem::path& file, const Field& field,
                    const std::function<Value(const Row&, std::int64_t)>& value) {
    std::optional<TableBuilder> builder;
    {
        // `t` lives only in this block, so the source table is gone before commit() replaces its
        // file.
        auto t = Table::open(file);
        if (!t) return t.status();
        if (t->field_index(field.name) >= 0)
            return Error{"Cannot add the field " + field.name + " to " + file.string(),
                         "the table has it already"};
        Layout layout = t->layout();
        layout.push_back(field);
        auto b = TableBuilder::create(file, layout, t->key());
        if (!b) return b.status();
        builder.emplace(std::move(b.value()));
        std::int64_t i = 0;
        Status added;
        Row wide;
        // A false from the callback only stops the walk, so a failed add() is kept in `added` and
        // checked apart from the walk's own status.
        auto s = t->for_each([&](const Row& r) {
            wide = r;
            wide.push_back(value(r, i++));
            added = builder->add(wide);
            return added.is_ok();
        });
        if (!s) return s;
        if (!added) return added;
    }
    return builder->commit();
}

Status add_keyed_field(const std::filesystem::path& file, const Field& field,
                       const std::vector<std::pair<Value, Value>>& key_and_value) {
    const std::string what = "Cannot add the field " + field.name + " to " + file.string();
    auto t = Table::open(file, true);
    if (!t) return t.status();
    if (!t->key()) return Error{what, "the table has no key"};
    if (t->field_index(field.name) >= 0) return Error{what, "the table has it already"};
    const std::string table = sql::quote_ident(t->sql_name());
    auto tx = sql::Transaction::begin(t->db());
    if (!tx) return tx.status();
    if (auto s = t->db().exec("ALTER TABLE " + table + " ADD COLUMN " + sql::quote_ident(field.name) +
                              " " + declared_type(field));
        !s)
        return s;
    auto update = t->db().prepare("UPDATE " + table + " SET " + sql::quote_ident(field.name) +
                                  " = ? WHERE " + sql::quote_ident(*t->key()) + " = ?");
    if (!update) return update.status();
    Row pair(2);
    for (const auto& [key, value] : key_and_value) {
        // The value is parameter 1 and the key parameter 2, as in the UPDATE; a key no record has
        // changes nothing and is not an error.
        pair[0] = value;
        pair[1] = key;
        Status s = bind_row(*update, pair);
        if (s) s = update->run();
        if (s) s = update->reset();
        if (!s) return s;
    }
    return tx->commit();
}

}  // namespace host
