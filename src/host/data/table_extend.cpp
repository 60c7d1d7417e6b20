// Adding a field: the table is copied into a new one beside it, which one
// rename puts in place.
#include "table_extend.h"

#include "paths.h"

namespace host {

Status append_field(const std::filesystem::path& file, const Field& field,
                    const std::function<Value(const Row&, std::int64_t)>& value) {
    std::optional<TableBuilder> builder;
    {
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

}  // namespace host
